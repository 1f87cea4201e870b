#pragma once
#include "engine/catalogue/param_row.h"
#include "gui/toolkit/response.h"
#include "gui/toolkit/ui.h"
#include "panels/controls/drag_state.h"
#include "panels/values/control_kind.h"

namespace korvane::panels {

// A vertical drag on a knob, its state kept under the response id with "drag_state".
DragOutcome knob_drag(gui::Ui& ui, const gui::Response& response, double value, ControlKind kind,
                      const catalogue::ParamRow& param, double min, double max);

// A drag along a slider's long axis (up or right increases); a full track
// length covers the whole range.
DragOutcome slider_drag(gui::Ui& ui, const gui::Response& response, double value, ControlKind kind, bool vertical,
                        float track_length, const catalogue::ParamRow& param, double min, double max);

}  // namespace korvane::panels
