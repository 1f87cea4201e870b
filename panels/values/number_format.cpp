/*
 * Writes doubles as fixed-point text through std::to_chars and handles NaN and the infinities by
 * hand; fixed wraps append_fixed to return a new string.
 */
#include "panels/values/number_format.h"

#include <charconv>
#include <cmath>

namespace korvane::panels {

void append_fixed(std::string& out, double value, int digits, bool plus) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    // Uses signbit rather than value >= 0, so negative zero gets no plus; NaN was handled above,
    // so it never gets one.
    if (plus && !std::signbit(value)) out += '+';
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    // 309 integer digits at most, a sign, a point and the decimals.
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, digits);
    // to_chars writes no terminator, so res.ptr marks the end of the text.
    out.append(buf, res.ptr);
}

std::string fixed(double value, int digits, bool plus) {
    std::string out;
    append_fixed(out, value, digits, plus);
    return out;
}

}  // namespace korvane::panels
