#pragma once
#include <optional>
#include <string_view>

namespace korvane::theory {

// The whole text as a 32-bit float in plain decimal: an optional sign, digits
// with an optional point and fraction (".5" and "5." too), an optional
// exponent, or "inf", "infinity" and "nan" in any letter case. No hexadecimal,
// no locale, no surrounding space. A magnitude past the float range gives
// infinity, one below it zero.
std::optional<float> parse_decimal_float(std::string_view text);

}  // namespace korvane::theory
