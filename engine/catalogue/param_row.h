#pragma once
#include <string_view>

namespace korvane::catalogue {

// One parameter of a device: the single source of its name, range and default.
struct ParamRow {
    std::string_view name;
    std::string_view unit;  // may be empty
    std::string_view help;  // may be empty; choice names are listed here in value order
    double min = 0.0;
    double max = 0.0;
    double default_value = 0.0;
};

}  // namespace korvane::catalogue
