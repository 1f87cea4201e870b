#pragma once
#include <span>

#include "engine/catalogue/builtin_row.h"

namespace korvane::catalogue {

// The 38 rows searched first, in lookup order.
std::span<const BuiltinRow> main_rows();
// The 8 rows searched after them.
std::span<const BuiltinRow> further_rows();

}  // namespace korvane::catalogue
