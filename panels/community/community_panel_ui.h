#pragma once
// One frame of a community row's editor panel: the description's widgets
// drawn over its canvas, scaled to fit the area, and their input handled.

#include "gui/toolkit/geometry.h"
#include "gui/toolkit/ui.h"
#include "panels/community/community_panel.h"
#include "panels/params/panel_params.h"

namespace korvane::panels {

// Draws into `ui` within `available` (the editor's area above the footer);
// every change goes out through `params`. Keeps nothing of its own between
// frames beyond the panel's texture cache.
void community_panel_ui(CommunityPanel& panel, PanelParams& params, gui::Ui& ui, gui::Rect available);

}  // namespace korvane::panels
