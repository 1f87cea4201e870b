#pragma once
// The GPU objects that draw one editor window.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "clap-plugins/editor/frame_fingerprint.h"
#include "gui/gpu/gpu.h"

namespace korvane::editor {

inline constexpr const char* kEditorGpuLabel = "korvane-panel";

struct EditorSurface {
  std::unique_ptr<gpu::Renderer> renderer;
  gpu::SurfaceConfiguration configuration;
  std::unique_ptr<gpu::Device> device;
  std::unique_ptr<gpu::Surface> surface;
  // A new surface shows nothing yet, so its first frame draws.
  PresentedFrame presented;

  EditorSurface() = default;
  EditorSurface(const EditorSurface&) = delete;
  EditorSurface& operator=(const EditorSurface&) = delete;
  ~EditorSurface() {
    renderer.reset();
    device.reset();
    surface.reset();
  }
};

using GpuInstanceFactory = std::function<gpu::Result<std::unique_ptr<gpu::Instance>>()>;
// This platform's back end (OpenGL, or Direct3D 12 on Windows).
GpuInstanceFactory default_gpu_instance_factory();

// The first plain RGBA8 or BGRA8 format, else the first listed; none for an empty list.
std::optional<gpu::TextureFormat> choose_surface_format(std::span<const gpu::TextureFormat> formats);
// Mailbox, then Immediate, then Fifo.
gpu::PresentMode choose_present_mode(std::span<const gpu::PresentMode> modes);
gpu::AlphaMode choose_alpha_mode(std::span<const gpu::AlphaMode> modes);

// width and height in pixels, at least 1. Errors read "surface: ...", "adapter: ...",
// "device: ...", "format: ..." or "renderer: ...".
gpu::Result<std::unique_ptr<EditorSurface>> setup_gpu_surface(const GpuInstanceFactory& instances,
                                                              const gpu::SurfaceTarget& target, uint32_t width,
                                                              uint32_t height);

}  // namespace korvane::editor
