/*
 * Checks the riff's length, that its channels match, its peak level, and the silent gap between
 * notes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "host/tool/demo_bass.h"

namespace korvane::host {
namespace {

TEST(DemoBass, EightSecondsOfStereoNotesWithGaps) {
    const Audio a = demo_bass(48000.0);
    ASSERT_EQ(a.channels.size(), 2u);
    // 8 s times 48000 Hz.
    ASSERT_EQ(a.frames(), 384000u);
    EXPECT_EQ(a.channels[0], a.channels[1]);
    float peak = 0.0f;
    for (float s : a.channels[0]) peak = std::max(peak, std::fabs(s));
    EXPECT_GT(peak, 0.25f);
    EXPECT_LT(peak, 0.9f);
    // Each eighth note (12000 frames) is released before the next one starts.
    for (std::size_t step = 0; step < 32; ++step) {
        // Frame 11800 falls 0.2458 s into the step, after the release ends at 0.24 s, so the value
        // is exactly zero. Frame 2000 (0.042 s) falls inside the decay.
        EXPECT_EQ(a.channels[0][step * 12000 + 11800], 0.0f) << step;
        EXPECT_NE(a.channels[0][step * 12000 + 2000], 0.0f) << step;
    }
    // 2 s at 1000 Hz gives 2000 frames, because the length is rounded from seconds times rate.
    EXPECT_EQ(demo_bass(1000.0, 2.0).frames(), 2000u);
}

}  // namespace
}  // namespace korvane::host
