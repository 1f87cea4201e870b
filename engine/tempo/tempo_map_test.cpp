/*
 * Checks the conversions against hand-worked values and round trips across segments and past a
 * final ramp, then grid points with and without meter changes, and that an empty map reads as 120
 * bpm in 4/4 without allocating or locking.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/tempo/tempo_map.h"
#include "engine/testing/realtime_counter.h"

using namespace korvane;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kLn2 = std::log(2.0);

// One 4/4 meter change at beat 0 unless meters are given.
TempoMap map_of(std::vector<TempoSegment> segs, std::vector<MeterChange> meters = {{0, 0, 4, 4}}) {
    return TempoMap{std::move(segs), std::move(meters)};
}

}  // namespace

TEST(TempoMap, ConstantTempoConvertsByHandArithmetic) {
    const auto map = map_of({{0, 0, 120, 120, kInf}});
    EXPECT_DOUBLE_EQ(beats_to_seconds(map, 2), 1.0);
    EXPECT_DOUBLE_EQ(seconds_to_beats(map, 1.5), 3.0);
    // Before the first segment its start tempo runs backward: beat −1 at 120 bpm is −0.5 s.
    EXPECT_DOUBLE_EQ(beats_to_seconds(map, -1), -0.5);
    EXPECT_DOUBLE_EQ(seconds_to_beats(map, -0.5), -1.0);
    // A NaN length also marks an endless segment.
    const auto nan_len = map_of({{0, 0, 90, 180, std::nan("")}});
    // Not a ramp, so 90 bpm throughout: 3 beats take 2 s.
    EXPECT_DOUBLE_EQ(beats_to_seconds(nan_len, 3), 2.0);
}

TEST(TempoMap, RampFollowsTheLogarithmOfTheTempoRatio) {
    // 60 -> 120 bpm over 4 beats: k = 15 bpm per beat, t(x) = 4 ln((15x + 60) / 60).
    const auto map = map_of({{0, 0, 60, 120, 4}});
    const struct { double beat, seconds; } points[] = {
        {0, 0},
        {1, 4 * std::log(75.0 / 60.0)},
        {2, 4 * std::log(1.5)},
        {4, 4 * kLn2},
        {6, 4 * kLn2 + 1.0},   // past the ramp at 120 bpm
        {10, 4 * kLn2 + 3.0},
        {-2, -2.0},            // before the start at the start tempo
    };
    for (const auto& p : points) {
        EXPECT_NEAR(beats_to_seconds(map, p.beat), p.seconds, 1e-12) << p.beat;
        // Both ways, so seconds_to_beats must invert beats_to_seconds within 1e-12.
        EXPECT_NEAR(seconds_to_beats(map, p.seconds), p.beat, 1e-12) << p.seconds;
    }
}

TEST(TempoMap, BothDirectionsAgreeAcrossSegmentsAndAfterAFinalRamp) {
    // 120 for 8 beats (4 s), then 120 -> 60 over 4 beats, nothing after it.
    const double ramp_s = (60.0 / -15.0) * std::log(60.0 / 120.0);  // 4 ln 2
    const auto map = map_of({{0, 0, 120, 120, 8}, {8, 4, 120, 60, 4}});
    EXPECT_NEAR(beats_to_seconds(map, 12), 4 + ramp_s, 1e-12);
    // Two seconds past the ramp at 60 bpm add 2 beats to beat 12.
    EXPECT_NEAR(seconds_to_beats(map, 4 + ramp_s + 2), 14.0, 1e-12);
    // The range starts before beat 0 and runs past the last segment, so both extrapolations
    // round-trip.
    for (double beat = -3; beat < 30; beat += 0.37) {
        EXPECT_NEAR(seconds_to_beats(map, beats_to_seconds(map, beat)), beat, 1e-9) << beat;
    }
    for (double t = -1; t < 20; t += 0.29) {
        EXPECT_NEAR(beats_to_seconds(map, seconds_to_beats(map, t)), t, 1e-9) << t;
    }
}

TEST(TempoMap, TempiWithinANanoBpmCountAsConstant) {
    // A spread of 1e-10 bpm is under the 1e-9 tolerance, so the tempo is 100 bpm throughout: 5
    // beats take 3 s.
    const auto map = map_of({{0, 0, 100, 100 + 1e-10, 8}});
    EXPECT_DOUBLE_EQ(beats_to_seconds(map, 5), 3.0);
    EXPECT_DOUBLE_EQ(seconds_to_beats(map, 3), 5.0);
}

// One query: the time and division asked, and the kind and time expected back.
struct GridCase {
    double seconds;
    std::uint32_t division;
    std::uint32_t kind;
    double at;
};

TEST(TempoMap, GridPointsInFourFour) {
    const auto map = map_of({{0, 0, 120, 120, kInf}});
    // At 120 bpm a beat is 0.5 s and a 4/4 bar 2 s; division 2 gives steps of 0.25 s.
    const GridCase cases[] = {
        {0.0, 2, kGridBar, 0.0},
        {0.1, 2, kGridSubdivision, 0.25},
        {0.3, 2, kGridBeat, 0.5},
        {0.5 - 3e-9, 2, kGridBeat, 0.5},  // a few nanoseconds early still hits it
        {1.9, 2, kGridBar, 2.0},
        {0.3, 0, kGridBeat, 0.5},         // division 0 counts as 1
        {0.05, 4, kGridSubdivision, 0.125},
    };
    for (const auto& c : cases) {
        const GridPoint p = next_grid_point(map, c.seconds, c.division);
        EXPECT_EQ(p.kind, c.kind) << c.seconds;
        EXPECT_NEAR(p.seconds, c.at, 1e-12) << c.seconds;
    }
}

TEST(TempoMap, MeterChangesStartBarsAndSetTheBeatUnit) {
    // 4/4 from beat 0, 6/8 from beat 6 (eighth-note beats of half a quarter).
    const auto map = map_of({{0, 0, 120, 120, kInf}}, {{0, 0, 4, 4}, {0, 6, 6, 8}});
    const GridCase cases[] = {
        {2.9, 1, kGridBar, 3.0},              // beat 5.8: the change at beat 6 is a bar
        {2.76, 1, kGridBar, 3.0},             // the 4/4 grid would say beat 6 anyway
        {3.1, 1, kGridBeat, 3.25},            // beat 6.2 -> 6.5 in eighths
        {4.4, 1, kGridBar, 4.5},              // 6 eighths after beat 6 is beat 9
        {4.3, 2, kGridSubdivision, 4.375},    // beat 8.6 -> 8.75, a sixteenth
    };
    for (const auto& c : cases) {
        const GridPoint p = next_grid_point(map, c.seconds, c.division);
        EXPECT_EQ(p.kind, c.kind) << c.seconds << " / " << c.division;
        EXPECT_NEAR(p.seconds, c.at, 1e-12) << c.seconds << " / " << c.division;
    }
}

TEST(TempoMap, GridAfterAFinalRampLiesAheadOfTheQuery) {
    const auto map = map_of({{0, 0, 60, 120, 4}});
    const double t = 4 * kLn2 + 0.6;  // beat 5.2 at 120 bpm
    const GridPoint p = next_grid_point(map, t, 1);
    EXPECT_EQ(p.kind, kGridBeat);
    // The next beat, 6, at 120 bpm lies 0.4 s after the query.
    EXPECT_NEAR(p.seconds, 4 * kLn2 + 1.0, 1e-12);
    EXPECT_GE(p.seconds, t);
}

TEST(TempoMap, AnEmptyMapReadsAsOneTwentyInFourFour) {
    const TempoMap empty;
    // The three queries below must neither allocate nor lock: the empty-map fallbacks are static
    // constants.
    korvane::testing::RealtimeCounter counter;
    EXPECT_DOUBLE_EQ(beats_to_seconds(empty, 4), 2.0);
    EXPECT_DOUBLE_EQ(seconds_to_beats(empty, 1), 2.0);
    const GridPoint p = next_grid_point(empty, 1.9, 1);
    EXPECT_EQ(counter.counts().allocations, 0);
    EXPECT_EQ(counter.counts().locks, 0);
    EXPECT_EQ(p.kind, kGridBar);
    // From 1.9 s, which is beat 3.8 at the default 120 bpm, the next 4/4 bar is beat 4, at 2 s.
    EXPECT_DOUBLE_EQ(p.seconds, 2.0);
}
