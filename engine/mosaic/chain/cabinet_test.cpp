/*
 * Checks the cabinet design against a numpy reference and against its own magnitude curve, the
 * tap-count rule, and the running cabinet against a double-precision direct convolution. An
 * explicit block in cabinet_response runs each response both direct and partitioned, inputs come
 * from seeded generators so every run sees the same numbers, and the last test counts allocations,
 * frees and locks while responses of different lengths are installed into reserved room.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "engine/mosaic/chain/cabinet.h"
#include "engine/mosaic/chain/cabinet_design.h"
#include "engine/mosaic/default_rig.h"
#include "engine/mosaic/python_fixture.h"
#include "engine/testing/realtime_counter.h"

namespace korvane::mosaic {
namespace {

// Runs testdata/cabinet.py with the rate, the tap count and the curve joined by commas, and
// expects one printed line holding a JSON list; anything else gives an empty list, which the
// caller's size check then fails.
std::vector<float> numpy_taps(float rate, std::size_t count, const std::vector<float>& curve) {
    std::string points;
    for (float g : curve) points += (points.empty() ? "" : ",") + std::to_string(g);
    const std::vector<std::string> lines =
        testing::run_python("testdata/cabinet.py " + std::to_string(rate) + " " + std::to_string(count) + " " + points);
    if (lines.size() != 1) {
        ADD_FAILURE() << "cabinet.py printed " << lines.size() << " lines";
        return {};
    }
    Result<json::Value> list = json::parse(lines[0]);
    if (!list.ok()) return {};
    std::vector<float> out;
    for (double v : testing::numbers(list.value())) out.push_back(static_cast<float>(v));
    return out;
}

// The curve's gain at f by linear interpolation over its 1/6-octave points.
double curve_db(const std::vector<float>& curve, double f) {
    // Unlike curve_gain_db this neither floors f at 10 Hz nor clamps the gain to -80..30 dB; the
    // test only asks between 100 Hz and 10 kHz.
    const double p = std::clamp(6.0 * std::log2(f / 25.0), 0.0, static_cast<double>(curve.size() - 1));
    const std::size_t j = std::min(static_cast<std::size_t>(p), curve.size() - 2);
    return curve[j] + (p - static_cast<double>(j)) * (curve[j + 1] - curve[j]);
}

// Magnitude of the taps' DTFT at f, summed in double; a sum that cancels to 0 gives minus
// infinity.
double response_db(const std::vector<float>& taps, double f, double rate) {
    std::complex<double> sum = 0;
    for (std::size_t k = 0; k < taps.size(); ++k) {
        sum +=
            static_cast<double>(taps[k]) * std::polar(1.0, -2 * std::numbers::pi * f * static_cast<double>(k) / rate);
    }
    return 20 * std::log10(std::abs(sum));
}

TEST(CabinetDesign, MatchesTheCepstrumRecomputedInNumpy) {
    struct Case {
        RigInstrument instrument;
        float rate;
        std::size_t taps;
    };
    // The counts are what cabinet_tap_count must give, asserted before use: 44100 x 1024/48000 =
    // 940.8 rounds to 941.
    const Case cases[] = {{RigInstrument::guitar, 48000, 1024},
                          {RigInstrument::bass, 48000, 2048},
                          {RigInstrument::guitar, 44100, 941},
                          {RigInstrument::bass, 96000, 4096}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.taps) + " taps");
        const std::vector<float> curve = rig_from_voicing(c.instrument, "").cab_db;
        ASSERT_EQ(cabinet_tap_count(c.rate, c.instrument), c.taps);
        const std::vector<float> taps = cab_fft_setup(curve, c.rate, c.taps);
        const std::vector<float> reference = numpy_taps(c.rate, c.taps, curve);
        ASSERT_EQ(taps.size(), reference.size());
        double top = 0, error = 0, energy = 0, early = 0;
        for (std::size_t k = 0; k < taps.size(); ++k) {
            top = std::max(top, std::fabs(static_cast<double>(reference[k])));
            error = std::max(error, std::fabs(static_cast<double>(taps[k]) - reference[k]));
            energy += static_cast<double>(taps[k]) * taps[k];
            // The first 2 ms is 96 taps at 48000 Hz; a minimum-phase response is asked to hold 98%
            // of its energy there.
            if (static_cast<double>(k) < 0.002 * c.rate) early += static_cast<double>(taps[k]) * taps[k];
        }
        // Measured against the reference's largest tap, so the tolerance scales with the response.
        EXPECT_LE(error, 1e-5 * top);
        EXPECT_GE(early, 0.98 * energy);
        // Semitone steps from 100 Hz to 10 kHz, each within 0.5 dB of the interpolated curve.
        for (double f = 100; f <= 10000; f *= std::pow(2.0, 1.0 / 12)) {
            EXPECT_NEAR(response_db(taps, f, c.rate), curve_db(curve, f), 0.5) << f << " Hz";
        }
    }
}

TEST(CabinetDesign, FlatAndOutOfRangeCurvesGiveOneTap) {
    // A flat curve at g dB is a single tap of 10^(g/20); beyond -80 and +30 dB the limits hold.
    const std::pair<float, double> cases[] = {
        {0, 1.0}, {6, 1.9952623}, {-12, 0.2511886}, {-100, 1e-4}, {40, 31.622777}};
    for (const auto& [gain, tap] : cases) {
        SCOPED_TRACE(gain);
        const std::vector<float> taps = cab_fft_setup(std::vector<float>(60, gain), 48000, 1024);
        // The tolerance is relative to the expected tap, so the 1e-4 case is held to 1e-9.
        EXPECT_NEAR(taps[0], tap, 1e-5 * tap);
        for (std::size_t k = 1; k < taps.size(); ++k) ASSERT_NEAR(taps[k], 0.0, 1e-6 * tap) << k;
    }
    // Fewer than four taps have no fade; a flat curve stays a unit impulse.
    EXPECT_EQ(cab_fft_setup(std::vector<float>(60, 0.0f), 48000, 3), (std::vector<float>{1, 0, 0}));
}

TEST(CabinetDesign, TapCountsFollowTheRateWithAFloorOf64) {
    struct Case {
        float rate;
        std::size_t guitar, bass;
    };
    // max(64, round(rate x 1024/48000)) and max(64, round(rate x 2048/48000)).
    const Case cases[] = {{48000, 1024, 2048}, {44100, 941, 1882}, {96000, 2048, 4096}, {192000, 4096, 8192},
                          {3024, 65, 129},     {3023, 64, 129},    {1512, 64, 65},      {1511, 64, 64},
                          {1000, 64, 64},      {0, 64, 64},        {-5, 64, 64}};
    // Edges sit on rounding halves: 3024 x 1024/48000 = 64.512 rounds to 65, 3023 gives 64.49 and
    // falls to 64; for bass 1512 gives 64.512 against 1511's 64.47; 0 and -5 round to nothing and
    // take the floor.
    for (const Case& c : cases) {
        EXPECT_EQ(cabinet_tap_count(c.rate, RigInstrument::guitar), c.guitar) << c.rate;
        EXPECT_EQ(cabinet_tap_count(c.rate, RigInstrument::bass), c.bass) << c.rate;
    }
}

// Uniform values in [-scale, scale) from a seeded mt19937, so each case repeats exactly.
std::vector<float> random_values(std::size_t n, std::uint32_t seed, float scale) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-scale, scale);
    std::vector<float> v(n);
    for (float& x : v) x = d(gen);
    return v;
}

// Double-precision direct convolution of the input so far with the taps.
std::vector<double> convolve(const std::vector<float>& x, const std::vector<float>& taps) {
    // Starts from silence: taps past the current index see no earlier input, as a freshly
    // installed cabinet does.
    std::vector<double> y(x.size(), 0.0);
    for (std::size_t i = 0; i < x.size(); ++i)
        for (std::size_t k = 0; k < taps.size() && k <= i; ++k) y[i] += static_cast<double>(taps[k]) * x[i - k];
    return y;
}

TEST(CabinetRun, BothWaysEqualADirectConvolutionInDouble) {
    // Blocks of 0 run direct; the others partition the taps past the first block.
    const std::pair<std::size_t, std::size_t> cases[] = {{16, 0},     {64, 0},     {255, 0},  {256, 0},
                                                         {257, 64},   {1000, 64},  {1024, 0}, {1024, 32},
                                                         {2048, 128}, {4097, 256}, {8192, 0}, {8192, 256}};
    for (const auto& [count, block] : cases) {
        SCOPED_TRACE(std::to_string(count) + " taps, block " + std::to_string(block));
        // Scaling by 1/sqrt(count) keeps the output near unit size at any length; seeding by count
        // gives each case its own response.
        const std::vector<float> taps =
            random_values(count, static_cast<std::uint32_t>(count), 1.0f / std::sqrt(float(count)));
        // 3000 samples beyond the response length run well past the point where the history is
        // full.
        const std::vector<float> x = random_values(count + 3000, 7, 1.0f);
        CabinetFir fir;
        install_cabinet_taps(fir, cabinet_response(taps, block));
        EXPECT_EQ(fir.block, block);
        const std::vector<double> expected = convolve(x, taps);
        double error = 0, top = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            error = std::max(error, std::fabs(run_cabinet(fir, x[i], 1.0f) - expected[i]));
            top = std::max(top, std::fabs(expected[i]));
        }
        // The bound grows with sqrt(count), allowing for rounding that builds up over more taps.
        EXPECT_LE(error, 2e-6 * top * std::sqrt(double(count)));
    }
}

TEST(CabinetRun, BlendBypassResetCopyAndInstall) {
    for (std::size_t block : {std::size_t{0}, std::size_t{64}}) {
        SCOPED_TRACE(block);
        const std::vector<float> taps = random_values(700, 3, 0.05f);
        const std::vector<float> x = random_values(4000, 11, 1.0f);
        const std::vector<double> wet = convolve(x, taps);
        const CabinetResponse response = cabinet_response(taps, block);
        CabinetFir fir;
        install_cabinet_taps(fir, response);
        // Bypassed (0 or up to 0.0005) gives the input itself, yet keeps storing it:
        // raising the blend later convolves what was stored meanwhile, not silence.
        for (std::size_t i = 0; i < 1000; ++i) ASSERT_EQ(run_cabinet(fir, x[i], i % 2 ? 0.0005f : 0.0f), x[i]);
        for (std::size_t i = 1000; i < 2000; ++i) {
            // wet convolves all of x from sample 0, so this only holds if the bypassed first 1000
            // samples were stored.
            const double expected = 0.3 * wet[i] + 0.7 * x[i];
            ASSERT_NEAR(run_cabinet(fir, x[i], 0.3f), expected, 1e-5) << i;
        }
        CabinetFir copy;
        // The copy gets the same response first, since copy_cabinet_state asks for matching length
        // and layout.
        install_cabinet_taps(copy, response);
        copy_cabinet_state(copy, fir);
        for (std::size_t i = 2000; i < 2500; ++i)
            ASSERT_EQ(run_cabinet(copy, x[i], 1.0f), run_cabinet(fir, x[i], 1.0f));
        // Reset and install both start from silence.
        clear_cabinet(fir);
        install_cabinet_taps(copy, response);
        // The reference starts at sample 2500 from silence, so anything left from before would
        // show as error.
        const std::vector<double> fresh = convolve(std::vector<float>(x.begin() + 2500, x.end()), taps);
        for (std::size_t i = 2500; i < x.size(); ++i) {
            ASSERT_NEAR(run_cabinet(fir, x[i], 1.0f), fresh[i - 2500], 1e-5) << i;
            ASSERT_NEAR(run_cabinet(copy, x[i], 1.0f), fresh[i - 2500], 1e-5) << i;
        }
    }
    // A new chain's cabinet is the identity; a learned list of 16 taps runs as stored.
    CabinetFir identity;
    EXPECT_EQ(run_cabinet(identity, 0.75f, 1.0f), 0.75f);
    CabinetFir sixteen;
    install_cabinet_taps(sixteen,
                         cabinet_response(std::vector<float>{0, 0, 0.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}));
    // 16 taps lie under the direct limit, and the history keeps each sample twice: 32 values.
    EXPECT_EQ(sixteen.n, 16u);
    EXPECT_EQ(sixteen.history.size(), 32u);
    std::vector<float> out;
    // A unit impulse then zeros reads the taps back: out[k] is tap k, and out[16] lies past the
    // last.
    for (int i = 0; i < 18; ++i) out.push_back(run_cabinet(sixteen, i == 0 ? 1.0f : 0.0f, 1.0f));
    EXPECT_EQ(out[2], 0.5f);
    EXPECT_EQ(out[15], 2.0f);
    EXPECT_EQ(out[16], 0.0f);
}

TEST(CabinetRun, InstallIntoReservedRoomAllocatesNothing) {
    CabinetFir fir;
    // Bass at 48000 Hz gives 2048 taps, the longest of the three responses below.
    reserve_cabinet(fir, cabinet_tap_count(48000, RigInstrument::bass));
    // Built before the counter starts, since cabinet_response may plan transforms and allocate.
    const CabinetResponse guitar = cabinet_response(random_values(1024, 1, 0.1f));
    const CabinetResponse bass = cabinet_response(random_values(2048, 2, 0.1f));
    const CabinetResponse short_one = cabinet_response(random_values(200, 3, 0.1f));
    korvane::testing::RealtimeCounter counter;
    // Lengths go 2048, 1024, 200 and back to 2048, so installs both shrink and grow within the
    // reserved room.
    for (const CabinetResponse* r : {&bass, &guitar, &short_one, &bass}) {
        install_cabinet_taps(fir, *r);
        for (int i = 0; i < 3000; ++i) run_cabinet(fir, 0.1f, 1.0f);
    }
    EXPECT_EQ(counter.counts().allocations, 0);
    EXPECT_EQ(counter.counts().frees, 0);
    EXPECT_EQ(counter.counts().locks, 0);
}

}  // namespace
}  // namespace korvane::mosaic
