/*
 * Table test of snap_control_value at the edges of each step band, with halves of both signs, and
 * of clamp_to_range on ordered, reversed and NaN bounds.
 */
#include "panels/values/snap_control_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvane::panels {
namespace {

struct SnapCase {
    ControlKind kind;
    double value;
    double snapped;
};

TEST(SnapControlValue, StepsByKindAndValue) {
    // 99.94 Hz still takes the 0.1 step and 100.5 Hz the 1 step; 10049 Hz divides to 100.49 and
    // rounds down to 10000.
    const SnapCase cases[] = {
        {ControlKind::Frequency, 88.46, 88.5},
        {ControlKind::Frequency, 99.94, 99.9},
        {ControlKind::Frequency, 100.5, 101},
        {ControlKind::Frequency, 999.4, 999},
        {ControlKind::Frequency, 1004, 1000},
        {ControlKind::Frequency, 1005, 1010},
        {ControlKind::Frequency, 9994, 9990},
        {ControlKind::Frequency, 10049, 10000},
        {ControlKind::Frequency, 10050, 10100},
        {ControlKind::Decibels, -3.25, -3.3},  // halves away from zero
        {ControlKind::Decibels, 3.25, 3.3},
        {ControlKind::Decibels, 0.04, 0.0},
        {ControlKind::Plain, 1.234, 1.23},
        {ControlKind::Percent, 0.125, 0.13},
        {ControlKind::Milliseconds, 99.96, 100.0},
        {ControlKind::Milliseconds, 150.5, 151},
        {ControlKind::Milliseconds, 12.34, 12.3},
        {ControlKind::Ratio, 4.06, 4.1},
        {ControlKind::Cents, 2.5, 3},
        {ControlKind::Cents, -2.5, -3},
        {ControlKind::Semitones, -7.04, -7.0},
        {ControlKind::Note, 60.5, 61},
        {ControlKind::Note, 59.49, 59},
    };
    for (const auto& c : cases) {
        // DOUBLE_EQ allows the last-bit error that multiplying by 0.1 can leave.
        EXPECT_DOUBLE_EQ(snap_control_value(c.kind, c.value), c.snapped)
            << c.value << " kind " << static_cast<int>(c.kind);
    }
    EXPECT_TRUE(std::isnan(snap_control_value(ControlKind::Plain, std::nan(""))));
}

TEST(ClampToRange, OrdinaryAndMalformedRanges) {
    EXPECT_EQ(clamp_to_range(5, 0, 1), 1);
    EXPECT_EQ(clamp_to_range(-5, 0, 1), 0);
    EXPECT_EQ(clamp_to_range(0.5, 0, 1), 0.5);
    EXPECT_EQ(clamp_to_range(5, 1, 0), 1);
    EXPECT_EQ(clamp_to_range(-5, 1, 0), 0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(clamp_to_range(5, nan, 1), 1);
    // The lower bound is NaN, so nothing stops -5.
    EXPECT_EQ(clamp_to_range(-5, nan, 1), -5);
    EXPECT_EQ(clamp_to_range(5, 0, nan), 5);
}

}  // namespace
}  // namespace korvane::panels
