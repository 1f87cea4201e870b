/*
 * Checks the imager through a device rig in fixed blocks: exact pass-through at width 1, mid/side
 * arithmetic against double precision, the bass-mono magnitude against a fourth-order analytic
 * response, and meters against means recomputed in double. A final test confirms empty blocks keep
 * the means while zeroing peaks, and reset clears the means.
 */
#include "engine/dsp/utility/imager_device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "engine/device/device_meters.h"
#include "engine/device/device_options.h"
#include "engine/dsp/dynamics/dynamics_test_support.h"
#include "engine/testing/measure.h"
#include "engine/testing/signals.h"

namespace korvane::dsp {
namespace {

using testing::BlockSizes;
using testing::StereoBuffer;
using namespace test;

// Matches the 48 kHz that every rig here is built at.
constexpr double kRate = 48000.0;

// Runs in 256-frame blocks; when keep is given the rig is moved into it so its meters can be read
// afterwards.
StereoBuffer imaged(const Options& options, const StereoBuffer& input, testing::DeviceRig* keep = nullptr) {
    auto rig = rig_for("imager", 48000.0f, options);
    StereoBuffer out = rig.run(input, BlockSizes::fixed(256));
    if (keep != nullptr) *keep = std::move(rig);
    return out;
}

// A loud left against a very quiet right: the mid/side round trip would
// round the right away; width 1 must not.
TEST(Imager, WidthOneIsTheInputBitForBit) {
    // Different seeds keep the channels unrelated; the -70 dB right is what a mid/side round trip
    // would lose.
    const StereoBuffer input(testing::white_noise(-1.0, 9600, 1), testing::white_noise(-70.0, 9600, 2));
    const StereoBuffer same = imaged(defaults_with("imager", {}), input);
    EXPECT_EQ(same.left, input.left);
    EXPECT_EQ(same.right, input.right);
    const StereoBuffer louder = imaged(defaults_with("imager", {{"output_db", 6}}), input);
    // The comparison below is exact, so it holds only while db_to_gain returns this same float for
    // 6 dB.
    const float gain = std::pow(10.0f, 6.0f / 20.0f);
    for (std::size_t i = 0; i < input.frames(); ++i) {
        ASSERT_EQ(louder.left[i], input.left[i] * gain);
        ASSERT_EQ(louder.right[i], input.right[i] * gain);
    }
}

TEST(Imager, WidthScalesTheSideAndTheTrimBoth) {
    struct Case {
        double width, output_db;
    };
    const StereoBuffer input(testing::white_noise(-6.0, 4800, 3), testing::white_noise(-12.0, 4800, 4));
    // Width -1 swaps the channels (left becomes mid - side = r); 3.5 and the trims test well
    // outside the unit range.
    for (const Case& c : {Case{0, 0}, Case{0.5, 0}, Case{2, -6}, Case{1.5, 3}, Case{-1, 0}, Case{3.5, -12}}) {
        SCOPED_TRACE(::testing::Message() << "width " << c.width << ", " << c.output_db << " dB");
        const StereoBuffer out =
            imaged(defaults_with("imager", {{"width", c.width}, {"output_db", c.output_db}}), input);
        const double g = std::pow(10.0, c.output_db / 20.0);
        double worst = 0.0;
        for (std::size_t i = 0; i < input.frames(); ++i) {
            // Reference mid and side in double; the 1e-6 bound absorbs the device's float
            // rounding.
            const double mid = (input.left[i] + double{input.right[i]}) / 2,
                         side = (input.left[i] - double{input.right[i]}) / 2;
            worst = std::max({worst, std::fabs(out.left[i] - (mid + c.width * side) * g),
                              std::fabs(out.right[i] - (mid - c.width * side) * g)});
        }
        EXPECT_LT(worst, 1e-6);
        // With width 0 the side is zero, so mid + side and mid - side are the same float.
        if (c.width == 0) {
            EXPECT_EQ(out.left, out.right);
        }
    }
}

// Bass mono: two cookbook high-passes at the cutoff on the side, a 4th-order
// Linkwitz-Riley high-pass |H| = W^4 / ((1 - W^2)^2 + (W / Q)^2) with the
// bilinear frequency W = tan(pi f / fs) / tan(pi fc / fs); the mid untouched.
TEST(Imager, BassMonoHighPassesOnlyTheSide) {
    constexpr std::size_t kFrames = 32768;
    const std::vector<float> pulse = testing::impulse(kFrames);
    // Left +1 and right -1 give mid 0 and side (1 - (-1)) / 2 = 1, a pure side impulse.
    std::vector<float> negative = pulse;
    negative[0] = -1.0f;
    // Single-precision design puts a 20 Hz section at 48 kHz off by a few
    // hundredths of a dB near its cutoff and more far below it.
    struct Cutoff {
        double hz, lowest_ratio, tolerance_db;
    };
    // At 20 Hz the half-cutoff point is skipped and the tolerance widened, matching the
    // single-precision note above.
    for (const Cutoff cutoff : {Cutoff{20, 1, 0.1}, Cutoff{100, 0.5, 0.02}, Cutoff{400, 0.5, 0.02}}) {
        const double fc = cutoff.hz;
        SCOPED_TRACE(::testing::Message() << fc << " Hz");
        const Options options = defaults_with("imager", {{"mono_below", fc}});
        const StereoBuffer side = imaged(options, StereoBuffer(pulse, negative));
        std::vector<float> side_out(kFrames);
        // Mid is zero and width 1, so (L - R) / 2 recovers the filtered side alone.
        for (std::size_t i = 0; i < kFrames; ++i) side_out[i] = (side.left[i] - side.right[i]) / 2;
        const auto response = testing::FrequencyResponse::measure(pulse, side_out, kRate);
        for (double ratio : {0.5, 1.0, 2.0, 4.0, 16.0}) {
            if (ratio < cutoff.lowest_ratio) continue;
            const double f = fc * ratio, q = 0.707;
            const double w = std::tan(std::numbers::pi * f / kRate) / std::tan(std::numbers::pi * fc / kRate);
            // lr is the single section's squared magnitude, which is the cascade's magnitude; at f
            // = fc, W = 1 gives lr = Q^2 = 0.4998, about -6.02 dB.
            const double lr = std::pow(w, 4) / (std::pow(1 - w * w, 2) + std::pow(w / q, 2));
            EXPECT_NEAR(response.magnitude_db(f), 20 * std::log10(lr), cutoff.tolerance_db) << f << " Hz";
        }
        // Identical channels are pure mid with a zero side, so the high-pass adds nothing and the
        // output equals the pulse exactly.
        const StereoBuffer mid = imaged(options, StereoBuffer(pulse));
        EXPECT_EQ(mid.left, pulse);
        EXPECT_EQ(mid.right, pulse);
    }
    // 19.9 Hz is under the 20 Hz floor, so the filter is off; width 0.999 avoids the pass-through
    // path, making left[0] = 0 + 0.999 x 1 with no ringing after it.
    const StereoBuffer off =
        imaged(defaults_with("imager", {{"mono_below", 19.9}, {"width", 0.999}}), StereoBuffer(pulse, negative));
    EXPECT_NEAR(off.left[0], 0.999, 1e-6) << "below 20 Hz the side is unfiltered";
    EXPECT_EQ(testing::peak(std::span(off.left).subspan(1)), 0.0);
}

struct MeterCase {
    const char* what;
    StereoBuffer input;
    double width;
    double correlation, tolerance;
};

// The side-to-mid ratio of the 150 ms means, computed in double.
double side_to_mid_db(const StereoBuffer& input, double width) {
    const double z = 1.0 - std::exp(-1.0 / (0.15 * kRate));
    double mm = 0.0, ss = 0.0;
    for (std::size_t i = 0; i < input.frames(); ++i) {
        const double mid = (input.left[i] + double{input.right[i]}) / 2;
        const double side = (input.left[i] - double{input.right[i]}) / 2 * width;
        mm += (mid * mid - mm) * z;
        ss += (side * side - ss) * z;
    }
    return mm > 1e-12 ? 10.0 * std::log10(std::max(ss, 1e-12) / mm) : -120.0;
}

// Correlation of the output and the side-to-mid ratio over 150 ms means, the
// call's peaks and both scope rings.
TEST(Imager, MetersReadCorrelationRatioPeaksAndScopes) {
    // One second of signal, almost seven of the 150 ms time constants, so the means have settled.
    const std::vector<float> noise = testing::white_noise(-6.0, 48000, 5), other = testing::white_noise(-6.0, 48000, 6);
    std::vector<float> inverted = noise, half = noise;
    for (float& v : inverted) v = -v;
    for (float& v : half) v *= 0.5f;
    // Made wider at width 2 on unrelated equal-power channels: L = m + 2s and R = m - 2s with
    // equal variances v give mean(LR) = -3v over 5v, so -0.6.
    const MeterCase cases[] = {
        {"identical channels", StereoBuffer(noise), 1, 1, 1e-6},
        {"inverted channels", StereoBuffer(noise, inverted), 1, -1, 1e-6},
        {"independent channels", StereoBuffer(noise, other), 1, 0, 0.05},
        {"right at half the left", StereoBuffer(noise, half), 1, 1, 1e-6},
        {"independent made mono", StereoBuffer(noise, other), 0, 1, 1e-6},
        {"independent made wider", StereoBuffer(noise, other), 2, -0.6, 0.05},
        {"silence", StereoBuffer(48000), 1, 0, 0},
    };
    for (const MeterCase& c : cases) {
        SCOPED_TRACE(c.what);
        // 480-frame blocks, so the peak meters describe the last 480 output samples.
        testing::DeviceRig rig = rig_for("imager", 48000.0f, defaults_with("imager", {{"width", c.width}}));
        const StereoBuffer out = rig.run(c.input, BlockSizes::fixed(480));
        const DeviceMeters& m = *rig.device().meters();
        EXPECT_NEAR(m.value(0), c.correlation, c.tolerance);
        EXPECT_NEAR(m.value(1), side_to_mid_db(c.input, c.width), 0.01);
        EXPECT_EQ(m.value(2), testing::peak(std::span(out.left).last(480)));
        EXPECT_EQ(m.value(3), testing::peak(std::span(out.right).last(480)));
        EXPECT_EQ(m.scope(0).newest(), out.left.back());
        EXPECT_EQ(m.scope(1).newest(), out.right.back());
        // The scope advances one position per frame written.
        EXPECT_EQ(m.scope(0).position(), c.input.frames());
    }
    // Checks the reference itself: mid 0.75 and side 0.25 on every sample give 20 log10(1/3)
    // exactly.
    EXPECT_NEAR(side_to_mid_db(StereoBuffer(noise, half), 1), 20 * std::log10(0.25 / 0.75), 1e-9);
}

TEST(Imager, EmptyBlocksKeepTheMeansAndResetClearsThem) {
    testing::DeviceRig rig = rig_for("imager", 48000.0f, defaults_with("imager", {}));
    const std::vector<float> noise = testing::white_noise(-6.0, 24000, 7);
    // The reversed copy makes the right channel roughly independent of the left.
    rig.run(StereoBuffer(noise, std::vector<float>(noise.rbegin(), noise.rend())), BlockSizes::fixed(256));
    const DeviceMeters& m = *rig.device().meters();
    const float correlation = m.value(0), ratio = m.value(1);
    std::vector<float> none;
    // An empty block moves no mean but still resets both peaks to 0.
    rig.process_block(none, none);
    EXPECT_EQ(m.value(0), correlation);
    EXPECT_EQ(m.value(1), ratio);
    EXPECT_EQ(m.value(2), 0.0f);
    EXPECT_EQ(m.value(3), 0.0f);
    // After reset every mean is zero, so correlation falls to 0 and the ratio to -120 dB.
    rig.reset();
    rig.process_block(none, none);
    EXPECT_EQ(m.value(0), 0.0f);
    EXPECT_EQ(m.value(1), -120.0f);
}

}  // namespace
}  // namespace korvane::dsp
