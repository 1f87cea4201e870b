/*
 * Parses a whole string as a 32-bit decimal float under its own strict grammar, then hands the
 * accepted text to std::from_chars for rounding. The sign is stripped first, and the infinity and
 * NaN words are matched without regard to letter case. read_form then checks the rest of the text
 * and records the decimal magnitude of its first non-zero digit. That magnitude decides between
 * infinity and zero when from_chars reports out of range. All-zero numbers skip from_chars, and a
 * point with no digit on one side gets a 0 inserted before conversion.
 */
#include "engine/theory/decimal_float.h"

#include <charconv>
#include <cstddef>
#include <limits>
#include <string>

namespace korvane::theory {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// lower must already be lower case: only ASCII A-Z in text are folded, so any other byte must
// match exactly.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

struct DecimalForm {
    bool valid = false;
    long long magnitude = 0;  // decimal exponent of the first significant digit, saturated
    bool zero = true;         // every digit is 0
};

// Accepts digits, an optional point and fraction, and an optional exponent, and requires the whole
// view to be consumed. Any other text returns with valid still false.
DecimalForm read_form(std::string_view t) {
    // Counts and the exponent are clamped near a billion, so inputs like "1e99999999999999999999"
    // cannot overflow long long. Such values lie far outside float range either way.
    constexpr long long kLimit = 1'000'000'000;
    DecimalForm form;
    std::size_t i = 0;
    std::size_t digits = 0;
    long long first = 0;  // position of the first non-zero digit relative to the point
    long long int_count = 0;
    while (i < t.size() && is_digit(t[i])) {
        // first is the index of the first non-zero integer digit, counted from the left; "0042"
        // sets it to 2.
        if (form.zero && t[i] != '0') form.zero = false, first = int_count;
        ++int_count, ++digits, ++i;
        if (int_count > kLimit) int_count = kLimit;
    }
    long long frac_count = 0;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && is_digit(t[i])) {
            ++frac_count, ++digits;
            if (frac_count > kLimit) frac_count = kLimit;
            // In the fraction, first is int_count plus the digit's position after the point. For
            // "0.05", int_count is 1 and the second fraction digit gives 1 + 2 - 1 = 2.
            if (form.zero && t[i] != '0') form.zero = false, first = int_count + frac_count - 1;
            ++i;
        }
    }
    // Text with no digits at all, such as "." or "e5", is rejected here.
    if (digits == 0) return form;
    long long exponent = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
        // An exponent marker needs at least one digit after its sign, so "1e" and "1e+" fail.
        if (i == t.size() || !is_digit(t[i])) return form;
        while (i < t.size() && is_digit(t[i])) {
            // Once the exponent reaches kLimit, further digits are consumed but ignored, so it
            // stays below about ten times kLimit.
            if (exponent < kLimit) exponent = exponent * 10 + (t[i] - '0');
            ++i;
        }
        if (negative) exponent = -exponent;
    }
    if (i != t.size()) return form;
    form.valid = true;
    // For "0.05": 1 - 1 - 2 + 0 = -2, that is 5e-2. For "1e39": 1 - 1 - 0 + 39 = 39. For "120": 3
    // - 1 - 0 = 2.
    form.magnitude = int_count - 1 - first + exponent;
    return form;
}

}  // namespace

std::optional<float> parse_decimal_float(std::string_view text) {
    bool negative = false;
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    const float sign = negative ? -1.0f : 1.0f;
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity"))
        return sign * std::numeric_limits<float>::infinity();
    if (equals_ignoring_case(body, "nan")) return sign * std::numeric_limits<float>::quiet_NaN();
    const DecimalForm form = read_form(body);
    if (!form.valid) return std::nullopt;
    // Zero returns early, so "0e999999999999" never reaches from_chars, and "-0.0" keeps its sign
    // through sign * 0.0f.
    if (form.zero) return sign * 0.0f;
    // A bare point at either end (".5", "5.") is not every reader's form: give it a digit there.
    std::string digits(body);
    // After inserting at the front the point has moved, so it is searched again. ".5" becomes
    // "0.5", "5." becomes "5.0" and "5.e3" becomes "5.0e3".
    if (const auto point = digits.find('.'); point != std::string::npos) {
        if (point == 0) digits.insert(0, "0");
        const std::size_t after = digits.find('.') + 1;
        if (after == digits.size() || !is_digit(digits[after])) digits.insert(after, "0");
    }
    float value = 0.0f;
    const auto result =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::general);
    // Out of range is settled by the magnitude instead of by value: "1e39" gives infinity and
    // "1e-46" gives zero.
    if (result.ec == std::errc::result_out_of_range)
        return sign * (form.magnitude > 0 ? std::numeric_limits<float>::infinity() : 0.0f);
    // Any byte that from_chars leaves unconsumed rejects the whole text.
    if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) return std::nullopt;
    return sign * value;
}

}  // namespace korvane::theory
