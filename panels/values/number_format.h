#pragma once
#include <string>

namespace korvane::panels {

// Fixed-point text with `digits` decimals, rounded to nearest on the exact
// binary value (ties to even); "NaN", "inf", "-inf"; negative zero keeps its
// minus. With `plus`, a value that is not negative gets a leading "+".
void append_fixed(std::string& out, double value, int digits, bool plus = false);
std::string fixed(double value, int digits, bool plus = false);

}  // namespace korvane::panels
