/*
 * Checks the bus compressor against closed-form and naive reference results: the static knee curve
 * with makeup and mix, the two-envelope release, the key high-pass magnitude, when the key filter
 * is redesigned, when an external key is used, and use by value with a partial option map. Devices
 * are driven either through a settled rig or by calling the *_buscomp operations directly. Most
 * results are read back from meter values and level histories.
 */
#include "engine/dsp/dynamics/buscomp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "engine/device/create_device.h"
#include "engine/device/device_meters.h"
#include "engine/dsp/dynamics/dynamics_test_support.h"
#include "engine/testing/measure.h"
#include "engine/testing/signals.h"

namespace korvane::dsp {
namespace {

using testing::BlockSizes;
using testing::StereoBuffer;
using namespace test;

// The fixed 3 dB knee: nothing at 1.5 dB below the threshold, the full slope
// from 1.5 dB above it.
double bus_reduction(double over, double ratio) { return knee_reduction(over, 1.0 - 1.0 / ratio, 3.0); }

// After 9600 frames at a steady level the envelope has settled, so meter 0 must equal the static
// curve. For example, threshold -10, ratio 4, level -8.5 is 1.5 dB over, the top of the knee,
// giving 1.5 * 0.75 = 1.125 dB.
TEST(BusCompressor, StaticCurveHasAFixedThreeDecibelKnee) {
    struct Case {
        double threshold, ratio, level, makeup, mix;
    };
    const Case cases[] = {
        {-10, 4, -11.5, 0, 1}, {-10, 4, -8.5, 0, 1}, {-10, 4, -10, 0, 1}, {-10, 4, -30, 0, 1},
        {-20, 2, -6, 0, 1},    {-20, 10, -6, 0, 1},  {-40, 10, 0, 6, 1},  {-40, 10, 0, 6, 0.5},
        {0, 4, -1, 0, 1},      {-20, 3, -6, -6, 1},  {-20, 7, -6, 18, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "threshold " << c.threshold << " ratio " << c.ratio << " level " << c.level
                                          << " makeup " << c.makeup << " mix " << c.mix);
        auto rig = settled_rig("buscomp", 48000.0f,
                               defaults_with("buscomp", {{"threshold_db", c.threshold},
                                                         {"ratio", c.ratio},
                                                         {"makeup_db", c.makeup},
                                                         {"mix", c.mix},
                                                         {"attack_ms", 0.1}}));
        const double amplitude = from_db(c.level);
        // The attack of 0.1 ms settles long before the last sample, which is the one compared.
        const StereoBuffer out = rig.run(StereoBuffer(square(amplitude, 9600)), BlockSizes::fixed(256));
        // Ratios between the steps take the nearest: 3 is 4, 7 is 10.
        const double ratio = c.ratio == 3 ? 4 : c.ratio == 7 ? 10 : c.ratio;
        const double gr = bus_reduction(c.level - c.threshold, ratio);
        EXPECT_NEAR(rig.device().meters()->value(0), gr, 1e-3 + 1e-5 * gr);
        // Follows the device's mix law. For threshold -40, ratio 10, level 0, makeup 6, mix 0.5:
        // the reduction is 36 dB and the gain is 0.5 * 10^(-30/20) + 0.5 ≈ 0.516.
        const double gain = c.mix * from_db(c.makeup - gr) + (1.0 - c.mix);
        EXPECT_NEAR(out.left.back() / square(amplitude, 9600).back(), gain, 2e-5 * gain);
        EXPECT_NEAR(out.right.back() / square(amplitude, 9600).back(), gain, 2e-5 * gain);
    }
}

// Both envelopes stepped naively in double.
struct BusReference {
    // Sample rate the reference uses to derive its one-pole coefficients.
    float rate;
    // The reference's own settings; they must equal what the device's options give it, or every
    // check drifts.
    double threshold, ratio, attack_s, release_s;
    bool auto_release = true;
    double fast = 0, slow = 0;

    double applied() const { return auto_release ? std::max(fast, slow) : fast; }
    // Mirrors the device's carry-over: the reduction in force becomes the fast envelope before the
    // stepped release takes over.
    void switch_auto_off() {
        fast = std::max(fast, slow);
        auto_release = false;
    }
    void run(std::span<const float> x) {
        for (const float v : x) {
            const double level = std::fabs(v);
            // The floor of 1e-9 keeps log10 finite on silent samples.
            const double gr = bus_reduction(20.0 * std::log10(std::max(level, 1e-9)) - threshold, ratio);
            const double release = auto_release ? f32_one_pole(0.1, rate) : f32_one_pole(release_s, rate);
            // The attack coefficient applies while the reduction rises, and the release
            // coefficient while it falls, as in the device.
            fast = gr + (fast - gr) * (gr > fast ? f32_one_pole(attack_s, rate) : release);
            // Mirrors the device's flush to exactly 0.
            if (fast < 1e-6) fast = 0;
            if (auto_release)
                slow = gr + (slow - gr) * (gr > slow ? f32_one_pole(0.4, rate) : f32_one_pole(1.2, rate));
            else
                slow = std::min(fast, slow);
            if (slow < 1e-6) slow = 0;
        }
    }
};

// The automatic release recovers fast after a hit and holds the reduction
// with its slow envelope after a long passage; switching it off during the
// tail carries the reduction in force over into the stepped release.
TEST(BusCompressor, ReleaseAfterAPassageAndAHitMatchesANaiveRecomputation) {
    const float rate = 48000.0f;
    const std::size_t block = 480;
    struct Case {
        const char* what;
        double loud_seconds;
        std::size_t switch_off_after;  // frames after the passage, or 0
    };
    const Case cases[] = {
        {"a hit", 0.02, 0},
        {"a sustained passage", 2.0, 0},
        {"a sustained passage, automatic release switched off in its tail", 2.0, 7200},
    };
    std::vector<double> at_600ms;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Options options = defaults_with("buscomp", {{"threshold_db", -20}, {"release_s", 1.2}});
        auto rig = settled_rig("buscomp", rate, options);
        BusReference ref{rate, -20, 4, 0.01, 1.2};
        const auto loud = static_cast<std::size_t>(c.loud_seconds * rate);
        const std::vector<float> x = passage(from_db(-6), loud, loud + static_cast<std::size_t>(2.5 * rate));
        const DeviceMeters& meters = *rig.device().meters();
        // At 48 kHz these are 50 ms, 200 ms, 600 ms and 2 s after the loud part.
        const std::size_t checks[] = {loud + 2400, loud + 9600, loud + 28800, loud + 96000};
        const auto switch_off = [&](std::size_t at) {
            // Fires once, 7200 frames (150 ms) after the passage, and only in the case that asks
            // for it.
            if (c.switch_off_after == 0 || at != loud + c.switch_off_after) return;
            Options off = options;
            off["auto_release"] = 0;
            rig.apply_options(off);
            ref.switch_auto_off();
        };
        const auto check = [&](std::size_t k) {
            SCOPED_TRACE(::testing::Message() << checks[k] - loud << " frames after");
            EXPECT_NEAR(meters.value(0), ref.applied(), 2e-3 + 1e-3 * ref.applied());
            // Meter 2 shows the slow envelope only while automatic release is on; otherwise it
            // reads 0.
            EXPECT_NEAR(meters.value(2), ref.auto_release ? ref.slow : 0.0, 2e-3 + 1e-3 * ref.slow);
            // Index 2 is the 600 ms check, collected for the comparison across cases below.
            if (k == 2) at_600ms.push_back(ref.applied());
        };
        play_beside(rig, ref, x, block, checks, switch_off, check);
    }
    ASSERT_EQ(at_600ms.size(), 3u);
    // 10.5 dB in force during the passage. Without the carry-over the stepped
    // release would start from the fast envelope's 2.3 dB and leave 1.6 dB.
    EXPECT_LT(at_600ms[0], 0.5);
    // Both long passages still hold over 5.5 dB, whether the slow envelope keeps it or the
    // carry-over hands it to the stepped release.
    EXPECT_GT(at_600ms[1], 5.5);
    EXPECT_GT(at_600ms[2], 5.5);
}

// Key-filter magnitude read from the reduction a filtered key causes.
TEST(BusCompressor, KeyHighPassCutsTheDetectorByTheCookbookMagnitude) {
    struct Case {
        double cutoff, tone;
    };
    for (const Case c : {Case{150, 60}, Case{150, 1000}, Case{500, 200}, Case{20, 40}}) {
        SCOPED_TRACE(::testing::Message() << "cut-off " << c.cutoff << " Hz, key tone " << c.tone << " Hz");
        const float rate = 48000.0f;
        auto rig = settled_rig("buscomp", rate,
                               defaults_with("buscomp", {{"threshold_db", -40},
                                                         {"ratio", 10},
                                                         {"attack_ms", 0.1},
                                                         {"release_s", 1.2},
                                                         {"auto_release", 0},
                                                         {"sc_hpf_hz", c.cutoff}}));
        const auto frames = static_cast<std::size_t>(rate);
        const StereoBuffer key(testing::sine(c.tone, -6, rate, frames));
        // The program is far below the -40 dB threshold, so only the key drives the reduction.
        const StereoBuffer quiet(square(from_db(-70), frames));
        rig.run(quiet, BlockSizes::fixed(256), {}, &key);
        // Off at 20 Hz: the detector hears the key itself.
        const double heard = c.cutoff > 20.5 ? std::abs(cookbook_pass(true, rate, c.cutoff, 0.707, c.tone)) : 1.0;
        // Adding 40 measures the overshoot against the -40 dB threshold. For a 20 Hz cut-off and
        // 40 Hz tone: about 34 dB over, times 0.9, gives about 30.6 dB.
        const double expected = bus_reduction(to_db(from_db(-6) * heard) + 40.0, 10);
        // The envelope sags a little between the key's peaks: take the
        // largest of the last history points.
        const DeviceMeters& meters = *rig.device().meters();
        float largest = 0.0f;
        // History 2 records the applied reduction for each sample.
        for (std::uint64_t back = 0; back < 10; ++back) largest = std::max(largest, meters.level(2).newest(back));
        EXPECT_NEAR(largest, expected, 0.03);
        // Meter 1 confirms the external key was in use.
        EXPECT_EQ(meters.value(1), 1.0f);
    }
}

TEST(BusCompressor, KeyFilterIsRedesignedOnlyOnARealChangeAndAfterPrepare) {
    const StereoBuffer noise(testing::white_noise(-3, 12000, 5), testing::white_noise(-3, 12000, 6));
    const auto play = [&](testing::DeviceRig& rig) { return rig.run(noise, BlockSizes::fixed(256)).left; };
    const auto with_key = [](double hz) {
        return defaults_with("buscomp", {{"sc_hpf_hz", hz}, {"threshold_db", -30}, {"attack_ms", 0.1}});
    };
    auto steady = settled_rig("buscomp", 48000.0f, with_key(100));
    const std::vector<float> reference = play(steady);
    struct Case {
        double moved_to;
        bool redesigned;
    };
    // Moves of 0.0005 Hz fall within the 0.001 Hz tolerance and give identical output. A 0.01 Hz
    // move and switching off at 20 Hz must both change it.
    for (const Case c : {Case{100.0005, false}, Case{99.9995, false}, Case{100.01, true}, Case{20.0, true}}) {
        SCOPED_TRACE(c.moved_to);
        auto rig = settled_rig("buscomp", 48000.0f, with_key(100));
        rig.apply_options(with_key(c.moved_to));
        EXPECT_EQ(play(rig) != reference, c.redesigned);
    }
    // A new rate redesigns at the same frequency.
    auto moved = settled_rig("buscomp", 48000.0f, with_key(100));
    // Output matches a fresh rig at 96 kHz only if the filter is designed again for the new rate.
    moved.prepare(96000.0f);
    auto fresh = settled_rig("buscomp", 96000.0f, with_key(100));
    EXPECT_EQ(play(moved), play(fresh));
}

TEST(BusCompressor, KeyIsUsedOnlyWhenBothSlicesCoverTheBlock) {
    struct Case {
        std::size_t left, right;
        bool in_use;
    };
    const std::vector<float> quiet = square(from_db(-60), 400);
    const std::vector<float> loud = square(from_db(-3), 500);
    // The key is used only when both slices are at least as long as the 400-frame block; a longer
    // slice is allowed, a shorter one on either side is not.
    for (const Case c : {Case{0, 0, false}, Case{400, 400, true}, Case{500, 400, true}, Case{399, 400, false},
                         Case{400, 399, false}}) {
        SCOPED_TRACE(::testing::Message() << "key slices " << c.left << " and " << c.right);
        BusCompressorDevice bus;
        bus.prepare_buscomp(48000.0f);
        bus.apply_buscomp_options(defaults_with("buscomp", {{"threshold_db", -30}, {"attack_ms", 0.1}}));
        std::vector<float> l = quiet, r = quiet;
        ProcessContext context;
        context.sidechain_left = std::span(loud.data(), c.left);
        context.sidechain_right = std::span(loud.data(), c.right);
        bus.process_buscomp(l, r, context);
        const DeviceMeters& meters = *bus.meters();
        EXPECT_EQ(meters.value(1), c.in_use ? 1.0f : 0.0f);
        // The -3 dB key sits 27 dB over the -30 threshold, and even the smallest ratio step (slope
        // 0.5) gives 13.5 dB. The -60 dB program alone stays below the threshold.
        EXPECT_EQ(meters.value(0) > 10.0f, c.in_use);
        // 400 samples make one history point at 48 kHz.
        EXPECT_FLOAT_EQ(meters.level(3).newest(), c.in_use ? static_cast<float>(from_db(-3)) : 0.0f);
        EXPECT_FLOAT_EQ(meters.level(0).newest(), static_cast<float>(from_db(-60)));
        // History 2 ends with the reduction that meter 0 reports at block end.
        EXPECT_NEAR(meters.level(2).newest(), meters.value(0), 1e-4);
    }
}

// Another device holds one by value and sets only the seven names it
// cares about; the rest read as their defaults, NaN as absent.
TEST(BusCompressor, WorksByValueWithAPartialMap) {
    // Seven names only; release_s and everything else must fall back to the catalogue defaults.
    const Options partial = {{"attack_ms", 0.3}, {"threshold_db", -24}, {"ratio", 10},     {"auto_release", 0},
                             {"makeup_db", 4.5}, {"mix", 0.8},          {"sc_hpf_hz", 120}};
    Options full = default_options("buscomp");
    for (const auto& [name, value] : partial) full[name] = value;
    Options with_nan = partial;
    // A NaN release must read as absent, so this map must play like the partial one.
    with_nan["release_s"] = std::numeric_limits<double>::quiet_NaN();

    const StereoBuffer drums(testing::white_noise(0, 24000, 8), testing::white_noise(-2, 24000, 9));
    const StereoBuffer key(testing::sine(70, 0, 48000, 24000), testing::sine(90, -3, 48000, 24000));
    struct Holder {
        BusCompressorDevice bus;
    };
    std::vector<std::vector<float>> outputs;
    for (const Options& o : {partial, with_nan}) {
        auto holder = std::make_unique<Holder>();
        holder->bus.prepare_buscomp(48000.0f);
        holder->bus.apply_buscomp_options(o);
        StereoBuffer out = drums;
        // Block and key slices are both 300 frames, so the key is in use in every block.
        for (std::size_t at = 0; at < out.frames(); at += 300) {
            ProcessContext context;
            context.sidechain_left = std::span(key.left).subspan(at, 300);
            context.sidechain_right = std::span(key.right).subspan(at, 300);
            holder->bus.process_buscomp(std::span(out.left).subspan(at, 300), std::span(out.right).subspan(at, 300),
                                        context);
        }
        outputs.push_back(out.left);
    }
    auto rig = settled_rig("buscomp", 48000.0f, full);
    const std::vector<float> device = rig.run(drums, BlockSizes::fixed(300), {}, &key).left;
    // Bit-identical to a device given the full default map, for both partial maps.
    EXPECT_EQ(outputs[0], device);
    EXPECT_EQ(outputs[1], device);
    // Guards against the match holding only because nothing was compressed.
    EXPECT_NE(device, drums.left);
}

}  // namespace
}  // namespace korvane::dsp
