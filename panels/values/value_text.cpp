/*
 * Turns values into display text, either by a parameter's unit string or by a control kind. Both
 * paths share the kilohertz and millisecond read-outs and append_fixed. Its ties-to-even rounding
 * and its NaN and infinity text therefore carry through to every result.
 */
#include "panels/values/value_text.h"

#include <array>
#include <cmath>

#include "panels/values/number_format.h"

namespace korvane::panels {
namespace {

std::string with_suffix(double value, int digits, std::string_view suffix, bool plus = false) {
    std::string out;
    append_fixed(out, value, digits, plus);
    out += suffix;
    return out;
}

// The digit count is chosen before rounding: 9999 Hz gets two decimals and shows "10.00 kHz",
// while 12000 gets one and shows "12.0 kHz".
std::string kilohertz(double v) { return with_suffix(v / 1000.0, v >= 10000.0 ? 1 : 2, " kHz"); }

// 99.95 ms still gets one decimal and shows "100.0 ms".
std::string milliseconds(double v) { return with_suffix(v, v >= 100.0 ? 0 : 1, " ms"); }

constexpr std::array<std::string_view, 12> kNoteNames = {"C",  "C#", "D",  "D#", "E",  "F",
                                                         "F#", "G",  "G#", "A",  "A#", "B"};

std::string note_text(double v) {
    int m = 0;
    if (!std::isnan(v)) {
        const double r = std::round(v);
        // NaN becomes 0 and everything else is clamped to 0..127, which keeps the array index and
        // the octave in range; infinity rounds to itself and lands on 127.
        m = r <= 0.0 ? 0 : r >= 127.0 ? 127 : static_cast<int>(r);
    }
    std::string out(kNoteNames[static_cast<std::size_t>(m % 12)]);
    // The octave is m / 12 - 1: 60 gives C4, and 127 gives 127 % 12 = 7, which is G, with octave
    // 10 - 1 = 9.
    out += std::to_string(m / 12 - 1);
    return out;
}

}  // namespace

std::string format_param_value(double v, std::string_view unit) {
    // An empty unit is a fraction, so 0.5 shows "50%" with no space.
    if (unit.empty()) return with_suffix(v * 100.0, 0, "%");
    if (unit == "Q") return "Q " + fixed(v, 2);
    // Below 1000 the read-out is whole hertz even when rounding reaches 1000, so 999.5 shows "1000
    // Hz". NaN fails the test and shows as hertz, while infinity passes and shows as kilohertz.
    if (unit == "Hz") return v >= 1000.0 ? kilohertz(v) : with_suffix(v, 0, " Hz");
    if (unit == "dB") return with_suffix(v, 1, " dB", true);
    if (unit == "ms") return milliseconds(v);
    if (unit == ":1") return with_suffix(v, 1, ":1");
    // Zero or less reads "free".
    if (unit == "beats") return v <= 0.0 ? std::string("free") : with_suffix(v, 2, " bt");
    std::string out = fixed(v, 2);
    out += ' ';
    out += unit;
    return out;
}

std::string format_control_value(ControlKind kind, double v) {
    switch (kind) {
        case ControlKind::Frequency:
            if (v >= 1000.0) return kilohertz(v);
            return with_suffix(v, v >= 100.0 ? 0 : 1, " Hz");
        case ControlKind::Decibels:
            // Near-zero values read as a signless zero rather than "+0.0" or "-0.0"; NaN fails the
            // fabs test and still shows "NaN dB".
            return std::fabs(v) < 0.05 ? std::string("0.0 dB") : with_suffix(v, 1, " dB", true);
        case ControlKind::Plain:
            return fixed(v, 2);
        case ControlKind::Percent:
            // Unlike the parameter read-out, this percent sign has a space before it.
            return with_suffix(v * 100.0, 0, " %");
        case ControlKind::Milliseconds:
            return milliseconds(v);
        case ControlKind::Ratio:
            return with_suffix(v, 1, ":1");
        case ControlKind::Cents:
            // The threshold is 0.5, not the rounding point: 0.5 passes, and to_chars rounds it to
            // the even 0, giving "+0 ct".
            return std::fabs(v) < 0.5 ? std::string("0 ct") : with_suffix(v, 0, " ct", true);
        case ControlKind::Semitones:
            return std::fabs(v) < 0.05 ? std::string("0.0 st") : with_suffix(v, 1, " st", true);
        case ControlKind::Note:
            return note_text(v);
    }
    // Reached only for a value outside the enumerators.
    return fixed(v, 2);
}

}  // namespace korvane::panels
