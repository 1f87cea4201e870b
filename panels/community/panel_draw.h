#pragma once
// Drawing the parts of a community panel that take no input: the backdrop,
// images, stage images and labels. Coordinates come from the canvas layout.

#include "gui/toolkit/context.h"
#include "gui/toolkit/painter.h"
#include "panels/community/community_panel.h"
#include "panels/community/panel_layout.h"

namespace korvane::panels {

inline constexpr gui::Color32 panel_fill_default = gui::Color32::hex(0x191b1e);
inline constexpr gui::Color32 panel_accent_default = gui::Color32::hex(0xe3a545);
inline constexpr gui::Color32 panel_text_default = gui::Color32::hex(0xd9dce1);

// The screen box of a widget's design rectangle.
gui::Rect widget_box(const PanelLayout& layout, float x, float y, float w, float h);

// "center" and "right" as given; anything else, or nothing, is left. The top
// of the text is always at the anchor.
gui::Align2 text_align(const OptionalText& align);

// The fill colour over the panel rectangle, then the background image stretched over it.
void paint_panel_backdrop(const gui::Painter& painter, CommunityPanel& panel, gui::Context& ctx,
                          const PanelLayout& layout);
void paint_image_widget(const gui::Painter& painter, CommunityPanel& panel, gui::Context& ctx,
                        const PanelLayout& layout, const Image& image);
// `normal` is the parameter's position 0 to 1.
void paint_stages_widget(const gui::Painter& painter, CommunityPanel& panel, gui::Context& ctx,
                         const PanelLayout& layout, const Stages& stages, double normal);
void paint_label_widget(const gui::Painter& painter, const PanelLayout& layout, const Label& label);

}  // namespace korvane::panels
