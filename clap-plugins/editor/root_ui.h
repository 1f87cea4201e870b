#pragma once
// Every frame's user interface: the panel above, the footer with the maker's link below.
#include "clap-plugins/editor/editor_panel.h"
#include "gui/toolkit/ui.h"
#include "panels/painter/web_link.h"

namespace korvane::editor {

inline constexpr float kFooterHeight = 22.0f;
inline constexpr gui::Color32 kFooterFill = gui::Color32::hex(0x070a12);
inline constexpr gui::Color32 kFooterSeparator = gui::Color32::hex(0x1a2233);
inline constexpr const char* kFooterText = "made by Korvane, the free DAW";
inline constexpr panels::WebLink kMakerSite{"https://korvane.com"};

// The part of the screen the panel gets.
gui::Rect panel_area(gui::Rect screen);

void editor_root_ui(gui::Ui& ui, EditorPanel* panel, PanelFrame& frame);

}  // namespace korvane::editor
