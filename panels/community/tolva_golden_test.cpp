#include <gtest/gtest.h>

#include <cstdlib>

#include "gui/gpu/gpu.h"
#include "gui/png/png_io.h"
#include "panels/community/testing/tolva_panel_fixture.h"

namespace korvane::panels {
namespace {

constexpr std::uint32_t width = 960, height = 540;

// An off-screen EGL target with its device and renderer.
struct Offscreen {
  Offscreen() { init(); }

  void init() {
    auto inst = gpu::Instance::create(gpu::Backend::OpenGL);
    if (!inst) return fail("instance: " + inst.error());
    instance = inst.take();
    auto surf = instance->create_surface(gpu::SurfaceTarget::offscreen(width, height));
    if (!surf) return fail("surface: " + surf.error());
    surface = surf.take();
    auto adapt = instance->request_adapter({}, *surface);
    if (!adapt) return fail("adapter: " + adapt.error());
    adapter = adapt.take();
    auto dev = adapter->request_device({"tolva-panel", {}});
    if (!dev) return fail("device: " + dev.error());
    device = dev.take();
    auto caps = surface->capabilities(*adapter);
    if (!caps || caps.value().formats.empty()) return fail("no surface format");
    gpu::SurfaceConfiguration config;
    config.format = caps.value().formats.front();
    config.width = width;
    config.height = height;
    config.present_mode = caps.value().present_modes.front();
    if (auto configured = surface->configure(*device, config); !configured) return fail(configured.error());
    renderer = device->create_renderer(config.format);
    if (!renderer) fail("renderer did not build");
  }

  std::vector<std::uint8_t> draw(gui::FullOutput& out, gui::Context& ctx) {
    const auto primitives = ctx.tessellate(out.shapes, out.pixels_per_point);
    for (const auto& [id, delta] : out.textures_delta.set) renderer->update_texture(id, delta);
    EXPECT_EQ(surface->acquire(), gpu::AcquireStatus::Success);
    renderer->render({"tolva-panel", {0, 0, 0, 1}}, primitives, {width, height, out.pixels_per_point});
    surface->present();
    return surface->read_pixels();
  }

  void fail(std::string e) { error = "no off-screen OpenGL target: " + std::move(e); }

  std::string error;
  std::unique_ptr<gpu::Instance> instance;
  std::unique_ptr<gpu::Surface> surface;
  std::unique_ptr<gpu::Adapter> adapter;
  std::unique_ptr<gpu::Device> device;
  std::unique_ptr<gpu::Renderer> renderer;
};

// The golden is testdata/tolva_panel.png, the whole Tolva panel at its defaults (the
// editor's picture too). To write it anew after an intended change:
//   KORVANE_UPDATE_GOLDENS=1 ctest --test-dir build/release -R TolvaGolden
TEST(TolvaGolden, ThePanelAtItsDefaultsMatchesTheGolden) {
  Offscreen gpu;
  ASSERT_TRUE(gpu.error.empty()) << gpu.error;
  testing::TolvaInstance tolva;
  CommunityPanel panel = *panel_state_for_plugin("kvn:tolva");
  testing::PanelFrames frames;
  gui::FullOutput out = frames.frame(panel, *tolva.params);
  const auto px = gpu.draw(out, frames.ctx);
  ASSERT_EQ(px.size(), std::size_t{width} * height * 4);

  const char* golden = "testdata/tolva_panel.png";
  if (const char* update = std::getenv("KORVANE_UPDATE_GOLDENS"); update && *update == '1') {
    ASSERT_EQ(gui::write_png_file(golden, {width, height, px}), "");
    GTEST_SKIP() << "wrote " << golden;
  }
  auto read = gui::read_png_file(golden);
  ASSERT_TRUE(std::holds_alternative<gui::RgbaImage>(read)) << std::get<gui::PngError>(read).message;
  const auto& want = std::get<gui::RgbaImage>(read);
  ASSERT_EQ(want.width, width);
  ASSERT_EQ(want.height, height);
  constexpr int channel_tolerance = 24;
  constexpr double max_differing_fraction = 0.005;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < px.size(); i += 4) {
    for (std::size_t c = 0; c < 4; ++c) {
      if (std::abs(int{px[i + c]} - int{want.rgba[i + c]}) > channel_tolerance) {
        ++differing;
        break;
      }
    }
  }
  EXPECT_LE(static_cast<double>(differing) / (width * height), max_differing_fraction) << differing << " pixels differ";
}

}  // namespace
}  // namespace korvane::panels
