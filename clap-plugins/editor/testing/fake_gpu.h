/*
 * Stands in for the GPU chain (instance, adapter, device, renderer, plus the surface) in tests.
 * Every object holds the same FakeGpuLog through shared_ptr, so a test that keeps the log can read
 * what each layer did and steer it after set-up, even once the editor has dropped the objects.
 * fail_at names the one layer whose creation fails, and fake_gpu wraps an instance in the factory
 * form EditorServices takes.
 */
#pragma once
// A GPU back end for editor tests: records configurations, acquires, draws and texture traffic,
// and answers acquire with a scripted status.
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "clap-plugins/editor/editor_surface.h"
#include "gui/gpu/gpu.h"

namespace korvane::editor::testing {

struct FakeGpuLog {
  // Any other value, the empty default included, lets every layer succeed.
  std::string fail_at;  // "surface", "adapter", "device" or "renderer"
  // What FakeSurface::capabilities returns. Unless a test replaces it, that is one format, Fifo
  // presenting and opaque alpha.
  gpu::SurfaceCapabilities caps{{gpu::TextureFormat::Rgba8Unorm}, {gpu::PresentMode::Fifo}, {gpu::AlphaMode::Opaque}};
  std::deque<gpu::AcquireStatus> acquire_script;  // Success once it runs out
  std::vector<gpu::SurfaceConfiguration> configures;
  // Every status acquire returned, scripted or defaulted, in call order.
  std::vector<gpu::AcquireStatus> acquires;
  int renders = 0;
  // Counted separately from renders and acquires, so a test can tell an acquire that led to no
  // draw from one that did.
  int presents = 0;
  std::vector<gpu::ScreenDescriptor> screens;
  std::vector<std::string> pass_labels;
  // Ids passed to update_texture and free_texture, in order, so a test can check that an upload or
  // a release reached the renderer.
  std::vector<gui::TextureId> updated;
  std::vector<gui::TextureId> freed;
  std::string device_label;
  // Raised by each FakeSurface's constructor and lowered by its destructor, so a test can see how
  // many surfaces still exist.
  int live_surfaces = 0;
};

class FakeRenderer final : public gpu::Renderer {
 public:
  explicit FakeRenderer(std::shared_ptr<FakeGpuLog> log) : log_(std::move(log)) {}
  void update_texture(gui::TextureId id, const gui::ImageDelta&) override { log_->updated.push_back(id); }
  void free_texture(gui::TextureId id) override { log_->freed.push_back(id); }
  // Reports zero whatever was uploaded; the updated and freed lists carry the traffic instead.
  size_t texture_count() const override { return 0; }
  void render(const gpu::RenderPassDescriptor& pass, const std::vector<gui::ClippedPrimitive>&,
              const gpu::ScreenDescriptor& screen) override {
    ++log_->renders;
    log_->screens.push_back(screen);
    log_->pass_labels.push_back(pass.label);
  }

 private:
  std::shared_ptr<FakeGpuLog> log_;
};

class FakeDevice final : public gpu::Device {
 public:
  explicit FakeDevice(std::shared_ptr<FakeGpuLog> log) : log_(std::move(log)) {}
  const gpu::Limits& limits() const override { return limits_; }
  std::unique_ptr<gpu::Renderer> create_renderer(gpu::TextureFormat) override {
    if (log_->fail_at == "renderer") return nullptr;
    return std::make_unique<FakeRenderer>(log_);
  }
  void wait_idle() override {}

 private:
  std::shared_ptr<FakeGpuLog> log_;
  gpu::Limits limits_;
};

class FakeSurface final : public gpu::Surface {
 public:
  explicit FakeSurface(std::shared_ptr<FakeGpuLog> log) : log_(std::move(log)) { ++log_->live_surfaces; }
  ~FakeSurface() override { --log_->live_surfaces; }
  gpu::Result<gpu::SurfaceCapabilities> capabilities(const gpu::Adapter&) const override { return log_->caps; }
  gpu::Result<bool> configure(gpu::Device&, const gpu::SurfaceConfiguration& config) override {
    log_->configures.push_back(config);
    return true;
  }
  gpu::AcquireStatus acquire() override {
    gpu::AcquireStatus s = gpu::AcquireStatus::Success;
    // Pops one scripted status per call. Once the script is empty, every call reports Success.
    if (!log_->acquire_script.empty()) {
      s = log_->acquire_script.front();
      log_->acquire_script.pop_front();
    }
    log_->acquires.push_back(s);
    return s;
  }
  void present() override { ++log_->presents; }
  std::vector<uint8_t> read_pixels() override { return {}; }

 private:
  std::shared_ptr<FakeGpuLog> log_;
};

class FakeAdapter final : public gpu::Adapter {
 public:
  explicit FakeAdapter(std::shared_ptr<FakeGpuLog> log) : log_(std::move(log)) {}
  const gpu::AdapterInfo& info() const override { return info_; }
  const gpu::Limits& limits() const override { return limits_; }
  gpu::Result<std::unique_ptr<gpu::Device>> request_device(const gpu::DeviceDescriptor& d) override {
    if (log_->fail_at == "device") return gpu::Result<std::unique_ptr<gpu::Device>>::failure("no device today");
    // Kept so a test can check the label the editor asks the device for.
    log_->device_label = d.label;
    // The unique_ptr to the base type lets the Result be built straight from its value type.
    return std::unique_ptr<gpu::Device>(std::make_unique<FakeDevice>(log_));
  }

 private:
  std::shared_ptr<FakeGpuLog> log_;
  gpu::AdapterInfo info_;
  gpu::Limits limits_;
};

class FakeGpuInstance final : public gpu::Instance {
 public:
  explicit FakeGpuInstance(std::shared_ptr<FakeGpuLog> log) : log_(std::move(log)) {}
  gpu::Result<std::unique_ptr<gpu::Surface>> create_surface(const gpu::SurfaceTarget&) override {
    if (log_->fail_at == "surface") return gpu::Result<std::unique_ptr<gpu::Surface>>::failure("no surface today");
    return std::unique_ptr<gpu::Surface>(std::make_unique<FakeSurface>(log_));
  }
  gpu::Result<std::unique_ptr<gpu::Adapter>> request_adapter(const gpu::AdapterOptions&, gpu::Surface&) override {
    if (log_->fail_at == "adapter")
      return gpu::Result<std::unique_ptr<gpu::Adapter>>::failure("no suitable graphics adapter was found");
    return std::unique_ptr<gpu::Adapter>(std::make_unique<FakeAdapter>(log_));
  }

 private:
  std::shared_ptr<FakeGpuLog> log_;
};

inline GpuInstanceFactory fake_gpu(std::shared_ptr<FakeGpuLog> log) {
  // Each call of the factory makes a new instance over the same shared log.
  return [log] { return gpu::Result<std::unique_ptr<gpu::Instance>>(std::make_unique<FakeGpuInstance>(log)); };
}

}  // namespace korvane::editor::testing
