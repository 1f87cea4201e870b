#pragma once
// Values the checks write into parameters, and numbers as the failures show them.
#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "host/clap_host/plugin_instance.h"

namespace korvane::host::conformance {

inline std::string num(double v) {
    std::ostringstream s;
    s.precision(17);
    s << v;
    return s.str();
}

inline bool is_writable(const ParamInfo& p) {
    return (p.flags & CLAP_PARAM_IS_READONLY) == 0 && p.max_value > p.min_value;
}

// A value at the given fraction of the range, whole for stepped parameters.
inline double value_at(const ParamInfo& p, double fraction) {
    double v = p.min_value + fraction * (p.max_value - p.min_value);
    if ((p.flags & CLAP_PARAM_IS_STEPPED) != 0) v = std::round(v);
    return std::clamp(v, p.min_value, p.max_value);
}

}  // namespace korvane::host::conformance
