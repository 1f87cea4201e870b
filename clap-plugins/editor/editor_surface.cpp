/*
 * Sets up the GPU chain for one editor window: an instance from the factory, a surface on the
 * window target, a low-power adapter, a device, a surface configuration chosen from the adapter's
 * capabilities, and a renderer for the chosen format. Any failing step returns at once with its
 * prefixed error. The device and surface move into the EditorSurface only after every step has
 * succeeded.
 */
#include "clap-plugins/editor/editor_surface.h"

#include <algorithm>

namespace korvane::editor {

GpuInstanceFactory default_gpu_instance_factory() {
  return [] { return gpu::Instance::create(gpu::kNativeBackend); };
}

std::optional<gpu::TextureFormat> choose_surface_format(std::span<const gpu::TextureFormat> formats) {
  // An eight-bit RGBA or BGRA format wins wherever it sits in the list; the first listed format
  // serves only when neither is present.
  for (gpu::TextureFormat f : formats)
    if (f == gpu::TextureFormat::Rgba8Unorm || f == gpu::TextureFormat::Bgra8Unorm) return f;
  if (formats.empty()) return std::nullopt;
  return formats.front();
}

gpu::PresentMode choose_present_mode(std::span<const gpu::PresentMode> modes) {
  // Mailbox is preferred over Immediate, and Fifo is the fallback even when the list is empty.
  for (gpu::PresentMode wanted : {gpu::PresentMode::Mailbox, gpu::PresentMode::Immediate})
    if (std::find(modes.begin(), modes.end(), wanted) != modes.end()) return wanted;
  return gpu::PresentMode::Fifo;
}

gpu::AlphaMode choose_alpha_mode(std::span<const gpu::AlphaMode> modes) {
  return modes.empty() ? gpu::AlphaMode::Auto : modes.front();
}

gpu::Result<std::unique_ptr<EditorSurface>> setup_gpu_surface(const GpuInstanceFactory& instances,
                                                              const gpu::SurfaceTarget& target, uint32_t width,
                                                              uint32_t height) {
  using R = gpu::Result<std::unique_ptr<EditorSurface>>;
  auto instance = instances();
  if (!instance) return R::failure("surface: " + instance.error());
  auto surface = instance.value()->create_surface(target);
  if (!surface) return R::failure("surface: " + surface.error());
  auto adapter = instance.value()->request_adapter({gpu::PowerPreference::LowPower, false}, *surface.value());
  if (!adapter) return R::failure("adapter: " + adapter.error());
  gpu::DeviceDescriptor descriptor;
  descriptor.label = kEditorGpuLabel;
  // The device asks for the adapter's own 1D, 2D and 3D texture size limits.
  const gpu::Limits& own = adapter.value()->limits();
  descriptor.required_limits.max_texture_dimension_1d = own.max_texture_dimension_1d;
  descriptor.required_limits.max_texture_dimension_2d = own.max_texture_dimension_2d;
  descriptor.required_limits.max_texture_dimension_3d = own.max_texture_dimension_3d;
  auto device = adapter.value()->request_device(descriptor);
  if (!device) return R::failure("device: " + device.error());

  auto caps_result = surface.value()->capabilities(*adapter.value());
  gpu::SurfaceCapabilities caps;
  // If the capabilities query fails, caps stays empty, so the format step below reports the
  // failure.
  if (caps_result) caps = caps_result.take();
  const auto format = choose_surface_format(caps.formats);
  if (!format) return R::failure("format: There was no valid format for the surface at all.");

  auto out = std::make_unique<EditorSurface>();
  out->configuration.format = *format;
  // A zero width or height becomes 1 pixel.
  out->configuration.width = std::max<uint32_t>(width, 1);
  out->configuration.height = std::max<uint32_t>(height, 1);
  out->configuration.present_mode = choose_present_mode(caps.present_modes);
  out->configuration.desired_maximum_frame_latency = 2;
  out->configuration.alpha_mode = choose_alpha_mode(caps.alpha_modes);
  auto configured = surface.value()->configure(*device.value(), out->configuration);
  if (!configured) return R::failure("surface: " + configured.error());
  out->renderer = device.value()->create_renderer(*format);
  if (!out->renderer) return R::failure("renderer: the renderer could not be built");
  // These are taken only now, so every earlier return drops the instance, adapter, device and
  // surface along with the other locals.
  out->device = device.take();
  out->surface = surface.take();
  return out;
}

}  // namespace korvane::editor
