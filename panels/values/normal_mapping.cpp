/*
 * Converts parameter values to and from a 0..1 position on a catalogue row's range. The mapping is
 * logarithmic when the row's unit is one of the log units and its minimum is above zero, and
 * linear otherwise.
 */
#include "panels/values/normal_mapping.h"

#include <algorithm>
#include <cmath>

namespace korvane::panels {

bool is_logarithmic_unit(std::string_view unit) {
    return unit == "Q" || unit == "Hz" || unit == "ms" || unit == ":1";
}

bool maps_logarithmically(const catalogue::ParamRow& row) {
    // The log formulas divide by the minimum and take log(b / a), which needs a positive minimum.
    return is_logarithmic_unit(row.unit) && row.min > 0.0;
}

double param_to_normal(const catalogue::ParamRow& row, double value) {
    const double a = row.min;
    const double b = row.max;
    if (std::isnan(value)) return value;
    // Also catches NaN bounds, because any comparison with NaN is false; this runs before the log,
    // so an equal pair never yields 0/0.
    if (!(a < b)) return 0.0;
    const double c = std::clamp(value, a, b);
    // Example for 20..20000 Hz at 200: log(10) / log(1000) = 1/3.
    if (maps_logarithmically(row)) return std::log(c / a) / std::log(b / a);
    return (c - a) / std::max(b - a, 1e-12);
}

double normal_to_param(const catalogue::ParamRow& row, double position) {
    const double a = row.min;
    const double b = row.max;
    if (std::isnan(position)) return position;
    const double p = std::clamp(position, 0.0, 1.0);
    const double v = maps_logarithmically(row) ? a * std::pow(b / a, p) : p * (b - a) + a;
    // Keeps rounding in pow from stepping outside the range.
    return a <= b ? std::clamp(v, a, b) : v;
}

}  // namespace korvane::panels
