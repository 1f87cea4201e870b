/*
 * Chooses a rounding step per control kind, for some kinds by the value's size, and snaps values
 * to it. Also clamps values into a range whose bounds may come in either order or be NaN.
 */
#include "panels/values/snap_control_value.h"

#include <cmath>
#include <utility>

namespace korvane::panels {

double control_step(ControlKind kind, double v) {
    switch (kind) {
        case ControlKind::Frequency:
            // The step comes from the unsnapped value: 1005 Hz takes a step of 10, 100.5 rounds to
            // 101, and the result is 1010.
            return v >= 10000.0 ? 100.0 : v >= 1000.0 ? 10.0 : v >= 100.0 ? 1.0 : 0.1;
        case ControlKind::Decibels:
        case ControlKind::Ratio:
        case ControlKind::Semitones:
            return 0.1;
        case ControlKind::Plain:
        case ControlKind::Percent:
            return 0.01;
        case ControlKind::Milliseconds:
            return v >= 100.0 ? 1.0 : 0.1;
        case ControlKind::Cents:
        case ControlKind::Note:
            return 1.0;
    }
    // Reached only for a value outside the enumerators.
    return 0.01;
}

double snap_control_value(ControlKind kind, double v) {
    const double step = control_step(kind, v);
    // A whole step skips the divide and multiply.
    if (step == 1.0) return std::round(v);
    return std::round(v / step) * step;
}

double clamp_to_range(double v, double min, double max) {
    // Comparisons with NaN are false, so a NaN bound never swaps and leaves its side open, and a
    // NaN value passes through unchanged.
    if (min > max) std::swap(min, max);
    if (v < min) v = min;
    if (v > max) v = max;
    return v;
}

}  // namespace korvane::panels
