/*
 * Table-driven tests of parse_value_with_unit. One table lists texts with the value each must read
 * as under a given kind; the other lists texts that kind must refuse.
 */
#include "panels/values/parse_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvane::panels {
namespace {

constexpr double kParseInf = std::numeric_limits<double>::infinity();

struct ParseCase {
    const char* text;
    ControlKind kind;
    double value;
};

TEST(ParseValueWithUnit, ReadsEachKindsForm) {
    // Covers suffixes in any case with and without a space, repeated suffixes, doubled pluses,
    // numbers without a suffix, exponents, infinities, and numbers beyond the double range in both
    // directions.
    const ParseCase cases[] = {
        {"  2.5 kHz  ", ControlKind::Frequency, 2500},
        {"2.5khz", ControlKind::Frequency, 2500},
        {"1k", ControlKind::Frequency, 1000},
        {"440 Hz", ControlKind::Frequency, 440},
        {"440hzhz", ControlKind::Frequency, 440},
        {"88.5", ControlKind::Frequency, 88.5},
        {"+3dB", ControlKind::Decibels, 3},
        {"-6 db", ControlKind::Decibels, -6},
        {"++3", ControlKind::Decibels, 3},
        {"50%", ControlKind::Percent, 0.5},
        {"50 %", ControlKind::Percent, 0.5},
        {"12.5", ControlKind::Percent, 0.125},
        {"120 ms", ControlKind::Milliseconds, 120},
        {"4:1", ControlKind::Ratio, 4},
        {"4", ControlKind::Ratio, 4},
        {" 2.5 : 1", ControlKind::Ratio, 2.5},
        {"12 cents", ControlKind::Cents, 12},
        {"12ct", ControlKind::Cents, 12},
        {"-7 st", ControlKind::Semitones, -7},
        {"C4", ControlKind::Note, 60},
        {" C#4 ", ControlKind::Note, 61},
        {"A-1", ControlKind::Note, 9},
        {"61", ControlKind::Note, 61},
        {"1e3", ControlKind::Plain, 1000},
        {"1E-2", ControlKind::Plain, 0.01},
        {".5", ControlKind::Plain, 0.5},
        {"5.", ControlKind::Plain, 5},
        {"-0", ControlKind::Plain, -0.0},
        {"inf", ControlKind::Plain, kParseInf},
        {"-Infinity", ControlKind::Plain, -kParseInf},
        {"1e400", ControlKind::Plain, kParseInf},
        {"-1e400", ControlKind::Plain, -kParseInf},
        {"1e-400", ControlKind::Plain, 0},
        {"0.000001e-330", ControlKind::Plain, 0},
    };
    for (const auto& c : cases) {
        const auto value = parse_value_with_unit(c.kind, c.text);
        // ASSERT ends the loop before an empty optional would be dereferenced.
        ASSERT_TRUE(value.has_value()) << '"' << c.text << '"';
        // EXPECT_DOUBLE_EQ accepts equal infinities and treats -0 as 0, so the sign of "-0" and
        // the NaN case are checked separately below.
        EXPECT_DOUBLE_EQ(*value, c.value) << '"' << c.text << '"';
    }
    EXPECT_TRUE(std::signbit(*parse_value_with_unit(ControlKind::Plain, "-0")));
    EXPECT_TRUE(std::isnan(*parse_value_with_unit(ControlKind::Plain, "NaN")));
}

struct RefusedCase {
    const char* text;
    ControlKind kind;
};

TEST(ParseValueWithUnit, RefusesWhatIsNotANumber) {
    // Each text fails at a different point: no digits, a sign after the minus, characters left
    // after the number, a "nan(...)" form, another kind's suffix, or an unknown note name.
    const RefusedCase cases[] = {
        {"abc", ControlKind::Plain},
        {"+ 3", ControlKind::Plain},  // the space stays once the plus is dropped
        {"", ControlKind::Plain},
        {"   ", ControlKind::Decibels},
        {"-+3", ControlKind::Plain},
        {"3.5.2", ControlKind::Plain},
        {".", ControlKind::Plain},
        {"1e", ControlKind::Plain},
        {"0x10", ControlKind::Plain},
        {"1,5", ControlKind::Plain},
        {"nan(1)", ControlKind::Plain},
        {"hz", ControlKind::Frequency},
        {"k", ControlKind::Frequency},
        {"3 dB", ControlKind::Plain},
        {"3 Hz", ControlKind::Decibels},
        {"H4", ControlKind::Note},
        {"C", ControlKind::Note},
        {"1/2", ControlKind::Ratio},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(parse_value_with_unit(c.kind, c.text).has_value()) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace korvane::panels
