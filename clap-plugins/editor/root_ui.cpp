/*
 * Lays out each frame's screen: the panel gets everything above a fixed-height footer, and the
 * footer is painted after the panel so that the panel cannot cover it. The footer holds a
 * separator line and a right-aligned link.
 */
#include "clap-plugins/editor/root_ui.h"

#include "panels/painter/paint_helpers.h"

namespace korvane::editor {

gui::Rect panel_area(gui::Rect screen) {
  // Only the bottom edge moves up. An 820 x 500 screen leaves the panel 0,0 to 820,478.
  return gui::Rect::from_min_max(screen.min, {screen.max.x, screen.max.y - kFooterHeight});
}

void editor_root_ui(gui::Ui& ui, EditorPanel* panel, PanelFrame& frame) {
  const gui::Rect screen = ui.max_rect();
  const gui::Rect area = panel_area(screen);
  if (panel != nullptr) {
    if (auto fill = panel->backdrop()) ui.painter().rect_filled(area, 0.0f, *fill);
    panel->ui(ui, area, frame);
  }
  const gui::Painter painter = ui.painter();
  const float x0 = screen.min.x, x1 = screen.max.x, y1 = screen.max.y;
  painter.rect_filled(gui::Rect::from_min_max({x0, y1 - kFooterHeight}, {x1, y1}), 0.0f, kFooterFill);
  painter.line_segment({x0 + 16.0f, y1 - 21.5f}, {x1 - 16.0f, y1 - 21.5f}, {1.0f, kFooterSeparator});
  panels::link_label(ui, {x1 - 16.0f, y1 - 11.0f}, gui::Align2::right_center(), kFooterText, kMakerSite, "footer");
}

}  // namespace korvane::editor
