/*
 * Reads typed text back into control values. parse_value_with_unit trims and lowercases the text,
 * strips the control kind's unit suffix and notes any scale, drops leading plus signs, and hands
 * the rest to parse_decimal. For Note controls, text that is not a number falls back to a note
 * name, read from the trimmed but not lowercased text. parse_decimal relies on std::from_chars.
 * When that reports out of range, decimal_overflows tells overflow from underflow, so the result
 * becomes a signed infinity or a signed zero.
 */
#include "panels/values/parse_value.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "engine/theory/note_name.h"
#include "engine/theory/text_trim.h"

namespace korvane::panels {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Checks the decimal form and tells, for a number out of the double range,
// whether it overflows (true) or underflows (false).
std::optional<bool> decimal_overflows(std::string_view t) {
    std::size_t i = 0;
    if (i < t.size() && t[i] == '-') ++i;
    std::size_t leading_zeros = 0;
    while (i < t.size() && t[i] == '0') ++i, ++leading_zeros;
    std::size_t int_digits = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++int_digits;
    std::size_t frac_zeros = 0;
    std::size_t frac_digits = 0;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && t[i] == '0' && int_digits == 0) ++i, ++frac_zeros;
        while (i < t.size() && is_digit(t[i])) ++i, ++frac_digits;
    }
    // No digit anywhere, as in "." or "-", means the text is not a number.
    if (leading_zeros + int_digits + frac_zeros + frac_digits == 0) return std::nullopt;
    long long exponent = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
        if (i == t.size()) return std::nullopt;
        while (i < t.size() && is_digit(t[i])) {
            // Once the exponent passes a billion, further digits stop growing it; this keeps the
            // long long from overflowing while staying far beyond the double range.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (t[i] - '0');
            ++i;
        }
        if (negative) exponent = -exponent;
    }
    if (i != t.size()) return std::nullopt;
    // The decimal position of the first significant digit. "1e400" gives 1 + 400 = 401 > 0, an
    // overflow. "0.000001e-330" gives -330 - 5 = -335, an underflow.
    const long long magnitude = int_digits > 0 ? static_cast<long long>(int_digits) + exponent
                                               : exponent - static_cast<long long>(frac_zeros);
    return magnitude > 0;
}

void remove_trailing(std::string& t, std::string_view ending) {
    while (t.size() >= ending.size() && t.compare(t.size() - ending.size(), ending.size(), ending) == 0)
        t.resize(t.size() - ending.size());
}

std::string trimmed(std::string_view t) { return std::string(theory::trim_space(t)); }

}  // namespace

std::optional<double> parse_decimal(std::string_view t) {
    // A leading plus is refused here; parse_value_with_unit drops pluses before it calls.
    if (t.empty() || t.front() == '+') return std::nullopt;
    // from_chars also takes "nan(...)" and hexadecimal-free forms only; refuse the former.
    if (t.find('(') != std::string_view::npos) return std::nullopt;
    double value = 0.0;
    const auto res = std::from_chars(t.data(), t.data() + t.size(), value, std::chars_format::general);
    // The whole text must be consumed, so "3 dB" or "0x10" fail here.
    if (res.ptr != t.data() + t.size()) return std::nullopt;
    if (res.ec == std::errc()) return value;
    // Only an out-of-range result gets a second look; any other error means the text is not a
    // number.
    if (res.ec != std::errc::result_out_of_range) return std::nullopt;
    const auto overflows = decimal_overflows(t);
    if (!overflows) return std::nullopt;
    const double magnitude = *overflows ? std::numeric_limits<double>::infinity() : 0.0;
    // The sign is taken from the text, so "-1e400" gives minus infinity and "-1e-400" negative
    // zero.
    return t.front() == '-' ? -magnitude : magnitude;
}

std::optional<double> parse_value_with_unit(ControlKind kind, std::string_view typed) {
    const std::string_view original = theory::trim_space(typed);
    std::string t(original);
    // ASCII lowercase, so unit suffixes match in any case, as in "kHz" or "KHZ".
    for (char& c : t)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');

    double multiplier = 1.0;
    double divisor = 1.0;
    switch (kind) {
        case ControlKind::Frequency:
            // remove_trailing repeats, so "440hzhz" loses both endings.
            remove_trailing(t, "hz");
            t = trimmed(t);
            // For "2.5 khz", "hz" comes off and trimming leaves "2.5 k". The k is then dropped,
            // leaving "2.5" with a multiplier of 1000, so the result is 2500.
            if (!t.empty() && t.back() == 'k') {
                t.pop_back();
                t = trimmed(t);
                multiplier = 1000.0;
            }
            break;
        case ControlKind::Decibels:
            remove_trailing(t, "db");
            t = trimmed(t);
            break;
        case ControlKind::Percent:
            remove_trailing(t, "%");
            t = trimmed(t);
            // Percent text is read as hundredths: "50%" gives 0.5, and a bare "12.5" gives 0.125.
            divisor = 100.0;
            break;
        case ControlKind::Milliseconds:
            remove_trailing(t, "ms");
            t = trimmed(t);
            break;
        case ControlKind::Ratio:
            // Everything from the first colon on is dropped, so " : 1" is ignored; without a
            // colon, substr keeps the whole text.
            t = trimmed(std::string_view(t).substr(0, t.find(':')));
            break;
        case ControlKind::Cents:
            // Both endings are tried in turn, so "12 cents" and "12ct" both reach 12.
            remove_trailing(t, "cents");
            remove_trailing(t, "ct");
            t = trimmed(t);
            break;
        case ControlKind::Semitones:
            remove_trailing(t, "st");
            t = trimmed(t);
            break;
        case ControlKind::Plain:
        case ControlKind::Note:
            break;
    }
    std::string_view number(t);
    while (!number.empty() && number.front() == '+') number.remove_prefix(1);

    if (const auto value = parse_decimal(number)) {
        return *value * multiplier / divisor;
    }
    if (kind == ControlKind::Note) {
        // Reads the trimmed original rather than the lowercased copy, so the note reader sees the
        // case the user typed.
        if (const auto note = theory::is_note_with_octave(original)) return static_cast<double>(*note);
    }
    return std::nullopt;
}

}  // namespace korvane::panels
