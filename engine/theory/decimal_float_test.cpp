/*
 * Table tests for parse_decimal_float and parse_note_with_octave. Each case pairs a text with an
 * expected optional float. The loops compare presence first and then value; the decimal loop also
 * compares the sign bit. NaN results are checked separately with isnan, because NaN never equals
 * itself.
 */
#include "engine/theory/decimal_float.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "engine/theory/note_name.h"

namespace korvane::theory {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(DecimalFloat, ReadsPlainDecimalsOnly) {
    struct Case {
        const char* text;
        std::optional<float> value;
    };
    // The references are the compiler's own reading of the same literals.
    const Case cases[] = {
        {"4.5", 4.5f},
        {"1e3", 1000.0f},
        {"-2", -2.0f},
        {"+3", 3.0f},
        {".5", 0.5f},
        {"5.", 5.0f},
        {"-.25", -0.25f},
        {"1E-2", 0.01f},
        {"0.1", 0.1f},
        {"2.5e+1", 25.0f},
        {"007", 7.0f},
        {"16777217", 16777216.0f},
        {"3.4028234e38", 3.4028234e38f},
        {"1e39", kInf},
        {"-1e400", -kInf},
        {"1e-46", 0.0f},
        {"1e-45", std::numeric_limits<float>::denorm_min()},
        {"inf", kInf},
        {"-Infinity", -kInf},
        {"+INF", kInf},
        {"0", 0.0f},
        {"-0.0", -0.0f},
        {"0e999999999999", 0.0f},
        {"1e-99999999999999999999", 0.0f},
        {"", std::nullopt},
        {"-", std::nullopt},
        {".", std::nullopt},
        {"e5", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"0x10", std::nullopt},
        {"1,5", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1.5f", std::nullopt},
        {"infinit", std::nullopt},
        {"nan(1)", std::nullopt},
        {"--1", std::nullopt},
        {"1..2", std::nullopt},
        {"1e5.0", std::nullopt},
        {"\xD9\xA3", std::nullopt},
    };
    // ASSERT_EQ on presence ends the whole test at the first mismatch, before an empty optional
    // could be dereferenced.
    for (const Case& c : cases) {
        const auto got = parse_decimal_float(c.text);
        ASSERT_EQ(got.has_value(), c.value.has_value()) << c.text;
        if (!got) continue;
        EXPECT_EQ(*got, *c.value) << c.text;
        // EXPECT_EQ treats -0.0 and 0.0 as equal, so signbit is what separates "-0.0" from "0".
        EXPECT_EQ(std::signbit(*got), std::signbit(*c.value)) << c.text;
    }
    // NaN is kept out of the table because no NaN compares equal to the expected value.
    EXPECT_TRUE(std::isnan(*parse_decimal_float("nan")));
    EXPECT_TRUE(std::isnan(*parse_decimal_float("-NaN")));
}

// The decimal reading is tried first. "e5" has no digits before its exponent, so it fails as a
// number and is read as note E5, 12 x 6 + 4 = 76. "inf" stays infinity.
TEST(NoteWithOctave, NumberFirstThenNoteAndOctave) {
    struct Case {
        const char* text;
        std::optional<float> value;
    };
    // MIDI: C-1 is 0, C4 is 60, A4 is 69; a plain number is taken as it is.
    const Case cases[] = {
        {"4.5", 4.5f},        {"1e3", 1000.0f},      {" 60 ", 60.0f},        {"-3", -3.0f},
        {"inf", kInf},        {"e5", 76.0f},         {"C4", 60.0f},          {" C4 ", 60.0f},
        {"c#4", 61.0f},       {"A4", 69.0f},         {"C-1", 0.0f},          {"Bb-1", 10.0f},
        {"G#-2", -4.0f},      {"C 4", 60.0f},        {"C4.0", std::nullopt}, {"C+4", std::nullopt},
        {"C-", std::nullopt}, {"Cb4", std::nullopt}, {"B#3", std::nullopt},  {"-C4", std::nullopt},
        {"4C", std::nullopt}, {"", std::nullopt},    {"0x3C", std::nullopt},
    };
    // The optionals are compared directly, which covers both presence and value; no case here
    // depends on the sign of zero.
    for (const Case& c : cases) EXPECT_EQ(parse_note_with_octave(c.text), c.value) << c.text;
    // The text is trimmed before the decimal reader sees it, so the spaces around " NaN " do not
    // block the nan word.
    EXPECT_TRUE(std::isnan(*parse_note_with_octave(" NaN ")));
}

}  // namespace
}  // namespace korvane::theory
