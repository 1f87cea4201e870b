/*
 * Checks pcm_with_peaks on several fronts: block counts and empty input, peak scaling with
 * rounding, round-trip error per block, folding of equal channels, and non-finite samples. Each
 * test builds float channels, converts them, and reads back the fields or PcmBuffer::sample.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "engine/assets/pcm_buffer.h"

using namespace korvane::assets;

TEST(PcmBuffer, BlockCountsAndEmptyInput) {
    // The block count is frames divided by 256, rounded up, with a minimum of 1. So 257 frames
    // give 2 blocks and 1000 give 4.
    const struct { std::size_t frames, blocks; } cases[] = {{0, 1}, {1, 1}, {256, 1}, {257, 2}, {1000, 4}};
    for (const auto& c : cases) {
        const auto p = pcm_with_peaks({std::vector<float>(c.frames, 0.1f)}, 44100);
        EXPECT_EQ(p.blocks, c.blocks) << c.frames;
        EXPECT_EQ(p.scales.size(), c.blocks);
        EXPECT_EQ(p.samples.size(), c.frames);
        EXPECT_EQ(p.frames, c.frames);
        EXPECT_EQ(p.channels, 1u);
        EXPECT_FALSE(p.stereo_source);
        EXPECT_EQ(p.sample_rate, 44100.0f);
    }
    // With an empty first channel, frames is 0 and there is one zero scale. The second channel is
    // compared over an empty prefix, so it folds away.
    const auto none = pcm_with_peaks({std::vector<float>{}, std::vector<float>{1.0f}}, 48000);
    EXPECT_EQ(none.frames, 0u);
    EXPECT_EQ(none.scales, std::vector<float>({0.0f}));
    EXPECT_TRUE(none.stereo_source);
    // With no channels, nothing is stored, but the block count stays at 1.
    const auto nothing = pcm_with_peaks({}, 48000);
    EXPECT_EQ(nothing.channels, 0u);
    EXPECT_EQ(nothing.blocks, 1u);
}

TEST(PcmBuffer, PeakMapsToFullScaleAndHalvesRoundAway) {
    std::vector<float> x(300, 0.0f);
    x[0] = 0.5f;
    x[1] = -0.25f;
    x[2] = 0.125f;
    const auto p = pcm_with_peaks({x}, 48000);
    // The values are scaled by 32767/0.5. So -0.25 becomes -16383.5, which rounds away from zero
    // to -16384, and 0.125 becomes 8191.75, which rounds to 8192.
    EXPECT_EQ(p.scales[0], 0.5f / 32767.0f);
    EXPECT_EQ(p.samples[0], 32767);
    EXPECT_EQ(p.samples[1], -16384);
    EXPECT_EQ(p.samples[2], 8192);
    EXPECT_EQ(p.scales[1], 0.0f);  // the silent second block
    for (std::size_t i = 256; i < 300; ++i) EXPECT_EQ(p.samples[i], 0);
    std::vector<float> neg(10, 0.1f);
    neg[4] = -0.8f;
    // A negative peak maps to -32767, not -32768, because the clamp is symmetric.
    EXPECT_EQ(pcm_with_peaks({neg}, 1).samples[4], -32767);
}

TEST(PcmBuffer, RoundTripErrorStaysWithinEachBlocksStep) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    // The input is 40 full blocks plus a 17-frame tail block.
    const std::size_t frames = 256 * 40 + 17;
    std::vector<float> a(frames), b(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        // The level steps down by a factor of 10 per block and repeats every 8 blocks. The 0.3
        // factor on b keeps the two channels from folding.
        const float level = std::pow(10.0f, -static_cast<float>((i / 256) % 8));  // 0 to -140 dB blocks
        a[i] = u(rng) * level;
        b[i] = u(rng) * level * 0.3f;
    }
    const auto p = pcm_with_peaks({a, b}, 48000);
    ASSERT_EQ(p.channels, 2u);
    for (std::size_t c = 0; c < 2; ++c) {
        const auto& src = c == 0 ? a : b;
        for (std::size_t blk = 0; blk < p.blocks; ++blk) {
            float peak = 0;
            for (std::size_t i = blk * 256; i < std::min(frames, blk * 256 + 256); ++i) peak = std::max(peak, std::abs(src[i]));
            for (std::size_t i = blk * 256; i < std::min(frames, blk * 256 + 256); ++i) {
                // Rounding leaves at most half a step (peak/32767) of error, so a whole step
                // allows for float error.
                ASSERT_LE(std::abs(p.sample(c, i) - src[i]), peak / 32767.0f) << c << " " << i;
            }
        }
    }
}

TEST(PcmBuffer, EqualChannelsFoldToOne) {
    std::vector<float> a(600);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = std::sin(0.01f * static_cast<float>(i));
    auto within = a, apart = a, with_nan = a;
    // An offset of 0.5e-7 is within the 1e-7 tolerance and 2e-7 is beyond it. A NaN never compares
    // equal.
    within[300] += 0.5e-7f;
    apart[300] += 2e-7f;
    with_nan[10] = std::numeric_limits<float>::quiet_NaN();
    const struct { std::vector<float> second; std::size_t stored; } cases[] = {
        {a, 1}, {within, 1}, {apart, 2}, {with_nan, 2},
    };
    for (const auto& c : cases) {
        const auto p = pcm_with_peaks({a, c.second}, 44100);
        EXPECT_EQ(p.channels, c.stored);
        EXPECT_TRUE(p.stereo_source);
        EXPECT_EQ(p.samples.size(), c.stored * 600);
        // 600 frames make 3 blocks per stored channel.
        EXPECT_EQ(p.scales.size(), c.stored * 3);
    }
}

TEST(PcmBuffer, NonFiniteSamplesAreStoredAsZero) {
    std::vector<float> x(256, 0.25f);
    x[3] = std::numeric_limits<float>::quiet_NaN();
    x[4] = std::numeric_limits<float>::infinity();
    x[5] = -std::numeric_limits<float>::infinity();
    const auto p = pcm_with_peaks({x}, 48000);
    // NaN and the infinities are left out of the peak, so the scale comes from 0.25 alone.
    EXPECT_EQ(p.scales[0], 0.25f / 32767.0f);
    EXPECT_EQ(p.samples[3], 0);
    EXPECT_EQ(p.samples[4], 0);
    EXPECT_EQ(p.samples[5], 0);
    EXPECT_EQ(p.sample(0, 3), 0.0f);
    EXPECT_NEAR(p.sample(0, 6), 0.25f, 1e-7f);
}
