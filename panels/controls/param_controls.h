#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/catalogue/param_row.h"
#include "gui/toolkit/color.h"
#include "gui/toolkit/ui.h"
#include "panels/params/panel_params.h"
#include "panels/values/control_kind.h"

namespace korvane::panels {

// How a knob drags and snaps a unit's values, and how it shows them (none:
// the unit's own read-out text).
struct UnitKinds {
    ControlKind drag = ControlKind::Plain;
    std::optional<ControlKind> readout;
};
UnitKinds unit_kinds(std::string_view unit);

// The parameter row of that name in the instance's device row, or null.
const catalogue::ParamRow* panel_param_row(const PanelParams& params, std::string_view name);

inline constexpr std::string_view kKnobHint = "Drag up/down \u00b7 Shift for fine \u00b7 double-click to reset";

using ValueFormatter = std::function<std::string(double)>;

// A painted knob of diameter `size` bound to one parameter, with caption and
// read-out; returns the value shown.
double param_knob(PanelParams& params, gui::Ui& ui, float centre_x, float centre_y, float size,
                  std::string_view name, std::string_view label, gui::Color32 accent,
                  const ValueFormatter& formatter = {});

// A numeric field bound to one parameter; a caption takes the rectangle's top
// 12 points. Returns the value before any change this frame.
double param_field(PanelParams& params, gui::Ui& ui, gui::Rect& rect, std::string_view name,
                   std::string_view label, ControlKind kind);

// An on/off button bound to one parameter; returns whether it was on before
// any click this frame.
bool param_toggle(PanelParams& params, gui::Ui& ui, gui::Rect rect, std::string_view name, std::string_view label,
                  gui::Color32 accent);

}  // namespace korvane::panels
