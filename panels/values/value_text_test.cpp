/*
 * Checks format_param_value, format_control_value and fixed against expected strings. The cases
 * cover the ties of fixed-point rounding, the near-zero cases of signed read-outs, the bands where
 * the decimal count changes, and NaN, infinities and values near the double limit.
 */
#include "panels/values/value_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "panels/values/number_format.h"

namespace korvane::panels {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct ParamCase {
    double value;
    const char* unit;
    const char* text;
};

TEST(FormatParamValue, TextByUnit) {
    // The dB parameter read-out has no near-zero rule, so -0.0 keeps its minus and -0.01 rounds to
    // "-0.0".
    const ParamCase cases[] = {
        {0.5, "", "50%"},
        {0.125, "", "12%"},  // 12.5 exactly: the tie goes to the even digit
        {2.5, "Q", "Q 2.50"},
        {440, "Hz", "440 Hz"},
        {88.5, "Hz", "88 Hz"},
        {89.5, "Hz", "90 Hz"},
        {999.5, "Hz", "1000 Hz"},  // still below 1000, so whole hertz
        {1500, "Hz", "1.50 kHz"},
        {9999, "Hz", "10.00 kHz"},
        {12000, "Hz", "12.0 kHz"},
        {10000, "Hz", "10.0 kHz"},
        {0, "dB", "+0.0 dB"},
        {-0.0, "dB", "-0.0 dB"},
        {-3.25, "dB", "-3.2 dB"},
        {-0.01, "dB", "-0.0 dB"},
        {6, "dB", "+6.0 dB"},
        {99.95, "ms", "100.0 ms"},
        {100, "ms", "100 ms"},
        {12.25, "ms", "12.2 ms"},
        {4, ":1", "4.0:1"},
        {0, "beats", "free"},
        {-1, "beats", "free"},
        {0.5, "beats", "0.50 bt"},
        {7, "st", "7.00 st"},
        {2.675, "x", "2.67 x"},  // the binary value lies below the tie
        {1.005, "x", "1.00 x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_param_value(c.value, c.unit), c.text) << c.value << " " << c.unit;
    }
}

TEST(FormatParamValue, NonFiniteValues) {
    // NaN gets no plus; positive infinity does.
    EXPECT_EQ(format_param_value(kNaN, "dB"), "NaN dB");
    EXPECT_EQ(format_param_value(kInf, "dB"), "+inf dB");
    EXPECT_EQ(format_param_value(-kInf, "dB"), "-inf dB");
    // Infinity passes v >= 1000, takes the kilohertz path and stays inf after division; NaN fails
    // the test and shows as hertz.
    EXPECT_EQ(format_param_value(kInf, "Hz"), "inf kHz");
    EXPECT_EQ(format_param_value(kNaN, "Hz"), "NaN Hz");
    EXPECT_EQ(format_param_value(kNaN, ""), "NaN%");
    EXPECT_EQ(format_param_value(-kInf, "ms"), "-inf ms");
}

struct ControlCase {
    double value;
    ControlKind kind;
    const char* text;
};

TEST(FormatControlValue, TextByKind) {
    // Control read-outs differ from parameter read-outs in their near-zero rules for dB, cents and
    // semitones and in the space before the percent sign; 2.25 shows "2.2:1" by ties to even.
    const ControlCase cases[] = {
        {0.04, ControlKind::Decibels, "0.0 dB"},
        {-0.04, ControlKind::Decibels, "0.0 dB"},
        {0.06, ControlKind::Decibels, "+0.1 dB"},
        {-12.5, ControlKind::Decibels, "-12.5 dB"},
        {0.499, ControlKind::Cents, "0 ct"},
        {0.5, ControlKind::Cents, "+0 ct"},  // not below 0.5, and 0.5 rounds to the even 0
        {-12, ControlKind::Cents, "-12 ct"},
        {7, ControlKind::Cents, "+7 ct"},
        {0.5, ControlKind::Percent, "50 %"},
        {88.5, ControlKind::Frequency, "88.5 Hz"},
        {100, ControlKind::Frequency, "100 Hz"},
        {440.5, ControlKind::Frequency, "440 Hz"},
        {1500, ControlKind::Frequency, "1.50 kHz"},
        {12000, ControlKind::Frequency, "12.0 kHz"},
        {1.239, ControlKind::Plain, "1.24"},
        {-0.0, ControlKind::Plain, "-0.00"},
        {99.95, ControlKind::Milliseconds, "100.0 ms"},
        {250, ControlKind::Milliseconds, "250 ms"},
        {2.25, ControlKind::Ratio, "2.2:1"},
        {0.04, ControlKind::Semitones, "0.0 st"},
        {-7, ControlKind::Semitones, "-7.0 st"},
        {12, ControlKind::Semitones, "+12.0 st"},
        {60, ControlKind::Note, "C4"},
        {69, ControlKind::Note, "A4"},
        {61.5, ControlKind::Note, "D4"},  // halves away from zero
        {0, ControlKind::Note, "C-1"},
        {127, ControlKind::Note, "G9"},
        {200, ControlKind::Note, "G9"},
        {-5, ControlKind::Note, "C-1"},
        {kNaN, ControlKind::Note, "C-1"},
        {kInf, ControlKind::Note, "G9"},
        {kNaN, ControlKind::Decibels, "NaN dB"},
        {-kInf, ControlKind::Cents, "-inf ct"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_control_value(c.kind, c.value), c.text)
            << c.value << " kind " << static_cast<int>(c.kind);
    }
}

TEST(FixedText, PlusFormAndLargeValues) {
    EXPECT_EQ(fixed(0.0, 1, true), "+0.0");
    EXPECT_EQ(fixed(-0.0, 1, true), "-0.0");
    EXPECT_EQ(fixed(kNaN, 1, true), "NaN");
    // A NaN with its sign bit set still prints "NaN", because the NaN test comes before the sign.
    EXPECT_EQ(fixed(-kNaN, 2), "NaN");
    // 1e300 with no decimals is 301 digits.
    EXPECT_EQ(fixed(1e300, 0).size(), 301u);
    // The largest double has 309 integer digits; with the minus, the point and two decimals that
    // makes 313 characters, inside the 400-byte buffer.
    EXPECT_EQ(fixed(-std::numeric_limits<double>::max(), 2).size(), 1u + 309u + 3u);
}

}  // namespace
}  // namespace korvane::panels
