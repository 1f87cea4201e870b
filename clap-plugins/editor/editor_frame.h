#pragma once
#include "clap-plugins/editor/editor_state.h"

namespace korvane::editor {

// The clear colour behind every frame.
inline constexpr double kEditorClear[4] = {7.0 / 255.0, 10.0 / 255.0, 18.0 / 255.0, 1.0};

// One frame: input to the toolkit, the root UI, gestures and flush towards the host, then the
// drawing, which is skipped while the window already shows this frame's picture. Sizes in
// points; nothing happens while the state has no surface.
void editor_frame(EditorState& state, float logical_width, float logical_height, float scale);

// The window's pixels are no longer known (exposed, shown again): the next frame draws.
void redraw_next_frame(EditorState& state);

}  // namespace korvane::editor
