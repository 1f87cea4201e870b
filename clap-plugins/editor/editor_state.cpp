/*
 * Builds and tears down an editor's EditorState. Creation makes a fresh toolkit context with the
 * panels' fonts and stores the panel. Detaching queues an end-gesture event for every parameter
 * still being dragged, asks the host for a flush when there were any, and then drops the surface.
 */
#include "clap-plugins/editor/editor_state.h"

#include <cstdint>

#include "panels/theme/panel_theme.h"

namespace korvane::editor {

std::unique_ptr<EditorState> create_editor_state(EditorInstance& instance, std::unique_ptr<EditorPanel> panel) {
  auto state = std::make_unique<EditorState>();
  state->ctx = std::make_shared<gui::Context>();
  panels::setup_system_fonts(*state->ctx);
  state->panel = std::move(panel);
  state->start = std::chrono::steady_clock::now();
  state->instance = &instance;
  return state;
}

bool end_open_gestures(EditorState& state) {
  const bool any = !state.open_gestures.empty();
  while (!state.open_gestures.empty()) {
    const std::size_t position = state.open_gestures.back();
    state.open_gestures.pop_back();
    // A full ring loses this one; the flush below still goes out.
    state.instance->panel_instance().push_event({panels::kPanelEnd, static_cast<std::uint32_t>(position), 0.0});
  }
  return any;
}

void detach_editor_state(EditorState& state) {
  // The flush is requested only when some end event was queued, so detaching an idle editor asks
  // nothing of the host.
  if (end_open_gestures(state)) state.instance->request_flush();
  state.surface.reset();
}

}  // namespace korvane::editor
