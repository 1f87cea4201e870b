#pragma once
// The user-interface state an editor window draws every frame.
#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include "clap-plugins/editor/editor_instance.h"
#include "clap-plugins/editor/editor_panel.h"
#include "clap-plugins/editor/editor_surface.h"
#include "gui/toolkit/context.h"

namespace korvane::editor {

struct EditorState {
  std::vector<gui::Event> queued_events;
  // Parameter positions whose begin-gesture event went out and whose end is still due.
  std::vector<std::size_t> open_gestures;
  std::unique_ptr<EditorSurface> surface;
  std::unique_ptr<EditorPanel> panel;
  std::chrono::steady_clock::time_point start;
  std::shared_ptr<gui::Context> ctx;
  EditorInstance* instance = nullptr;
  bool wants_keyboard = false;
  gui::CursorIcon cursor = gui::CursorIcon::Default;
};

// A new toolkit context with the panels' fonts and theme.
std::unique_ptr<EditorState> create_editor_state(EditorInstance& instance, std::unique_ptr<EditorPanel> panel);

// Queues an end-gesture event for every open gesture, last opened first; true when any was open.
bool end_open_gestures(EditorState& state);

// Ends open gestures (then asks the host to flush) and releases the surface.
void detach_editor_state(EditorState& state);

}  // namespace korvane::editor
