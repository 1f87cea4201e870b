#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "gui/toolkit/mesh.h"
#include "gui/toolkit/texture.h"

namespace korvane::gpu {

// A value or the text of what went wrong.
template <typename T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit on purpose
  static Result failure(std::string message) { return Result(Error{std::move(message)}); }
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  T take() { return std::move(std::get<0>(v_)); }
  const std::string& error() const { return std::get<1>(v_).message; }

 private:
  struct Error {
    std::string message;
  };
  explicit Result(Error e) : v_(std::move(e)) {}
  std::variant<T, Error> v_;
};

enum class Backend : uint8_t { OpenGL, Direct3D12 };

// The back end of this platform: OpenGL on Linux, Direct3D 12 on Windows.
#if defined(_WIN32)
inline constexpr Backend kNativeBackend = Backend::Direct3D12;
#else
inline constexpr Backend kNativeBackend = Backend::OpenGL;
#endif

enum class TextureFormat : uint8_t { Rgba8Unorm, Bgra8Unorm, Rgba8UnormSrgb, Bgra8UnormSrgb };
enum class PresentMode : uint8_t { Fifo, Immediate, Mailbox };
enum class AlphaMode : uint8_t { Auto, Opaque, PreMultiplied, PostMultiplied, Inherit };
enum class PowerPreference : uint8_t { None, LowPower, HighPerformance };

enum class AcquireStatus : uint8_t { Success, Suboptimal, Timeout, Occluded, Outdated, Lost, OutOfMemory, Other };

// Where a surface presents: a native window of the display server, or an off-screen target
// of a fixed size whose pixels can be read back.
struct SurfaceTarget {
  enum class Kind : uint8_t { X11Window, Win32Window, Offscreen };
  Kind kind = Kind::Offscreen;
  void* native_display = nullptr;  // X11: Display*
  uintptr_t native_window = 0;     // X11: Window; Win32: HWND
  uint32_t width = 1;
  uint32_t height = 1;
  uintptr_t native_module = 0;  // Win32: the HINSTANCE the window's class belongs to

  static SurfaceTarget x11(void* display, uintptr_t window) { return {Kind::X11Window, display, window, 1, 1, 0}; }
  static SurfaceTarget win32(uintptr_t module, uintptr_t hwnd) {
    return {Kind::Win32Window, nullptr, hwnd, 1, 1, module};
  }
  static SurfaceTarget offscreen(uint32_t w, uint32_t h) { return {Kind::Offscreen, nullptr, 0, w, h, 0}; }
};

struct Limits {
  uint32_t max_texture_dimension_1d = 2048;
  uint32_t max_texture_dimension_2d = 2048;
  uint32_t max_texture_dimension_3d = 256;
};

// Whether an adapter with these limits can give a device the wanted ones.
inline bool reaches(const Limits& have, const Limits& want) {
  return want.max_texture_dimension_2d <= have.max_texture_dimension_2d &&
         want.max_texture_dimension_3d <= have.max_texture_dimension_3d;
}

struct AdapterInfo {
  std::string name;
  std::string driver;
  Backend backend = Backend::OpenGL;
};

struct SurfaceCapabilities {
  std::vector<TextureFormat> formats;
  std::vector<PresentMode> present_modes;
  std::vector<AlphaMode> alpha_modes;
};

struct SurfaceConfiguration {
  TextureFormat format = TextureFormat::Rgba8Unorm;
  uint32_t width = 1;
  uint32_t height = 1;
  PresentMode present_mode = PresentMode::Fifo;
  uint32_t desired_maximum_frame_latency = 2;
  AlphaMode alpha_mode = AlphaMode::Auto;
};

struct AdapterOptions {
  PowerPreference power_preference = PowerPreference::LowPower;
  bool force_fallback_adapter = false;
};

struct DeviceDescriptor {
  std::string label;
  Limits required_limits;
};

struct ScreenDescriptor {
  uint32_t width_px = 1;
  uint32_t height_px = 1;
  float pixels_per_point = 1.0f;
};

struct RenderPassDescriptor {
  std::string label;
  // Straight from the clear colour, gamma-encoded like the meshes.
  double clear[4] = {0, 0, 0, 1};
};

class Adapter;
class Device;

class Surface {
 public:
  virtual ~Surface() = default;
  virtual Result<SurfaceCapabilities> capabilities(const Adapter& adapter) const = 0;
  virtual Result<bool> configure(Device& device, const SurfaceConfiguration& config) = 0;
  // Makes the next frame's target current for rendering.
  virtual AcquireStatus acquire() = 0;
  virtual void present() = 0;
  // The last presented (or rendered) frame as straight RGBA8 rows, top to bottom.
  virtual std::vector<uint8_t> read_pixels() = 0;
};

// Draws the toolkit's meshes: textures by id, premultiplied blending, scissor clips.
class Renderer {
 public:
  virtual ~Renderer() = default;
  virtual void update_texture(gui::TextureId id, const gui::ImageDelta& delta) = 0;
  virtual void free_texture(gui::TextureId id) = 0;
  virtual size_t texture_count() const = 0;
  // One render pass into the acquired surface target: clear, then every primitive in order.
  virtual void render(const RenderPassDescriptor& pass, const std::vector<gui::ClippedPrimitive>& primitives,
                      const ScreenDescriptor& screen) = 0;
};

class Device {
 public:
  virtual ~Device() = default;
  virtual const Limits& limits() const = 0;
  virtual std::unique_ptr<Renderer> create_renderer(TextureFormat format) = 0;
  // Waits until the GPU finished all submitted work.
  virtual void wait_idle() = 0;
};

class Adapter {
 public:
  virtual ~Adapter() = default;
  virtual const AdapterInfo& info() const = 0;
  virtual const Limits& limits() const = 0;
  virtual Result<std::unique_ptr<Device>> request_device(const DeviceDescriptor& descriptor) = 0;
};

class Instance {
 public:
  virtual ~Instance() = default;
  static Result<std::unique_ptr<Instance>> create(Backend backend);
  virtual Result<std::unique_ptr<Surface>> create_surface(const SurfaceTarget& target) = 0;
  // An adapter that can present to the surface.
  virtual Result<std::unique_ptr<Adapter>> request_adapter(const AdapterOptions& options, Surface& compatible) = 0;
};

}  // namespace korvane::gpu
