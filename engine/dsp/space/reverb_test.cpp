/*
 * Checks the reverb device against a double-precision model of the classic network, against
 * hand-derived line lengths, gains and damping poles, and against measured decay times, timing and
 * gain relations. Most tests build a device through settled_rig and compare rendered buffers.
 * Others drive a ReverbDevice directly with prepare_reverb, then apply_reverb_options, then
 * process_reverb, and only then read the ReverbNetwork test accessors, because the per-line
 * targets are set once per block. The meters read here are: 0 the duck reduction in dB, 1 the
 * oscillator phase, 2 the active algorithm, 3 the decay time. The last two tests cover the other
 * space and utility devices too, for audio-thread allocation and for blocks processed before
 * prepare.
 */
#include "engine/dsp/space/reverb_device.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "engine/device/create_device.h"
#include "engine/device/device_meters.h"
#include "engine/dsp/space/space_test_support.h"
#include "engine/filters/cookbook_reference.h"
#include "engine/testing/measure.h"
#include "engine/testing/realtime_counter.h"
#include "engine/testing/signals.h"

namespace korvane::dsp {
namespace {

using testing::BlockSizes;
using testing::StereoBuffer;
using namespace test;

// The textbook parallel-comb, series-all-pass reverb at 48 kHz in double,
// fed the mono sum through a whole-sample pre-delay and followed by the
// device's low cut.
class PlainCombAllPass {
public:
    // Size maps linearly onto comb feedback, from 0.7 at size 0 to 0.98 at size 1, and damping
    // onto the comb low-pass pole, from 0 to 0.4. Size 0.6 and damping 0.4 give 0.868 and 0.16,
    // the same values ReverbNetwork starts with.
    PlainCombAllPass(double size, double damping, std::size_t predelay, double low_cut)
        : feedback_(size * 0.28 + 0.7),
          damp_(damping * 0.4),
          predelay_(predelay),
          high_pass_{cookbook::Section(1, kRate, low_cut, 0.707, 0), cookbook::Section(1, kRate, low_cut, 0.707, 0)} {
        // Tunings are in samples at 44.1 kHz. Each side gets eight combs and four all-passes, and
        // the right side is 23 tuning samples longer.
        const int combs[] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617}, passes[] = {556, 441, 341, 225};
        for (int side = 0; side < 2; ++side) {
            // The tuning is rescaled to the 48 kHz rate and truncated. For example 1116 gives 1214
            // on the left, and 1139 gives 1239 on the right, the first lengths
            // ClassicLengthsAt48kHz expects.
            for (int n : combs) comb_[side].push_back({std::vector<double>(length(n + 23 * side)), 0, 0.0});
            for (int n : passes) pass_[side].push_back({std::vector<double>(length(n + 23 * side)), 0, 0.0});
        }
    }
    // Integer conversion truncates toward zero, so 556 becomes 605.17 and then 605, not a rounded
    // length.
    static std::size_t length(int tuning) { return static_cast<std::size_t>(tuning * kRate / 44100.0); }

    std::array<double, 2> step(double left, double right) {
        // The mono sum enters at 0.015 gain. The whole input history is kept so the pre-delay can
        // be any whole number of samples.
        history_.push_back(0.015 * (left + right));
        // With pre-delay 0 this reads the current sample, and pre-delay 1 reads the previous one.
        // Until enough history exists the network is fed zero.
        const double x = history_.size() > predelay_ ? history_[history_.size() - 1 - predelay_] : 0.0;
        std::array<double, 2> out{};
        for (int side = 0; side < 2; ++side) {
            double sum = 0.0;
            for (Loop& c : comb_[side]) {
                const double y = c.buffer[c.at];
                // The comb output y is read before the write. The feedback path passes through a
                // one-pole low-pass whose pole is damp_, so damping 0 leaves it flat.
                c.store = y * (1 - damp_) + c.store * damp_;
                // The new cell holds the damped, scaled output plus the current input. This is the
                // recursion that sets the decay.
                c.buffer[c.at] = c.store * feedback_ + x;
                c.at = (c.at + 1) % c.buffer.size();
                sum += y;
            }
            for (Loop& p : pass_[side]) {
                const double b = p.buffer[p.at];
                // Each all-pass uses a fixed coefficient of 0.5. The stored value is input plus
                // half the delayed value, and the stage output is delayed minus input, which the
                // next stage takes as its input.
                p.buffer[p.at] = sum + 0.5 * b;
                p.at = (p.at + 1) % p.buffer.size();
                sum = b - sum;
            }
            // The sum of the all-pass chain is raised by 3 and then high-passed per side with
            // low_cut.
            out[side] = high_pass_[side].step(3.0 * sum);
        }
        return out;
    }

private:
    // Shared by combs and all-passes; all-passes leave store unused.
    struct Loop {
        std::vector<double> buffer;
        std::size_t at;
        double store;
    };
    double feedback_, damp_;
    std::size_t predelay_;
    std::array<cookbook::Section, 2> high_pass_;
    std::array<std::vector<Loop>, 2> comb_, pass_;
    std::vector<double> history_;
};

// Checks that prepare at 48 kHz sizes every classic comb and all-pass exactly as
// PlainCombAllPass::length derives from the same tunings.
TEST(Reverb, ClassicLengthsAt48kHz) {
    ReverbDevice reverb;
    reverb.prepare_reverb(48000.0f);
    const std::size_t combs[2][8] = {{1214, 1293, 1389, 1475, 1547, 1622, 1694, 1760},
                                     {1239, 1318, 1414, 1500, 1572, 1647, 1719, 1785}};
    const std::size_t passes[2][4] = {{605, 480, 371, 244}, {630, 505, 396, 269}};
    for (int side = 0; side < 2; ++side) {
        for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(reverb.network().comb_length(side, i), combs[side][i]);
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(reverb.network().allpass_length(side, i), passes[side][i]);
    }
    // 105600 samples is 2.2 s at 48 kHz. PreDelayShiftsTheTail caps the pre-delay at 0.7 of this,
    // which is 73920.
    EXPECT_EQ(reverb.network().predelay_length(), 105600u);
    EXPECT_EQ(reverb.network().line_length(), 12488u);
}

// The classic algorithm sample by sample against the plain network in double.
TEST(Reverb, ClassicIsTheCombAllPassNetwork) {
    struct Case {
        const char* what;
        Changes changes;
        double size, damping;
        std::size_t predelay;
        double tempo = 120.0;
    };
    // The pre-delays are in samples: 960 is 20 ms at 48 kHz. With predelay_sync 0.25 at 120 BPM, a
    // beat of 24000 samples gives 6000, even with predelay_ms set to 300, so the synced value
    // wins.
    const Case cases[] = {
        {"defaults", {}, 0.6, 0.4, 960},
        {"a large undamped room", {{"size", 1}, {"damping", 0}, {"low_cut", 20}}, 1.0, 0.0, 960},
        {"small and dark, no pre-delay still delays one sample",
         {{"size", 0}, {"damping", 1}, {"predelay_ms", 0}},
         0.0,
         1.0,
         1},
        {"pre-delay of 1/16 at 120 BPM", {{"predelay_sync", 0.25}, {"predelay_ms", 300}}, 0.6, 0.4, 6000},
        {"a NaN tempo counts as 120 BPM", {{"predelay_sync", 0.25}}, 0.6, 0.4, 6000, kNan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Classic fully wet, so the output is the network alone and can be set against the
        // reference. The case changes are laid over the rig's current options so nothing else
        // moves.
        Changes base = {{"algo", 0}, {"mix", 1}};
        auto rig = settled_rig("reverb", base, c.tempo);
        Options options = rig.options();
        for (const auto& [name, value] : c.changes) options[name] = value;
        rig.apply_options(options);
        // The reset after applying clears whatever the settled rig rang with, so both networks
        // start from empty buffers.
        rig.reset();
        const std::size_t frames = 16000;
        const StereoBuffer input(testing::white_noise(-6.0, frames, 1), testing::white_noise(-6.0, frames, 2));
        std::vector<float> burst_left = input.left, burst_right = input.right;
        // 2000 noise frames, then silence, so most of the 16000 compared frames are the
        // free-running tail.
        std::fill(burst_left.begin() + 2000, burst_left.end(), 0.0f);
        std::fill(burst_right.begin() + 2000, burst_right.end(), 0.0f);
        const StereoBuffer out = rig.run(StereoBuffer(burst_left, burst_right), BlockSizes::fixed(256));
        // The reference takes the device's low_cut value from the options map, so its high-pass
        // matches in every case.
        PlainCombAllPass reference(c.size, c.damping, c.predelay, options.at("low_cut"));
        double worst = 0.0, loudest = 0.0;
        for (std::size_t i = 0; i < frames; ++i) {
            const auto want = reference.step(burst_left[i], burst_right[i]);
            worst = std::max({worst, std::fabs(out.left[i] - want[0]), std::fabs(out.right[i] - want[1])});
            loudest = std::max(loudest, std::fabs(want[0]));
        }
        EXPECT_GT(loudest, 0.01);
        // The bound is relative to the loudest reference sample, so quiet and loud settings are
        // held to the same share of error.
        EXPECT_LT(worst, 1e-3 * loudest) << "single against double precision only";
    }
}

// One line of the feedback delay network at one algorithm, size and decay, with the expected
// values worked out by hand.
struct LineCase {
    const char* what;
    unsigned algo;
    float size, decay_s;
    std::size_t line;
    double length;       // samples, from the table by hand
    double space_extra;  // the in-loop all-pass of the space algorithm, samples
};

// Line lengths from the table scaled by size, and gains from the decay law
// 10^(-3 loop / T): after T a circulating signal has fallen 60 dB.
TEST(Reverb, LineLengthsAndGainsFollowTheTableAndTheDecayLaw) {
    const LineCase cases[] = {
        {"plate, size 0.6, 1.8 s", kPlate, 0.6f, 1.8f, 0, 11.3 * 1.1 * 48, 0},
        {"hall, size 0", kHall, 0.0f, 2.0f, 3, 47.9 * 0.5 * 48, 0},
        {"room at the shortest decay", kRoom, 1.0f, 0.1f, 0, 7.9 * 1.5 * 48, 0},
        {"room below the decay floor reads 0.05 s", kRoom, 1.0f, 0.01f, 0, 7.9 * 1.5 * 48, 0},
        {"chamber, size 0.25", kChamber, 0.25f, 4.0f, 5, 27.3 * 0.75 * 48, 0},
        {"space line 7 at size 1", kSpace, 1.0f, 10.0f, 7, 157.3 * 1.5 * 48, 19 * 1.15 * 48},
        {"space line 0 at size 0.2", kSpace, 0.2f, 60.0f, 0, 61.3 * 0.7 * 48, 19 * 0.8 * 0.7 * 48},
        {"size beyond 1 is held at 1", kHall, 3.0f, 2.0f, 7, 73.7 * 1.5 * 48, 0},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.what);
        ReverbDevice reverb;
        reverb.prepare_reverb(48000.0f);
        reverb.apply_reverb_options({{"algo", c.algo}, {"size", c.size}, {"decay_s", c.decay_s}});
        std::vector<float> left(1), right(1);
        // A one-sample block makes the device set the block targets. On the first block they snap,
        // so the values read next are the targets themselves.
        reverb.process_reverb(left, right, {});
        // Decay is floored at 0.05 s before the gain law is applied. The room case at 0.01 s
        // therefore expects the same gain as at 0.05 s.
        const double decay = std::max(static_cast<double>(c.decay_s), 0.05) * kRate;
        EXPECT_NEAR(reverb.network().line_length_samples(c.line), c.length, 2e-3);
        // For the space algorithm the in-loop all-pass adds to the loop length in the exponent but
        // not to the reported line length.
        EXPECT_NEAR(reverb.network().line_gain(c.line), std::pow(10.0, -3.0 * (c.length + c.space_extra) / decay),
                    1e-5);
    }
    ReverbDevice plate;
    plate.prepare_reverb(48000.0f);
    plate.apply_reverb_options({{"algo", 1}});
    std::vector<float> left(1), right(1);
    plate.process_reverb(left, right, {});
    EXPECT_NEAR(plate.network().line_length_samples(0), 596.64, 1e-3);
    EXPECT_NEAR(plate.network().line_gain(0), 0.9534, 1e-4);
}

// The damping pole makes the one-pole low-pass pass exactly G = 10^(e m) at
// min(0.45 fs, 8000) Hz, so the highs there decay (1 - 0.85 d) times as long.
TEST(Reverb, DampingPolesGiveTheirGainAtTheReferenceFrequency) {
    // At all three rates 0.45 fs is above 8000 Hz, so the reference frequency is always 8000 Hz
    // here.
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        for (double damping : {0.0005, 0.2, 0.6, 1.0, 1.7}) {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, damping " << damping);
            ReverbDevice reverb;
            reverb.prepare_reverb(rate);
            reverb.apply_reverb_options({{"algo", 2}, {"damping", damping}, {"decay_s", 2.5}});
            std::vector<float> left(1), right(1);
            reverb.process_reverb(left, right, {});
            const double w = 2 * std::numbers::pi * std::min(0.45 * rate, 8000.0) / rate;
            // Damping is held at 1 in the law, so 1.7 tests the same pole as 1.0. For example, d =
            // 0.2 gives m = 1/0.83 − 1 ≈ 0.205, and d = 1 gives m ≈ 5.67.
            const double m = 1.0 / (1.0 - 0.85 * std::min(damping, 1.0)) - 1.0;
            for (std::size_t i = 0; i < ReverbNetwork::kLines; ++i) {
                const double p = reverb.network().line_pole(i);
                // Below a damping of 0.001 the pole must be exactly zero, a flat loop, rather than
                // a tiny value.
                if (damping < 0.001) {
                    EXPECT_EQ(p, 0.0);
                    continue;
                }
                const double e = std::log10(static_cast<double>(reverb.network().line_gain(i)));
                // The magnitude of y = (1 − p) x + p y at angle w. Unity at DC, falling with p. It
                // is compared in dB against 20 e m, where e is log10 of the line gain.
                const double gain = (1 - p) / std::abs(1.0 - p * std::polar(1.0, -w));
                EXPECT_NEAR(20 * std::log10(gain), 20 * e * m, 0.01) << "line " << i;
            }
        }
    }
}

// Impulse responses, band-passed through FFTW, decay at the set time by
// Schroeder's backward integration.
TEST(Reverb, DecayTimeMeasuresAsSet) {
    struct Case {
        unsigned algo;
        double decay_s, damping, low_hz, high_hz, expected_s;
    };
    // The low band spans an octave, 354 to 707 Hz, where damping does little. The 7760 to 8250 Hz
    // band sits around the 8000 Hz reference. There, damping 1 scales the decay by 1 − 0.85 =
    // 0.15, so 4 s reads 0.6 s and 6 s reads 0.9 s.
    const Case cases[] = {
        {kPlate, 1.0, 0, 354, 707, 1.0},    {kHall, 2.0, 0, 354, 707, 2.0},    {kRoom, 0.6, 0, 354, 707, 0.6},
        {kChamber, 1.2, 0, 354, 707, 1.2},  {kSpace, 3.0, 0, 354, 707, 3.0},   {kHall, 1.0, 0, 354, 707, 1.0},
        {kHall, 4.0, 1.0, 7760, 8250, 0.6}, {kSpace, 6.0, 1, 7760, 8250, 0.9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "algo " << c.algo << ", " << c.decay_s << " s, damping " << c.damping
                                          << ", " << c.low_hz << " to " << c.high_hz << " Hz");
        auto rig = settled_rig("reverb", {{"algo", c.algo},
                                          {"decay_s", c.decay_s},
                                          {"damping", c.damping},
                                          {"mod_depth", 0},
                                          {"early", 0},
                                          {"mix", 1},
                                          {"predelay_ms", 0},
                                          {"low_cut", 20}});
        // 1.6 times the decay, plus half a second, so the band-passed tail falls well past 60 dB
        // before the buffer ends.
        const std::size_t frames = static_cast<std::size_t>(1.6 * c.decay_s * kRate) + 24000;
        const StereoBuffer out = rig.run(StereoBuffer(testing::impulse(frames)), BlockSizes::fixed(512));
        const std::vector<double> part = band(out.left, c.low_hz, c.high_hz, kRate);
        // A 10% tolerance on the measured time.
        EXPECT_NEAR(schroeder_rt60(part, kRate), c.expected_s, 0.1 * c.expected_s);
    }
}

// Hall to room while the hall rings: the wet falls to nothing in about 15 ms,
// the network is cleared, and what follows is exactly a fresh room.
TEST(Reverb, SwitchingAlgorithmsCarriesNoTailOver) {
    // A long hall with no modulation, so the ring is strong and deterministic.
    const Changes hall = {{"algo", 2}, {"decay_s", 5}, {"mix", 1}, {"mod_depth", 0}};
    auto rig = settled_rig("reverb", hall);
    std::vector<float> burst = testing::white_noise(-6.0, 14400, 3);
    std::fill(burst.begin() + 9600, burst.end(), 0.0f);
    // 0.2 s of noise, then 0.1 s of silence in 240-frame blocks. The last block must still ring,
    // so the switch happens mid-tail.
    const StereoBuffer ringing = rig.run(StereoBuffer(burst), BlockSizes::fixed(240));
    EXPECT_GT(testing::rms(std::span(ringing.left).last(240)), 1e-3);

    // Room is requested while the hall rings. Per the switching rule, the hall fades down before
    // room takes over.
    rig.change_param("algo", 3);
    const StereoBuffer fading = rig.run(StereoBuffer(960), BlockSizes::fixed(240));
    EXPECT_EQ(rig.device().meters()->value(2), 3.0f);
    EXPECT_LT(testing::rms(std::span(fading.left).subspan(600, 100)),
              0.2 * testing::rms(std::span(fading.left).first(100)));
    // From frame 720, 15 ms after the switch, the output must be exactly zero, not just quiet.
    // This means the network was cleared, not left to decay.
    EXPECT_EQ(testing::peak(std::span(fading.left).subspan(720)), 0.0) << "cleared at the bottom of the fade";

    auto fresh = settled_rig("reverb", {{"algo", 3}, {"decay_s", 5}, {"mix", 1}, {"mod_depth", 0}});
    const StereoBuffer probe(testing::impulse(9600));
    // A further 960 silent frames go to the switched rig only, then both rigs get the same
    // impulse. Exact equality requires that no state from the hall, or from the extra silence,
    // reaches the output.
    rig.run(StereoBuffer(960), BlockSizes::fixed(240));
    const StereoBuffer after = rig.run(probe, BlockSizes::fixed(240));
    const StereoBuffer want = fresh.run(probe, BlockSizes::fixed(240));
    EXPECT_EQ(after.left, want.left);
    EXPECT_EQ(after.right, want.right);
}

// The algorithm in use, read from meter 2 after each block, for maps given
// straight to the device as the drum device does.
TEST(Reverb, AlgorithmChoiceRoundsClampsAndDefaultsToClassic) {
    struct Case {
        const char* what;
        Options options;
        float active;
    };
    // Values round to the nearest algorithm, 2.5 up to room and 4.49 down to chamber. Values above
    // 5 clamp to space. Negatives, NaN and a missing key all give classic.
    const Case cases[] = {
        {"2.5 rounds to room", {{"algo", 2.5}}, 3}, {"7 is held at space", {{"algo", 7}}, 5},
        {"-1 is classic", {{"algo", -1}}, 0},       {"no algo is classic", {{"mix", 1}}, 0},
        {"NaN is classic", {{"algo", kNan}}, 0},    {"4.49 is chamber", {{"algo", 4.49}}, 4},
    };
    std::vector<float> left(64), right(64);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReverbDevice reverb;
        reverb.prepare_reverb(48000.0f);
        // Algo 1 is set first, so "no algo is classic" shows a map without the key falls back to
        // classic rather than keeping plate.
        reverb.apply_reverb_options({{"algo", 1}});
        reverb.apply_reverb_options(c.options);
        // A zero-length block is enough to run the block step and publish meter 2 without touching
        // audio.
        reverb.process_reverb(std::span(left).first(0), std::span(right).first(0), {});
        EXPECT_EQ(reverb.meters()->value(2), c.active) << "before the first block a change is immediate";
    }

    ReverbDevice reverb;
    reverb.prepare_reverb(48000.0f);
    reverb.apply_reverb_options({{"algo", 4}});
    reverb.process_reverb(left, right, {});
    // After a block has run, a new algorithm does not take over within the next block, because the
    // old one fades down first.
    reverb.apply_reverb_options({{"algo", 1}});
    reverb.process_reverb(left, right, {});
    EXPECT_EQ(reverb.meters()->value(2), 4.0f) << "once running, a change first fades down";
    reverb.apply_reverb_options({{"algo", 3}});
    // Reset between the request and the next block skips the fade.
    reverb.reset_reverb();
    reverb.process_reverb(std::span(left).first(0), std::span(right).first(0), {});
    EXPECT_EQ(reverb.meters()->value(2), 3.0f) << "reset makes the requested algorithm active at once";
}

// With no modulation the network is time-invariant, so a longer pre-delay
// only shifts the tail.
TEST(Reverb, PreDelayShiftsTheTail) {
    struct Case {
        const char* what;
        Changes changes;
        double tempo;
        std::size_t shift;
    };
    // Expected shifts are one less than the pre-delay in samples, because the room reference with
    // predelay_ms 0 already delays by one sample. 100 ms is 4800 samples, giving 4799. Synced 1 at
    // 30 BPM asks for 2 s but is held at 73920.
    const Case cases[] = {
        {"1/16 at 120 BPM is 6000 samples", {{"predelay_sync", 0.25}, {"predelay_ms", 300}}, 120.0, 5999},
        {"a NaN tempo counts as 120 BPM", {{"predelay_sync", 0.25}}, kNan, 5999},
        {"100 ms", {{"predelay_ms", 100}}, 120.0, 4799},
        {"at most 0.7 of the line, 73920 samples", {{"predelay_ms", 5000}}, 120.0, 73919},
        {"synced at most as far", {{"predelay_sync", 1}}, 30.0, 73919},
    };
    // No modulation and no reflections, so the only pre-delay effect is the shift, and the tail
    // can be compared sample by sample.
    const Changes room = {{"algo", 3}, {"mod_depth", 0}, {"mix", 1}, {"predelay_ms", 0}, {"early", 0}};
    auto reference = settled_rig("reverb", room);
    constexpr std::size_t kResponse = 6000;
    const StereoBuffer base = reference.run(StereoBuffer(testing::impulse(kResponse)), BlockSizes::fixed(256));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto rig = settled_rig("reverb", room, c.tempo);
        Options options = rig.options();
        for (const auto& [name, value] : c.changes) options[name] = value;
        rig.apply_options(options);
        rig.reset();
        const StereoBuffer out = rig.run(StereoBuffer(testing::impulse(c.shift + kResponse)), BlockSizes::fixed(256));
        // Nothing may come out before the shifted impulse arrives.
        EXPECT_EQ(testing::peak(std::span(out.left).first(c.shift)), 0.0);
        double worst = 0.0;
        for (std::size_t i = 0; i < kResponse; ++i)
            worst = std::max({worst, std::fabs(double{out.left[c.shift + i]} - base.left[i]),
                              std::fabs(double{out.right[c.shift + i]} - base.right[i])});
        EXPECT_LT(worst, 1e-7);
    }
}

// Each reflection lands at its time (scaled by size) plus the pre-delay;
// the weaker crossed copy reads the same line at 1.07 times that.
TEST(Reverb, ReflectionsLandAtTheirTimesAfterThePreDelay) {
    for (double predelay_ms : {0.0, 25.0, 140.0}) {
        for (unsigned algo : {kHall, kRoom, kChamber, kSpace}) {
            SCOPED_TRACE(::testing::Message() << "algo " << algo << ", pre-delay " << predelay_ms << " ms");
            auto rig = settled_rig("reverb", {{"algo", algo},
                                              {"early", 1},
                                              {"mix", 1},
                                              {"mod_depth", 0},
                                              {"size", 0.3},
                                              {"low_cut", 20},
                                              {"predelay_ms", predelay_ms}});
            const ReverbAlgoRow& row = reverb_algo_row(algo);
            // The pre-delay never goes below one sample, matching the classic case. Reflections
            // are scaled by early_level, output_gain and a fixed 0.5.
            const double pd = std::max(predelay_ms * 48.0, 1.0), scale = row.early_level * row.output_gain * 0.5;
            // Reflection times scale by 0.8, which is 0.5 + size at size 0.3. Entry 7 is odd, so
            // the last arrival is its crossed copy at 1.07 times, plus 200 frames of margin.
            const std::size_t frames = static_cast<std::size_t>(1.07 * (row.early[7].time_ms * 0.8 * 48.0 + pd)) + 200;
            // Each reflection read between two samples, then the low cut.
            std::vector<double> want(frames, 0.0);
            for (std::size_t j = 0; j < 8; ++j) {
                const double direct = row.early[j].time_ms * 0.8 * 48.0 + pd;
                // Even entries land at their own time at full gain. Odd entries are the crossed
                // copy at 1.07 times the time and 0.6 of the gain.
                const double at = j % 2 == 0 ? direct : 1.07 * direct;
                const double amount = (j % 2 == 0 ? 1.0 : 0.6) * row.early[j].gain * scale;
                const std::size_t i = static_cast<std::size_t>(at);
                // A fractional position splits linearly between the two neighbouring samples. For
                // example, 1200.3 puts 0.7 of the amount at 1200 and 0.3 at 1201.
                want[i] += amount * (1.0 - (at - static_cast<double>(i)));
                want[i + 1] += amount * (at - static_cast<double>(i));
            }
            cookbook::Section low_cut(1, kRate, 20, 0.707, 0);
            for (double& v : want) v = low_cut.step(v);
            // The impulse goes into the left input only and the right is silent, so the left
            // output holds just the reflections described above.
            const StereoBuffer out =
                rig.run(StereoBuffer(testing::impulse(frames), testing::silence(frames)), BlockSizes::fixed(256));
            double worst = 0.0;
            for (std::size_t n = 0; n < frames; ++n) worst = std::max(worst, std::fabs(out.left[n] - want[n]));
            EXPECT_LT(worst, 5e-4) << "reading positions are single precision";
        }
    }
}

// early 0.5 passes reflections and tail at full gain, 0 only the tail and 1
// only the reflections, so the halves add up to the whole.
TEST(Reverb, EarlyBalancesReflectionsAgainstTheTail) {
    for (unsigned algo : {kPlate, kHall, kRoom, kChamber, kSpace}) {
        SCOPED_TRACE(::testing::Message() << "algo " << algo);
        const StereoBuffer probe(testing::impulse(24000));
        auto render = [&](double early) {
            auto rig = settled_rig("reverb", {{"algo", algo}, {"early", early}, {"mix", 1}, {"mod_depth", 0}});
            return rig.run(probe, BlockSizes::fixed(256));
        };
        // Each render uses a new rig, so the three outputs start from identical states and can be
        // summed sample by sample.
        const StereoBuffer both = render(0.5), tail = render(0.0), reflections = render(1.0);
        double worst = 0.0;
        for (std::size_t i = 0; i < probe.frames(); ++i)
            worst = std::max(worst, std::fabs(double{both.left[i]} - tail.left[i] - reflections.left[i]));
        EXPECT_LT(worst, 1e-5 * testing::peak(both.left));
        // Defaults act as a 20 ms pre-delay and a size factor of 1.1. The last arrival is the 1.07
        // crossed copy of entry 7. Plate has no reflections at all.
        const double last_reflection_s =
            algo == kPlate ? 0.0 : 0.02 + reverb_algo_row(algo).early[7].time_ms * 1.1e-3 * 1.07;
        const std::size_t quiet_from = static_cast<std::size_t>((last_reflection_s + 0.03) * kRate);
        // With early 1, output 30 ms past the last reflection must be silent. This shows that
        // early 1 removes the tail completely.
        EXPECT_LT(testing::peak(std::span(reflections.left).subspan(quiet_from)), 1e-6);
        if (algo == kPlate) {
            EXPECT_EQ(both.left, tail.left) << "the plate has no reflections";
        }
    }
}

TEST(Reverb, MixWidthAndHighCut) {
    const StereoBuffer input(testing::white_noise(-6.0, 9600, 5), testing::white_noise(-6.0, 9600, 6));
    auto render = [&](Changes changes) {
        auto rig = settled_rig("reverb", changes);
        return rig.run(input, BlockSizes::fixed(256));
    };
    // With mix 0 the output is the input bit for bit.
    const StereoBuffer dry = render({{"mix", 0}});
    EXPECT_EQ(dry.left, input.left);
    EXPECT_EQ(dry.right, input.right);

    // The result is linear in mix: twice the half mix equals dry plus wet to within 1e-5.
    const StereoBuffer wet = render({{"mix", 1}}), half = render({{"mix", 0.5}});
    double worst = 0.0;
    for (std::size_t i = 0; i < input.frames(); ++i)
        worst = std::max(worst, std::fabs(2.0 * half.left[i] - input.left[i] - wet.left[i]));
    EXPECT_LT(worst, 1e-5);

    // Width 0 makes the two wet channels identical, while the default width keeps them different.
    const StereoBuffer narrow = render({{"mix", 1}, {"width", 0}});
    EXPECT_EQ(narrow.left, narrow.right);
    EXPECT_NE(wet.left, wet.right);

    // The high cut is bypassed from 19990 Hz, and 19989 Hz is the highest value that still
    // filters.
    EXPECT_EQ(render({{"high_cut", 19990}}).left, render({{"high_cut", 20000}}).left) << "19990 Hz and up is off";
    EXPECT_NE(render({{"high_cut", 19989}}).left, render({{"high_cut", 20000}}).left);
}

// A square wave keeps a steady peak, so the duck's envelope sits at its level.
TEST(Reverb, DuckingHoldsTheWetDownWhileTheDrySignalPlays) {
    struct Case {
        double dbfs, reduction_db;
    };
    // Between −30 and −20 dBFS, 10 dB more input adds 6 dB of reduction. At −50 dBFS the wet is
    // not ducked at all.
    for (const Case& c : {Case{-20, 24}, Case{-30, 18}, Case{-50, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.dbfs << " dBFS");
        const StereoBuffer tone(square(testing::dbfs_to_amplitude(c.dbfs), 96000));
        auto ducked = settled_rig("reverb", {{"mix", 1}, {"duck", 1}});
        auto open = settled_rig("reverb", {{"mix", 1}});
        const StereoBuffer a = ducked.run(tone, BlockSizes::fixed(256)), b = open.run(tone, BlockSizes::fixed(256));
        // Meter 0 reads the duck reduction in dB after 2 s of steady tone.
        EXPECT_NEAR(ducked.device().meters()->value(0), c.reduction_db, 0.01);
        const double tail_a = testing::rms(std::span(a.left).last(24000)),
                     tail_b = testing::rms(std::span(b.left).last(24000));
        // The ducked tail over the last half second must sit exactly the metered amount below the
        // unducked tail.
        EXPECT_NEAR(testing::amplitude_db(tail_a / tail_b), -c.reduction_db, 0.01);
    }
}

TEST(Reverb, OscillatorsTurnAtTheModulationRate) {
    struct Case {
        unsigned algo;
        double rate_hz;
    };
    for (const Case& c : {Case{kHall, 0.6}, Case{kSpace, 3.7}, Case{kClassic, 2.0}}) {
        SCOPED_TRACE(::testing::Message() << "algo " << c.algo);
        auto rig = settled_rig("reverb", {{"algo", c.algo}, {"mod_rate", c.rate_hz}});
        // 48077 frames leave a 205-frame final block and end partway through a turn. At 0.6 Hz
        // this is about 0.601 turns.
        constexpr std::size_t kFrames = 48000 + 77;
        rig.run(StereoBuffer(testing::white_noise(-20.0, kFrames)), BlockSizes::fixed(256));
        // Classic does not turn its oscillators, so its phase stays where reset left it.
        const double turns = c.algo == kClassic ? 0.0 : kFrames * c.rate_hz / kRate;
        const double angle = 2 * std::numbers::pi * turns;
        // The angle is wrapped to (−π, π] and mapped so that angle 0 reads 0.5. At 0.601 turns
        // this gives about 0.101, and classic reads 0.5.
        const double want = std::atan2(std::sin(angle), std::cos(angle)) / (2 * std::numbers::pi) + 0.5;
        EXPECT_NEAR(rig.device().meters()->value(1), want, 1e-3);
    }
}

TEST(Reverb, DecayMeterReadsTheSetTimeOrTheClassicEstimate) {
    struct Case {
        Changes changes;
        double size, damping;  // for the classic estimate
        double decay_s;        // for the others
    };
    // Damping 3 is expected as 1 in the estimate, so the device clamps damping before estimating.
    // Space at 0.01 s reads the 0.05 s floor.
    const Case cases[] = {
        {{{"algo", 0}}, 0.6, 0.4, 0},
        {{{"algo", 0}, {"size", 1}, {"damping", 0}}, 1, 0, 0},
        {{{"algo", 0}, {"size", 0}, {"damping", 1}}, 0, 1, 0},
        {{{"algo", 0}, {"size", 0.3}, {"damping", 3}}, 0.3, 1, 0},
        {{{"algo", 2}, {"decay_s", 3.5}}, 0, 0, 3.5},
        {{{"algo", 5}, {"decay_s", 0.01}}, 0, 0, 0.05},
    };
    for (const Case& c : cases) {
        auto rig = settled_rig("reverb", c.changes);
        rig.run(StereoBuffer(256), BlockSizes::fixed(256));
        double want = c.decay_s;
        if (want == 0) {
            // These are PlainCombAllPass's feedback and damping, with the comb loop evaluated at
            // 500 Hz.
            const double f = c.size * 0.28 + 0.7, q = c.damping * 0.4, w = 2 * std::numbers::pi * 500 / kRate;
            // The loop gain is the feedback times the magnitude of the damping low-pass at 500 Hz,
            // held between 0.001 and 0.9995 so the logarithm stays finite and negative.
            const double g = std::clamp(f * (1 - q) / std::sqrt(1 - 2 * q * std::cos(w) + q * q), 0.001, 0.9995);
            // 1378 is the mean of the eight left comb tunings, so the loop length is 1378/44100 s.
            // With the defaults g ≈ 0.8676, which gives about 1.52 s.
            want = -3.0 * (1378.0 / 44100.0) / std::log10(g);
        }
        EXPECT_NEAR(rig.device().meters()->value(3), want, 1e-4 * want);
    }
}

// Reset returns every algorithm to the state of a freshly prepared device.
TEST(Reverb, ResetIsAFreshStart) {
    const StereoBuffer noise(testing::white_noise(-3.0, 24000, 8), testing::white_noise(-3.0, 24000, 9));
    const StereoBuffer probe(testing::impulse(12000));
    for (unsigned algo = 0; algo <= 5; ++algo) {
        SCOPED_TRACE(::testing::Message() << "algo " << algo);
        // The settings include a duck, a high cut and a partial mix, so their states are covered
        // by the reset as well.
        const Changes settings = {{"algo", algo}, {"mix", 0.7}, {"high_cut", 9000}, {"duck", 0.5}};
        auto used = settled_rig("reverb", settings);
        // Blocks of 333 frames end the noise at an uneven point. The post-reset probe must still
        // match a fresh rig exactly.
        used.run(noise, BlockSizes::fixed(333));
        used.reset();
        const StereoBuffer a = used.run(probe, BlockSizes::fixed(256));
        auto fresh = settled_rig("reverb", settings);
        const StereoBuffer b = fresh.run(probe, BlockSizes::fixed(256));
        EXPECT_EQ(a.left, b.left);
        EXPECT_EQ(a.right, b.right);
    }
}

TEST(Reverb, DrumBusUseByValueWithAPartialMap) {
    ReverbDevice reverb;
    reverb.prepare_reverb(48000.0f);
    // Reset comes before any options, and the map carries only three keys. The device must still
    // process on its own without a settled rig.
    reverb.reset_reverb();
    reverb.apply_reverb_options({{"mix", 1.0}, {"algo", 3}, {"size", 0.4}});
    std::vector<float> left = testing::impulse(4800), right = testing::impulse(4800);
    {
        // Counts only the processing calls in the 64-frame blocks. Prepare and options happen
        // before the counter starts.
        testing::RealtimeCounter counter;
        for (std::size_t at = 0; at < left.size(); at += 64)
            reverb.process_reverb(std::span(left).subspan(at, 64), std::span(right).subspan(at, 64), {});
        const testing::RealtimeCounts counts = counter.counts();
        EXPECT_EQ(counts.allocations + counts.frees + counts.locks, 0);
    }
    // The input sample 0 is an impulse, and the pre-delay is at least one sample, so fully wet
    // leaves exactly zero there.
    EXPECT_EQ(left[0], 0.0f) << "fully wet";
    EXPECT_GT(testing::peak(left), 0.01);
    EXPECT_EQ(reverb.meters()->value(2), 3.0f);
}

// One round of parameter changes, optionally followed by a reset after the round is rendered.
struct Step {
    std::vector<std::pair<const char*, double>> changes;
    bool reset = false;
};

// A device key, its starting settings for settled_rig, and the rounds to run on it.
struct RealtimeCase {
    const char* key;
    Changes settings;
    std::vector<Step> steps;
};

// Parameter changes as the framework applies them (the whole map again on the
// audio thread), every style, routing and algorithm, blocks of random
// lengths and resets: nothing on the audio thread allocates, frees or locks.
TEST(SpaceAndUtilityDevices, AudioThreadCallsNeitherAllocateNorLock) {
    // Five styles times two ping-pong states make ten rounds. Times grow with style, sync is set
    // only with ping-pong, and each ping-pong round ends with a reset.
    std::vector<Step> delay_steps;
    for (double style : {0, 1, 2, 3, 4})
        for (double ping_pong : {0, 1})
            delay_steps.push_back({{{"style", style},
                                    {"ping_pong", ping_pong},
                                    {"time_ms", 50 + 100 * style},
                                    {"sync", ping_pong * 0.75}},
                                   ping_pong == 1});
    const RealtimeCase cases[] = {
        {"delay", {{"saturation", 0.7}, {"wobble", 0.8}, {"duck", 0.6}, {"width", 1.6}}, delay_steps},
        {"reverb",
         {{"duck", 0.5}, {"high_cut", 8000}, {"predelay_sync", 0.25}},
         {{{{"algo", 5}, {"size", 1}}},
          {{{"algo", 0}}},
          {{{"algo", 1}, {"damping", 0}}},
          {{{"algo", 2}}, true},
          {{{"algo", 3}, {"size", 0.2}}},
          {{{"algo", 4}}, true},
          {{{"algo", 5}, {"mod_depth", 1}}}}},
        {"transient",
         {},
         {{{{"attack_db", -12}}}, {{{"attack_db", 0}, {"sustain_db", -9}}, true}, {{{"attack_db", 12}}}}},
        {"imager",
         {{"mono_below", 120}},
         {{{{"width", 0}}}, {{{"width", 1}, {"mono_below", 0}}, true}, {{{"width", 2}, {"mono_below", 400}}}}},
        {"amp", {}, {{{{"model", 0}}}, {{{"model", 1}, {"cab", 0}}, true}, {{{"model", 2}, {"treble", 8}}}}},
    };
    const StereoBuffer input(testing::white_noise(-10.0, 4800, 1), testing::white_noise(-10.0, 4800, 2));
    for (const RealtimeCase& c : cases) {
        SCOPED_TRACE(c.key);
        auto rig = settled_rig(c.key, c.settings);
        std::uint64_t seed = 1;
        for (const Step& step : c.steps) {
            for (const auto& [name, value] : step.changes) rig.change_param(name, value);
            // Each round draws block lengths from 1 to 1024 with its own seed, so the rounds cut
            // the same input differently.
            rig.run(input, BlockSizes::random(1, 1024, seed++));
            // The reset comes after the render, so the next round's changes land on a freshly
            // reset device.
            if (step.reset) rig.reset();
        }
        EXPECT_TRUE(rig.counts().clean()) << rig.counts().describe();
    }
}

// Before prepare (the delay and the reverb have no lines yet) a block passes
// untouched and no meter value is written.
TEST(SpaceAndUtilityDevices, UnpreparedLeaveAudioAndMetersAlone) {
    for (const char* key : {"delay", "reverb", "imager", "transient", "amp"}) {
        SCOPED_TRACE(key);
        auto device = create_device(key);
        ASSERT_NE(device, nullptr);
        Options options = default_options(key);
        // Mix, width and gain are moved off their defaults so that an unchanged block means the
        // device did not process, not that its settings made it transparent.
        for (const char* name : {"width", "mix", "attack_db", "gain_db"})
            if (options.contains(name)) options[name] = 0.5;
        device->apply_options(options);
        // 42 is written to every meter first, so any write during the unprepared block shows up as
        // a changed value.
        for (std::size_t i = 0; i < 4; ++i) device->meters()->set_value(i, 42.0f);
        std::vector<float> left = testing::white_noise(-6.0, 512, 1), right = testing::white_noise(-6.0, 512, 2);
        const std::vector<float> want_left = left, want_right = right;
        device->process(left, right, {});
        EXPECT_EQ(left, want_left);
        EXPECT_EQ(right, want_right);
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(device->meters()->value(i), 42.0f);
    }
}

}  // namespace
}  // namespace korvane::dsp
