#include "engine/dsp/utility/transient_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "engine/device/device_meters.h"
#include "engine/dsp/dynamics/dynamics_test_support.h"
#include "engine/testing/measure.h"
#include "engine/testing/realtime_counter.h"
#include "engine/testing/signals.h"

namespace korvane::dsp {
namespace {

using testing::BlockSizes;
using testing::StereoBuffer;
using namespace test;

constexpr double kTransientRate = 48000.0;

// The gain law written out in double: fast and slow envelopes, a long hold,
// their differences in dB scaled by the settings, smoothed over 2 ms.
class ReferenceShaper {
public:
    ReferenceShaper(double attack_db, double sustain_db) : attack_db_(attack_db), sustain_db_(sustain_db) {}

    // The gain change in dB applied to this sample.
    double step(double x) {
        fast_ = x + (fast_ - x) * (fast_ < x ? coeff(0.0003) : coeff(0.06));
        slow_ = x + (slow_ - x) * (slow_ < x ? coeff(0.018) : coeff(0.06));
        hold_ = x + (hold_ - x) * (x > hold_ ? coeff(0.0003) : coeff(0.45));
        const double attack = db(fast_) - db(slow_), tail = db(hold_) - db(fast_);
        const double wanted =
            attack_db_ * std::clamp(attack / 9.0, 0.0, 1.0) + sustain_db_ * std::clamp(tail / 9.0, 0.0, 1.0);
        gain_db_ = wanted + (gain_db_ - wanted) * coeff(0.002);
        return gain_db_;
    }

private:
    static double coeff(double seconds) { return std::exp(-1.0 / (seconds * kTransientRate)); }
    static double db(double level) { return 20.0 * std::log10(std::max(level, 1e-9)); }

    double attack_db_, sustain_db_;
    double fast_ = 0, slow_ = 0, hold_ = 0, gain_db_ = 0;
};

// A struck note: silence, then a 180 Hz tone falling 40 dB a second.
std::vector<float> hit(double dbfs, std::size_t frames = 24000, std::size_t at = 2400) {
    std::vector<float> x(frames, 0.0f);
    const double amplitude = testing::dbfs_to_amplitude(dbfs);
    for (std::size_t i = at; i < frames; ++i) {
        const double t = static_cast<double>(i - at) / kTransientRate;
        x[i] = static_cast<float>(amplitude * std::pow(10.0, -2.0 * t) * std::sin(2 * std::numbers::pi * 180 * t));
    }
    return x;
}

std::vector<float> shaped(double attack_db, double sustain_db, const std::vector<float>& input) {
    auto rig = rig_for("transient", 48000.0f, {{"attack_db", attack_db}, {"sustain_db", sustain_db}});
    return rig.run(StereoBuffer(input), BlockSizes::fixed(256)).left;
}

// Gain change per sample (where the input is not too small to tell), in dB.
std::vector<double> gain_db_of(const std::vector<float>& in, const std::vector<float>& out) {
    std::vector<double> g(in.size(), NAN);
    for (std::size_t i = 0; i < in.size(); ++i)
        if (std::fabs(in[i]) > 1e-6) g[i] = 20.0 * std::log10(out[i] / in[i]);
    return g;
}

struct ShapeCase {
    const char* what;
    double attack_db, sustain_db;
    std::vector<float> input;
};

// Attack boost, tail cut, both at once and a steady tone, sample by sample
// against the double re-computation.
TEST(Transient, GainFollowsTheDoublePrecisionLaw) {
    const ShapeCase cases[] = {
        {"+6 dB of attack on a hit", 6, 0, hit(-6)},
        {"-12 dB of sustain on a hit", 0, -12, hit(-6)},
        {"both at once, softened attack", -9, 8, hit(-12)},
        {"a steady 1 kHz tone", 6, -6, testing::sine(1000, -10, kTransientRate, 24000)},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<float> out = shaped(c.attack_db, c.sustain_db, c.input);
        const std::vector<double> got = gain_db_of(c.input, out);
        ReferenceShaper reference(c.attack_db, c.sustain_db);
        double worst = 0.0, largest = 0.0;
        for (std::size_t i = 0; i < c.input.size(); ++i) {
            const double want = reference.step(std::fabs(c.input[i]));
            largest = std::max(largest, std::fabs(want));
            if (!std::isnan(got[i])) worst = std::max(worst, std::fabs(got[i] - want));
        }
        EXPECT_GT(largest, 0.5);
        EXPECT_LT(worst, 0.01);
    }
}

// Only level differences enter, so a hit 24 dB quieter gets the same gain.
TEST(Transient, GainTrajectoryIsTheSameAtAnyLevel) {
    const std::vector<float> loud_in = hit(-6), quiet_in = hit(-30);
    const std::vector<double> loud = gain_db_of(loud_in, shaped(6, -6, loud_in));
    const std::vector<double> quiet = gain_db_of(quiet_in, shaped(6, -6, quiet_in));
    double worst = 0.0, boost = 0.0;
    std::size_t compared = 0;
    for (std::size_t i = 0; i < loud.size(); ++i) {
        if (std::isnan(loud[i]) || std::isnan(quiet[i])) continue;
        worst = std::max(worst, std::fabs(loud[i] - quiet[i]));
        boost = std::max(boost, loud[i]);
        ++compared;
    }
    EXPECT_GT(compared, 18000u);
    EXPECT_GT(boost, 5.0) << "the onset is raised by nearly the full setting";
    EXPECT_LT(worst, 0.01);
}

// Steady signals: DC and silence settle at 0 dB, a sine keeps the small
// boost its formulas give (the slow tracker rides below the fast one between
// peaks), and zero settings leave everything exactly as it was.
TEST(Transient, SteadySignalsSettle) {
    const std::vector<float> tone = testing::sine(1000, -10, kTransientRate, 48000);
    auto rig = rig_for("transient", 48000.0f, {{"attack_db", 6}, {"sustain_db", 0}});
    rig.run(StereoBuffer(tone), BlockSizes::fixed(256));
    ReferenceShaper reference(6, 0);
    double want = 0.0;
    for (float x : tone) want = reference.step(std::fabs(x));
    EXPECT_NEAR(rig.device().meters()->value(0), want, 0.01);
    EXPECT_NEAR(rig.device().meters()->value(0), 1.32, 0.02);

    // A one-pole in single precision stops a few hundred steps of rounding
    // short of a constant: DC settles within a thousandth of a dB, silence
    // (every tracker at 0, both logs at the floor) at exactly 0 dB.
    for (float level : {0.9f, 0.25f, 0.01f}) {
        SCOPED_TRACE(::testing::Message() << "constant " << level);
        const std::vector<float> steady(48000, level);
        auto shaper = rig_for("transient", 48000.0f, {{"attack_db", 12}, {"sustain_db", -12}});
        const StereoBuffer out = shaper.run(StereoBuffer(steady), BlockSizes::fixed(256));
        EXPECT_NEAR(shaper.device().meters()->value(0), 0.0, 1e-3);
        EXPECT_NEAR(testing::amplitude_db(out.left.back() / level), 0.0, 1e-3);
    }
    auto quiet = rig_for("transient", 48000.0f, {{"attack_db", 12}, {"sustain_db", -12}});
    const StereoBuffer silent = quiet.run(StereoBuffer(4800), BlockSizes::fixed(256));
    EXPECT_EQ(testing::peak(silent.left), 0.0);
    EXPECT_EQ(quiet.device().meters()->value(0), 0.0f);
    const std::vector<float> drums = hit(-3);
    EXPECT_EQ(shaped(0, 0, drums), drums);
}

// What the drum device does: one shaper held by value, bare blocks of any
// length, envelopes carried from call to call.
TEST(Transient, BareBlocksCarryTheEnvelopesOver) {
    const std::vector<float> input = hit(-6, 9600, 300);
    TransientDevice whole, pieces;
    for (TransientDevice* t : {&whole, &pieces}) {
        t->prepare_transient(48000.0f);
        t->apply_transient_options({{"attack_db", 5.0}, {"sustain_db", -4.0}});
    }
    std::vector<float> a_left = input, a_right = input, b_left = input, b_right = input;
    whole.process_transient(a_left, a_right);
    testing::RealtimeCounter counter;
    for (std::size_t at = 0, n = 1; at < input.size(); at += n, n = n * 3 % 701 + 1) {
        const std::size_t len = std::min(n, input.size() - at);
        pieces.process_transient(std::span(b_left).subspan(at, len), std::span(b_right).subspan(at, len));
    }
    const testing::RealtimeCounts counts = counter.counts();
    EXPECT_EQ(counts.allocations + counts.frees + counts.locks, 0);
    EXPECT_EQ(a_left, b_left);
    EXPECT_EQ(a_right, b_right);
}

// Histories 0 and 1 keep each 400-sample block's peak of the input and
// output levels, history 2 the block's last gain; meter 0 the gain now.
TEST(Transient, LevelHistoriesAndMeter) {
    const std::vector<float> input = hit(-6, 4000, 100);
    auto rig = rig_for("transient", 48000.0f, {{"attack_db", 6}, {"sustain_db", -6}});
    const StereoBuffer out = rig.run(StereoBuffer(input), BlockSizes::fixed(128));
    ReferenceShaper reference(6, -6);
    std::vector<double> gains;
    for (float x : input) gains.push_back(reference.step(std::fabs(x)));
    const DeviceMeters& m = *rig.device().meters();
    ASSERT_EQ(m.level(2).position(), 10u);
    for (std::size_t block = 0; block < 10; ++block) {
        const std::span<const float> in_block = std::span(input).subspan(block * 400, 400);
        const std::span<const float> out_block = std::span(out.left).subspan(block * 400, 400);
        EXPECT_FLOAT_EQ(m.level(0).at(block), testing::peak(in_block));
        EXPECT_NEAR(m.level(1).at(block), testing::peak(out_block), 1e-6);
        EXPECT_NEAR(m.level(2).at(block), gains[block * 400 + 399], 0.01);
    }
    EXPECT_NEAR(m.value(0), gains.back(), 0.01);
}

}  // namespace
}  // namespace korvane::dsp
