/*
 * Checks the converter pair that lets a model run at its own rate inside a host-rate stream.
 * make_resampler_pair sets half-widths, ring sizes and a total latency from the two rates.
 * run_resampled takes one host sample, calls the given model function whenever a model-rate sample
 * is due, and returns one host-rate sample. The tests pin the worked widths and latencies, unit DC
 * gain of every sinc row, the call cadence, a pure delay for band-limited input, clearing and
 * copying of state, and bit-exact agreement of the block path with the per-sample one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "engine/mosaic/chain/chain_test_support.h"
#include "engine/mosaic/chain/resampled_block.h"
#include "engine/mosaic/chain/resampler.h"
#include "engine/mosaic/chain/run_capture.h"

namespace korvane::mosaic {
namespace {

TEST(Resampler, HalfWidthsAndLatencyOfTheWorkedExamples) {
    struct Case {
        float host, model;
        std::size_t r_up, r_down;
        std::uint32_t latency;
    };
    // Each row gives host and model rates with the expected up and down half-widths and latency.
    // The latency is checked on its own: 48000 to 44100 has widths 18 and 16 but latency 37.
    const Case cases[] = {
        {44100, 48000, 16, 18, 34},   {48000, 44100, 18, 16, 37},    {96000, 48000, 32, 16, 66},
        {192000, 48000, 64, 16, 132}, {48000.6f, 48000, 17, 16, 35}, {48000, 8000, 96, 16, 198},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.host) + " / " + std::to_string(c.model));
        const ResamplerPair pair = make_resampler_pair(c.host, c.model);
        EXPECT_EQ(pair.up.half_width, c.r_up);
        EXPECT_EQ(pair.down.half_width, c.r_down);
        EXPECT_EQ(pair.latency, c.latency);
        // The ring is the next power of two at or above 4 r + 8; for r_up 16 that is bit_ceil(72)
        // = 128.
        EXPECT_EQ(pair.up.ring.size(), std::bit_ceil(4 * c.r_up + 8));
        // Every row of both tables has unit gain at 0 Hz.
        for (const SincTable* t : {pair.up.table.get(), pair.down.table.get()}) {
            // Each table holds 257 rows (k from 0 to 256) of 2 × half_width taps stored one after
            // another, so row k starts at k × 2 × half_width.
            for (std::size_t k = 0; k <= 256; ++k) {
                double sum = 0;
                for (std::size_t n = 0; n < 2 * t->half_width; ++n) sum += t->rows[k * 2 * t->half_width + n];
                ASSERT_NEAR(sum, 1.0, 1e-6) << k;
            }
        }
    }
}

TEST(Resampler, ModelAtAnEighthOfTheHostRateRunsEverySixthSample) {
    // 48000 / 8000 = 6, so 60 host samples must make 10 model calls spaced six host samples apart,
    // while the down side still yields one output per host sample.
    ResamplerPair pair = make_resampler_pair(48000, 8000);
    std::vector<std::size_t> calls_at;
    for (std::size_t i = 0; i < 60; ++i) {
        run_resampled(pair, 0.0f, [&](float s) {
            calls_at.push_back(i);
            return s;
        });
    }
    ASSERT_EQ(calls_at.size(), 10u);
    for (std::size_t k = 1; k < calls_at.size(); ++k) EXPECT_EQ(calls_at[k] - calls_at[k - 1], 6u);
    EXPECT_EQ(pair.down.produced, 60u);
}

// Sum of 440, 2500 and 7900 Hz sines with peaks 0.3, 0.25 and 0.2, so the signal stays within
// ±0.75; all three lie below half of every model rate the delay test uses.
std::vector<float> sines(std::size_t n, double rate) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        x[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 440 * t) +
                                  0.25 * std::sin(2 * std::numbers::pi * 2500 * t + 0.4) +
                                  0.2 * std::sin(2 * std::numbers::pi * 7900 * t + 1.1));
    }
    return x;
}

TEST(Resampler, SinesBelow8kHzComeOutDelayedByExactlyTheLatency) {
    const std::pair<float, float> rates[] = {
        {44100, 48000}, {48000, 44100}, {96000, 48000}, {192000, 48000}, {48000, 96000}};
    for (const auto& [host, model] : rates) {
        SCOPED_TRACE(std::to_string(host) + " / " + std::to_string(model));
        ResamplerPair pair = make_resampler_pair(host, model);
        // host / 4 samples is a quarter second at each host rate, for example 11025 samples at
        // 44100.
        const std::vector<float> x = sines(static_cast<std::size_t>(host / 4), host);
        std::vector<float> y;
        for (float v : x) y.push_back(run_resampled(pair, v, [](float s) { return s; }));
        const std::size_t d = pair.latency;
        // Past the edge of the start, where the input jumps out of silence.
        double error = 0;
        // Worst absolute difference between the output and the input shifted by exactly the pair's
        // latency.
        for (std::size_t i = d + 400; i < x.size(); ++i) error = std::max(error, std::fabs(double(y[i]) - x[i - d]));
        EXPECT_LE(error, 1e-4);
    }
}

TEST(Resampler, AfterAClearTheOutputIsAFreshPairs) {
    ResamplerPair used = make_resampler_pair(44100, 48000), fresh = make_resampler_pair(44100, 48000);
    const std::vector<float> x = sines(3000, 44100);
    auto identity = [](float s) { return s; };
    for (float v : x) run_resampled(used, v, identity);
    // After clearing, the used pair must match a never-run pair sample for sample, and the latency
    // fixed at construction (34 here) stays.
    clear_resampler_pair(used);
    EXPECT_EQ(used.latency, 34u);
    for (float v : x) ASSERT_EQ(run_resampled(used, v, identity), run_resampled(fresh, v, identity));
    // A copied state carries on alike.
    ResamplerPair copy = make_resampler_pair(44100, 48000);
    // copy is built for the same rates first, so its tables and ring already have used's sizes
    // when the state is copied in.
    copy_resampler_state(copy, used);
    for (float v : x) ASSERT_EQ(run_resampled(copy, v, identity), run_resampled(used, v, identity));
}

TEST(Resampler, BlocksThroughAChainEqualSampleBySampleBitForBit) {
    const Voicing& crunch = find_voicing(RigInstrument::guitar, "crunch");
    const ChainParams p = testing::crunch_params();
    for (const auto& [host, model] : {std::pair{44100.0f, 48000.0f}, {96000.0f, 48000.0f}, {48000.0f, 8000.0f}}) {
        SCOPED_TRACE(std::to_string(host));
        RigChain a = new_rig_chain(model), b = new_rig_chain(model);
        a.capture = testing::read_ok(testing::small_wavenet());
        b.capture = testing::read_ok(testing::small_wavenet());
        for (RigChain* c : {&a, &b}) update_chain_filters(*c, p, crunch, RigInstrument::guitar);
        // pb is copied from pa before either has run, so both start from the same state.
        ResamplerPair pa = make_resampler_pair(host, model), pb = pa;
        const std::vector<float> x = testing::test_signal(4000);
        std::vector<float> gain(x.size()), blend(x.size(), 1.0f), level(x.size(), 0.7f);
        // The input gain ramps from 1 to about 1.4 over the 4000 samples, so any misalignment of
        // the ramp slices between the two paths shows up.
        for (std::size_t i = 0; i < x.size(); ++i) gain[i] = 1.0f + 1e-4f * static_cast<float>(i);
        std::vector<float> expected;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const ChainParams q = testing::at_sample(p, gain, blend, level, i);
            expected.push_back(run_resampled(pa, x[i], [&](float s) { return run_capture(a, s, q, crunch); }));
        }
        ResampleScratch scratch;
        std::vector<float> y = x;
        // The block path runs in place (input and output share y) in blocks of 700, the last one
        // 500, each given its slice of the per-sample gain, blend and level.
        for (std::size_t at = 0; at < x.size(); at += 700) {
            const std::size_t n = std::min<std::size_t>(700, x.size() - at);
            const ChainRamps ramps{gain.data() + at, blend.data() + at, level.data() + at};
            run_resampled_block(pb, b, y.data() + at, y.data() + at, n, p, ramps, crunch, scratch);
        }
        for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(y[i], expected[i]) << i;
    }
}

}  // namespace
}  // namespace korvane::mosaic
