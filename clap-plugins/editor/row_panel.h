#pragma once
// The panel of a row: the vocoder's panel, a community row's panel from its description, else
// the placeholder.
#include <memory>

#include "clap-plugins/editor/editor_instance.h"
#include "clap-plugins/editor/editor_panel.h"

namespace korvane::editor {

std::unique_ptr<EditorPanel> make_row_panel(EditorInstance& instance);

}  // namespace korvane::editor
