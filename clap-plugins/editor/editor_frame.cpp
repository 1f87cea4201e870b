/*
 * Runs one editor frame. It resizes the surface to the window's physical size and feeds the
 * toolkit the time and the queued events. It runs the root UI, closes gestures left open by an
 * unseen release, and asks the host to flush when events were queued. It then tessellates, uploads
 * changed textures, and draws only when the frame's fingerprint differs from what the window
 * shows. Textures marked for freeing are released last, after any drawing.
 */
#include "clap-plugins/editor/editor_frame.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "clap-plugins/editor/root_ui.h"

namespace korvane::editor {
namespace {

// Rounds to whole pixels; NaN or anything below 1 becomes 1, and huge values saturate. For
// example, 100.4 points at scale 1.5 give round(150.6) = 151.
uint32_t physical_side(float logical, float scale) {
  const float px = std::round(logical * scale);
  // The negated comparison also catches NaN, which fails every comparison.
  if (!(px >= 1.0f)) return 1;
  if (px >= static_cast<float>(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(px);
}

// A frame that could not be presented leaves what the window shows as it was, so the next
// tick tries again unless its picture is the shown one.
void draw_frame(EditorSurface& gpu_side, const std::vector<gui::ClippedPrimitive>& primitives,
                const gpu::ScreenDescriptor& screen, uint64_t fingerprint) {
  // Success and Suboptimal draw and record the fingerprint. Outdated and Lost reconfigure and
  // forget the picture so the next tick redraws. Any other status leaves the presented record
  // unchanged.
  switch (gpu_side.surface->acquire()) {
    case gpu::AcquireStatus::Success:
    case gpu::AcquireStatus::Suboptimal: {
      gpu::RenderPassDescriptor pass;
      pass.label = kEditorGpuLabel;
      std::copy(std::begin(kEditorClear), std::end(kEditorClear), pass.clear);
      gpu_side.renderer->render(pass, primitives, screen);
      gpu_side.surface->present();
      gpu_side.presented.presented(fingerprint);
      break;
    }
    case gpu::AcquireStatus::Outdated:
    case gpu::AcquireStatus::Lost:
      gpu_side.surface->configure(*gpu_side.device, gpu_side.configuration);
      gpu_side.presented.forget();
      break;
    default:
      break;
  }
}

}  // namespace

void editor_frame(EditorState& state, float logical_width, float logical_height, float scale) {
  if (!state.surface) return;
  EditorSurface& gpu_side = *state.surface;
  gpu::SurfaceConfiguration& config = gpu_side.configuration;
  const uint32_t width = physical_side(logical_width, scale), height = physical_side(logical_height, scale);
  // The surface is reconfigured only on an actual size change. Its contents are then unknown, so
  // the presented fingerprint is forgotten.
  if (width != config.width || height != config.height) {
    config.width = width;
    config.height = height;
    gpu_side.surface->configure(*gpu_side.device, config);
    gpu_side.presented.forget();
  }

  gui::RawInput input;
  input.pixels_per_point = scale;
  input.screen_rect = gui::Rect::from_min_size({0, 0}, {logical_width, logical_height});
  input.max_texture_side = gpu_side.device->limits().max_texture_dimension_2d;
  // Seconds elapsed since state.start.
  input.time = std::chrono::duration<double>(std::chrono::steady_clock::now() - state.start).count();
  input.predicted_dt = 1.0f / 60.0f;
  // exchange empties the queue, so each event reaches the toolkit once.
  input.events = std::exchange(state.queued_events, {});
  input.focused = true;

  PanelFrame frame(state.open_gestures);
  gui::FullOutput output =
      state.ctx->run(std::move(input), [&](gui::Ui& ui) { editor_root_ui(ui, state.panel.get(), frame); });

  // A drag whose release the panel never saw must not hold the host's gesture open.
  if (!state.ctx->input().pointer.any_down() && end_open_gestures(state)) frame.events_queued = true;
  // Set either by the panel during the UI run or by closing stale gestures just above.
  if (frame.events_queued) state.instance->request_flush();
  state.cursor = output.platform.cursor_icon;
  state.wants_keyboard = output.platform.wants_keyboard;

  const auto primitives = state.ctx->tessellate(output.shapes, output.pixels_per_point);
  // Uploads happen before drawing, since this frame's primitives may use the new textures.
  for (const auto& [id, delta] : output.textures_delta.set) gpu_side.renderer->update_texture(id, delta);
  // Equal primitives over changed textures are a different picture.
  if (!output.textures_delta.empty()) gpu_side.presented.forget();
  const gpu::ScreenDescriptor screen{config.width, config.height, output.pixels_per_point};
  // The fingerprint covers the primitives and the screen size and scale, so a resize or scale
  // change alone forces a draw.
  const uint64_t fingerprint = frame_fingerprint(primitives, screen);
  if (!gpu_side.presented.shows(fingerprint)) draw_frame(gpu_side, primitives, screen, fingerprint);
  // Freed only after drawing, for any of this frame's primitives that still name these textures.
  for (gui::TextureId id : output.textures_delta.free) gpu_side.renderer->free_texture(id);
}

void redraw_next_frame(EditorState& state) {
  if (state.surface) state.surface->presented.forget();
}

}  // namespace korvane::editor
