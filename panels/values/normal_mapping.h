#pragma once
#include <string_view>

#include "engine/catalogue/param_row.h"

namespace korvane::panels {

// "Q", "Hz", "ms" and ":1" rows with a minimum above 0 map logarithmically.
bool is_logarithmic_unit(std::string_view unit);
bool maps_logarithmically(const catalogue::ParamRow& row);

// A value's position 0..1 on the row's range (NaN stays NaN). A row whose
// range is empty or reversed gives 0.
double param_to_normal(const catalogue::ParamRow& row, double value);

// The value at position 0..1 on the row's range (NaN stays NaN).
double normal_to_param(const catalogue::ParamRow& row, double position);

}  // namespace korvane::panels
