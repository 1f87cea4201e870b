#pragma once
#include "panels/values/control_kind.h"

namespace korvane::panels {

// The step a value of this kind snaps to (1 for whole numbers).
double control_step(ControlKind kind, double value);

// round(value / step) x step, halves away from zero; NaN stays NaN.
double snap_control_value(ControlKind kind, double value);

// Clamps to [min, max]. A NaN bound leaves that side open and reversed bounds
// are taken in order, so a malformed range never reaches std::clamp.
double clamp_to_range(double value, double min, double max);

}  // namespace korvane::panels
