#include "engine/assets/read_block_sample.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace korvane::assets {
namespace {

TEST(ReadBlockSample, MatchesTheCatmullRomCubicWorkedByHand) {
    const PcmBuffer buffer = pcm_with_peaks({{0.5f, -0.25f, 1.0f, 0.75f}}, 48000.0f);
    // Each value is 0.5 (2 x1 + (x2 - x0) t + (2 x0 - 5 x1 + 4 x2 - x3) t^2 + (3 x1 - x0 - 3 x2 + x3) t^3),
    // worked out on paper from the four neighbours, with frames outside read as 0.
    struct Case {
        double position;
        float expected;
    };
    const Case cases[] = {
        {0.0, 0.5f},
        {1.0, -0.25f},
        {1.5, 0.34375f},
        {0.5, 0.078125f},
        {3.25, 0.580078125f},
        {-0.5, 0.296875f},
        {-5.0, 0.0f},
        {10.0, 0.0f},
        {4.0, 0.0f},
        {std::numeric_limits<double>::quiet_NaN(), 0.5f},
        {std::numeric_limits<double>::infinity(), 0.0f},
        {-std::numeric_limits<double>::infinity(), 0.0f},
        {1e300, 0.0f},
    };
    for (const Case& c : cases) EXPECT_NEAR(read_block_sample(buffer, 0, c.position), c.expected, 1e-4) << c.position;
}

TEST(ReadBlockSample, ChannelsPastTheLastReadTheLast) {
    std::vector<float> ramp(600), constant(600, 0.25f);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 600.0f;
    const PcmBuffer mono = pcm_with_peaks({constant}, 44100.0f);
    const PcmBuffer stereo = pcm_with_peaks({constant, ramp}, 44100.0f);
    ASSERT_EQ(mono.channels, 1u);
    ASSERT_EQ(stereo.channels, 2u);
    // Inside a constant signal the cubic gives the constant; a straight ramp stays straight.
    EXPECT_NEAR(read_block_sample(mono, 0, 2.5), 0.25f, 1e-4);
    EXPECT_EQ(read_block_sample(mono, 1, 2.5), read_block_sample(mono, 0, 2.5));
    EXPECT_NEAR(read_block_sample(stereo, 1, 300.25), 300.25f / 600.0f, 1e-4);
    EXPECT_EQ(read_block_sample(stereo, 7, 300.25), read_block_sample(stereo, 1, 300.25));
    // Across a 256-frame block edge the scales of both blocks are used.
    EXPECT_NEAR(read_block_sample(stereo, 1, 255.5), 255.5f / 600.0f, 1e-4);
    EXPECT_EQ(read_block_sample(PcmBuffer{}, 0, 0.0), 0.0f);
}

TEST(ReadBlockSample, PairReadsBothChannelsInsideAndAtTheEdges) {
    // The hand-worked four frames in channel 0, negated in channel 1; a ramp over 600 frames in a second buffer.
    const PcmBuffer hand = pcm_with_peaks({{0.5f, -0.25f, 1.0f, 0.75f}, {-0.5f, 0.25f, -1.0f, -0.75f}}, 48000.0f);
    struct Case {
        double position;
        float expected;
    };
    const Case cases[] = {{0.0, 0.5f},      {1.0, -0.25f},        {1.5, 0.34375f},
                          {0.5, 0.078125f}, {3.25, 0.580078125f}, {-0.5, 0.296875f},
                          {-5.0, 0.0f},     {4.0, 0.0f},          {std::numeric_limits<double>::quiet_NaN(), 0.5f},
                          {1e300, 0.0f}};
    for (const Case& c : cases) {
        const auto [l, r] = read_block_sample_pair(hand, c.position);
        EXPECT_NEAR(l, c.expected, 1e-4) << c.position;
        EXPECT_NEAR(r, -c.expected, 1e-4) << c.position;
    }
    std::vector<float> ramp(600), constant(600, 0.25f);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 600.0f;
    const PcmBuffer stereo = pcm_with_peaks({constant, ramp}, 44100.0f);
    for (const double position : {2.5, 254.75, 255.5, 256.25, 300.25, 596.5}) {
        const auto [l, r] = read_block_sample_pair(stereo, position);
        EXPECT_NEAR(l, 0.25f, 1e-4) << position;
        EXPECT_NEAR(r, static_cast<float>(position / 600.0), 1e-4) << position;
    }
    const PcmBuffer mono = pcm_with_peaks({ramp}, 44100.0f);
    const auto [ml, mr] = read_block_sample_pair(mono, 255.5);
    EXPECT_NEAR(ml, 255.5f / 600.0f, 1e-4);
    EXPECT_EQ(mr, ml);
    EXPECT_EQ(read_block_sample_pair(PcmBuffer{}, 0.0), (std::array<float, 2>{0.0f, 0.0f}));
}

}  // namespace
}  // namespace korvane::assets
