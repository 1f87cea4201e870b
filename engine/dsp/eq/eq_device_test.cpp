/*
 * Tests EqDevice from the outside: a rig is activated from named options, fed noise, impulses or
 * sines in several block-size patterns, and its output is compared with design-level prototype
 * curves, with the reference auto gain, or with exact sample equality. set_band writes one band's
 * "b<n>_" rows and switches it on, with bands counted from 1. Covered are passthrough, placement,
 * dynamics, scale, solo and leaving it, type-change fades, auto gain, floors for frequency and Q,
 * and independence from block cuts.
 */
#include "engine/dsp/eq/eq_device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/device/device_meters.h"
#include "engine/dsp/color/colour_test_support.h"
#include "engine/dsp/dynamics/dynamics_test_support.h"
#include "engine/dsp/eq/eq_test_support.h"
#include "engine/testing/measure.h"
#include "engine/testing/signals.h"

namespace korvane::dsp {
namespace {

using namespace eq_test;
using test::activated_rig;
using test::defaults_with;
using testing::BlockSizes;
using testing::StereoBuffer;

// 1/sqrt(2), the Q for a plain Butterworth cut.
constexpr double kButterworthQ = 0.7071067811865476;

// Band n's settings by name ("freq", "type", ...), switched on.
void set_band(Options& o, int n, std::initializer_list<std::pair<const char*, double>> settings) {
    // Band 3's "freq" becomes the row "b3_freq".
    const std::string prefix = "b" + std::to_string(n) + "_";
    o[prefix + "on"] = 1;
    for (const auto& [name, value] : settings) o[prefix + name] = value;
}

StereoBuffer noise(std::size_t frames, std::uint64_t seed = 1) {
    // The two channels get different seeds, so they are independent noises.
    return {testing::white_noise(-6, frames, seed), testing::white_noise(-6, frames, seed + 1)};
}

TEST(EqDevice, OffAndBypassedBandsPassTheInput) {
    struct Case {
        const char* what;
        Options options;
        double gain_db;
    };
    Options bypassed = default_options("eq");
    set_band(bypassed, 1, {{"gain", 12}, {"bypass", 1}});
    Options flat_bell = default_options("eq");
    set_band(flat_bell, 5, {{"gain", 0}, {"q", 3}});
    Options trimmed = defaults_with("eq", {{"output_db", -6}});
    const Case cases[] = {
        {"every band off", default_options("eq"), 0},
        {"a bypassed band", bypassed, 0},
        {"a bell of 0 dB", flat_bell, 0},
        {"the output trim alone", trimmed, -6},
    };
    const StereoBuffer in = noise(9000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto rig = activated_rig("eq", 48000, c.options);
        // The block sizes 15, 16 and 17 sit around the 16-sample chunk, and 1 and 1024 are the
        // extremes.
        const StereoBuffer out = rig.run(in, BlockSizes::cycle({1, 15, 16, 17, 256, 1024}));
        const double gain = std::pow(10.0, c.gain_db / 20.0);
        for (std::size_t i = 0; i < in.frames(); ++i) {
            // The output must match bit for bit. Bands at mix 0 add exactly nothing, and a snapped
            // output gain multiplies in double before the float cast, just as the expected value
            // is computed here.
            ASSERT_EQ(out.left[i], static_cast<float>(in.left[i] * gain)) << i;
            ASSERT_EQ(out.right[i], static_cast<float>(in.right[i] * gain)) << i;
        }
    }
}

// The response of what one channel (or the mid or side) hears, from an
// impulse on the left and half an impulse on the right.
struct PlacedResponse {
    testing::FrequencyResponse filtered;
    double untouched_error;  // largest difference of the untouched signal
};

PlacedResponse placed_response(std::uint8_t place) {
    Options o = default_options("eq");
    // Band 7 is a +12 dB bell at 1 kHz, placed on one channel or on mid or side.
    set_band(o, 7, {{"type", kEqBell}, {"freq", 1000}, {"gain", 12}, {"q", 1}, {"place", place}});
    auto rig = activated_rig("eq", 48000, o);
    const std::size_t frames = 1 << 15;
    // -6.0206 dB is half amplitude, so mid carries an impulse of 0.75 and side one of 0.25, and
    // neither is zero.
    StereoBuffer in(testing::impulse(frames), testing::impulse(frames, 0, -6.0206));
    const StereoBuffer out = rig.run(in, BlockSizes::fixed(512));
    auto combine = [&](const StereoBuffer& b, int which) {  // 0 left, 1 right, 2 mid, 3 side
        std::vector<float> x(b.frames());
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = which == 0   ? b.left[i]
                   : which == 1 ? b.right[i]
                   : which == 2 ? 0.5f * (b.left[i] + b.right[i])
                                : 0.5f * (b.left[i] - b.right[i]);
        return x;
    };
    // The indices follow combine's codes, so the filtered view and its complement are always a
    // pair: left with right, mid with side.
    const int filtered = place == kEqLeft ? 0 : place == kEqRight ? 1 : place == kEqMid ? 2 : 3;
    const int untouched = place == kEqLeft ? 1 : place == kEqRight ? 0 : place == kEqMid ? 3 : 2;
    const std::vector<float> a = combine(in, untouched), b = combine(out, untouched);
    double error = 0;
    for (std::size_t i = 0; i < a.size(); ++i) error = std::max(error, std::abs(static_cast<double>(a[i] - b[i])));
    return {testing::FrequencyResponse::measure(combine(in, filtered), combine(out, filtered), 48000), error};
}

TEST(EqDevice, PlacementsFilterOnlyTheirChannel) {
    for (const std::uint8_t place : {kEqLeft, kEqRight, kEqMid, kEqSide}) {
        SCOPED_TRACE(::testing::Message() << "place " << int(place));
        const PlacedResponse r = placed_response(place);
        // Left and right pass the other channel bit for bit; mid and side within float rounding.
        EXPECT_LE(r.untouched_error, place <= kEqRight ? 0.0 : 1e-7);
        for (const double f : {100.0, 500.0, 1000.0, 2000.0, 10000.0})
            EXPECT_NEAR(r.filtered.magnitude_db(f), db(prototype_power(kEqBell, 12, 1, prewarped(f, 1000, 48000))),
                        0.01)
                << f << " Hz";
    }
}

TEST(EqDevice, DynamicBellSettlesWhereTheKneeSays) {
    struct Case {
        double above_threshold_db, settled_db;
    };
    // 0.5 dB of gain per dB over, at most the range; a 6 dB quadratic knee around the threshold.
    const Case cases[] = {{10, -5}, {30, -12}, {-10, 0}, {0, -0.375}, {2, -25.0 / 24}};
    const double fs = 48000, tone = 4000, threshold = -30;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.above_threshold_db << " dB above the threshold");
        Options o = default_options("eq");
        set_band(o, 2, {{"type", kEqBell}, {"freq", tone}, {"gain", 0}, {"dyn_thresh", threshold}, {"dyn_range", -12}});
        auto rig = activated_rig("eq", static_cast<float>(fs), o);
        // Two seconds of sine; the gain is measured over the last 12000 samples, once the offset
        // has settled.
        const StereoBuffer in(testing::sine(tone, threshold + c.above_threshold_db, fs, 96000));
        const StereoBuffer out = rig.run(in, BlockSizes::fixed(256));
        // Meter slot 1 belongs to band 2, since slots count from 0.
        EXPECT_NEAR(rig.device().meters()->value(1), c.settled_db, 0.15);
        const auto last = [](const std::vector<float>& x) { return std::span(x).last(12000); };
        const double gain_db =
            testing::measure_tone(last(out.left), tone, fs).db() - testing::measure_tone(last(in.left), tone, fs).db();
        EXPECT_NEAR(gain_db, c.settled_db, 0.15);
    }
}

TEST(EqDevice, ScaleZeroFlattensGainsButKeepsCutsNotchesAndBandPasses) {
    Options o = defaults_with("eq", {{"scale", 0}});
    set_band(o, 1, {{"type", kEqBell}, {"freq", 1000}, {"gain", 12}});
    // With scale 0 the dynamic range times the scale is 0 too, so the shelf's dynamics are
    // flattened along with the bell, shelf and tilt gains.
    set_band(o, 2, {{"type", kEqHighShelf}, {"freq", 5000}, {"gain", 9}, {"dyn_range", 12}, {"dyn_thresh", -90}});
    set_band(o, 3, {{"type", kEqLowCut}, {"freq", 200}, {"q", kButterworthQ}, {"slope", 24}});
    set_band(o, 4, {{"type", kEqNotch}, {"freq", 3000}, {"q", 2}});
    set_band(o, 5, {{"type", kEqTilt}, {"freq", 700}, {"gain", -8}});
    auto rig = activated_rig("eq", 48000, o);
    const StereoBuffer in(testing::impulse(1 << 16));
    const auto response =
        testing::FrequencyResponse::measure(in.left, rig.run(in, BlockSizes::fixed(1024)).left, 48000);
    for (double f = 50; f < 20000; f *= 1.25) {
        // What should remain is the fourth-order Butterworth high-pass of the 24 dB cut, in series
        // with the notch, added in dB.
        const double want = db(butterworth_power(true, 4, prewarped(f, 200, 48000))) +
                            db(prototype_power(kEqNotch, 0, 2, prewarped(f, 3000, 48000)));
        // Only values above -60 dB are checked, where the float measurement is exact enough.
        if (want > -60) {
            EXPECT_NEAR(response.magnitude_db(f), want, 0.02) << f << " Hz";
        }
    }
}

TEST(EqDevice, SoloPlaysTheBandsListenFilter) {
    struct Case {
        const char* what;
        int band;
        double solo;
        std::uint8_t type, place;
        double freq, q;
    };
    const Case cases[] = {
        {"a low shelf plays a low-pass", 3, 3, kEqLowShelf, kEqStereo, 500, 1},
        {"a low cut plays a high-pass", 9, 9, kEqLowCut, kEqStereo, 2000, 1},
        {"a bell placed right plays a band-pass on the right only", 4, 4, kEqBell, kEqRight, 1000, 2},
        {"solo 30 is band 24", 24, 30, kEqHighCut, kEqStereo, 3000, 1},
    };
    const double fs = 48000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Options o = defaults_with("eq", {{"solo_band", c.solo}});
        set_band(o, c.band, {{"type", c.type}, {"freq", c.freq}, {"q", c.q}, {"gain", 6}, {"place", c.place}});
        // A second band with a -9 dB bell is meant not to be heard, since the solo replaces the
        // whole curve.
        set_band(o, c.band == 1 ? 2 : 1, {{"type", kEqBell}, {"freq", 300}, {"gain", -9}});
        auto rig = activated_rig("eq", static_cast<float>(fs), o);
        const StereoBuffer in(testing::impulse(1 << 16));
        // 777 is not a multiple of the chunk, so blocks end mid-chunk.
        const StereoBuffer out = rig.run(in, BlockSizes::fixed(777));
        if (c.place == kEqRight) {
            // Placed right, the band's listen filter outputs nothing on the left.
            EXPECT_EQ(testing::peak(out.left), 0.0);
        }
        const auto response = testing::FrequencyResponse::measure(in.right, out.right, fs);
        for (const double f : {0.25 * c.freq, 0.5 * c.freq, c.freq, 2 * c.freq, 4 * c.freq}) {
            const double w = prewarped(f, c.freq, fs);
            const double want = c.type == kEqLowShelf || c.type == kEqHighCut ? db(butterworth_power(false, 2, w))
                                : c.type == kEqLowCut                         ? db(butterworth_power(true, 2, w))
                                                      : db(prototype_power(kEqBandPass, 0, c.q, w));
            EXPECT_NEAR(response.magnitude_db(f), want, 0.01) << f << " Hz";
        }
    }
}

TEST(EqDevice, LeavingSoloFadesBackToTheCurveIn6Ms) {
    const double fs = 48000;
    Options curve = default_options("eq");
    set_band(curve, 1, {{"type", kEqBell}, {"freq", 800}, {"gain", 9}});
    set_band(curve, 2, {{"type", kEqLowShelf}, {"freq", 150}, {"gain", -6}});
    Options soloed = curve;
    soloed["solo_band"] = 2;
    auto plain = activated_rig("eq", static_cast<float>(fs), curve);
    auto solo = activated_rig("eq", static_cast<float>(fs), soloed);
    const StereoBuffer in = noise(24000, 5);
    const StereoBuffer head(std::vector<float>(in.left.begin(), in.left.begin() + 4800),
                            std::vector<float>(in.right.begin(), in.right.begin() + 4800));
    const StereoBuffer tail(std::vector<float>(in.left.begin() + 4800, in.left.end()),
                            std::vector<float>(in.right.begin() + 4800, in.right.end()));
    plain.run(head, BlockSizes::fixed(100));
    const StereoBuffer soloed_head = solo.run(head, BlockSizes::fixed(100));
    EXPECT_GT(testing::rms(soloed_head.left), 0.0);
    // Both rigs run the same bands throughout, so once the listen fade reaches 0 their outputs
    // must agree exactly.
    solo.apply_options(curve);
    const StereoBuffer a = plain.run(tail, BlockSizes::fixed(100));
    const StereoBuffer b = solo.run(tail, BlockSizes::fixed(100));
    std::size_t last_difference = 0;
    for (std::size_t i = 0; i < a.frames(); ++i)
        if (a.left[i] != b.left[i] || a.right[i] != b.right[i]) last_difference = i;
    // The difference must outlast 5 ms (240 samples) and end within the 288-sample fade plus one
    // chunk.
    EXPECT_GT(last_difference, 0.005 * fs);
    EXPECT_LE(last_difference, 0.006 * fs + EqDevice::kChunk);
}

TEST(EqDevice, TypeChangesFadeThroughTheDrySignalWithoutAClick) {
    const double fs = 48000;
    Options o = default_options("eq");
    set_band(o, 1, {{"type", kEqBell}, {"freq", 1000}, {"gain", 12}, {"q", 1}});
    auto rig = activated_rig("eq", static_cast<float>(fs), o);
    const StereoBuffer in(testing::sine(1000, -20, fs, 24000));
    const std::size_t change = 9600;
    const StereoBuffer before =
        rig.run(StereoBuffer(std::vector<float>(in.left.begin(), in.left.begin() + change)), BlockSizes::fixed(64));
    // Changing the type makes running and target disagree, which starts the fade out, the swap at
    // mix 0 and the fade back in.
    o["b1_type"] = kEqHighCut;
    rig.apply_options(o);
    const StereoBuffer after =
        rig.run(StereoBuffer(std::vector<float>(in.left.begin() + change, in.left.end())), BlockSizes::fixed(64));
    std::vector<float> out = before.left;
    out.insert(out.end(), after.left.begin(), after.left.end());
    auto largest_step = [&](std::size_t from, std::size_t to) {
        double s = 0;
        for (std::size_t i = from + 1; i < to; ++i) s = std::max(s, std::abs(static_cast<double>(out[i] - out[i - 1])));
        return s;
    };
    // The largest step of the steady boosted sine in the 50 ms before the change is the reference.
    const double steady = largest_step(change - 2400, change);
    // The fades themselves add a slope of at most the boost over 288 samples; a switch of
    // filters would jump by about the boost itself.
    EXPECT_LE(largest_step(change, change + 1200), steady * 1.05);
    // Silent in the band between the fades: the output is the input itself.
    std::size_t dry = 0;
    // Matching the input exactly is possible because at mix 0 the band adds exactly nothing.
    for (std::size_t i = change; i < change + 1200; ++i) dry += out[i] == in.left[i];
    EXPECT_GE(dry, 1u);
    // Then the high cut's response (0 dB at its frequency at Q 1) with no step either.
    EXPECT_NEAR(testing::measure_tone(std::span(out).last(4800), 1000, fs).db(), -20, 0.02);
}

TEST(EqDevice, AutoGainCompensatesTheCurvesLoudness) {
    struct Case {
        const char* what;
        std::vector<EqBandSettings> bands;
    };
    // Shelves at 2 kHz and Q 0.7; set_band passes on only type, frequency, gain and Q.
    auto shelf = [](int gain) {
        EqBandSettings b;
        b.type = kEqHighShelf;
        b.freq = 2000;
        b.gain = gain;
        b.q = 0.7;
        b.on = true;
        return b;
    };
    const Case cases[] = {
        {"no band", {}},
        {"a +12 dB high shelf", {shelf(12)}},
        {"a -6 dB high shelf", {shelf(-6)}},
        {"three shelves of +30 dB stop at -18 dB", std::vector<EqBandSettings>(3, shelf(30))},
    };
    const double fs = 48000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Options o = defaults_with("eq", {{"auto_gain", 1}});
        for (std::size_t b = 0; b < c.bands.size(); ++b)
            set_band(
                o, static_cast<int>(b + 1),
                {{"type", c.bands[b].type}, {"freq", c.bands[b].freq}, {"gain", c.bands[b].gain}, {"q", c.bands[b].q}});
        auto rig = activated_rig("eq", static_cast<float>(fs), o);
        const double want = -std::clamp(reference_auto_gain_db(c.bands, fs, 1), -18.0, 18.0);
        // Meter slot 24, kEqBands, carries the applied compensation.
        EXPECT_NEAR(rig.device().meters()->value(24), want, 1e-5);
        // Far below the shelves only the compensation is heard.
        const StereoBuffer in(testing::sine(30, -12, fs, 48000));
        const StereoBuffer out = rig.run(in, BlockSizes::fixed(256));
        const double heard = testing::measure_tone(std::span(out.left).last(24000), 30, fs).db() -
                             testing::measure_tone(std::span(in.left).last(24000), 30, fs).db();
        // At 30 Hz each shelf still adds its small response there. Shelves in series add in dB, so
        // that response is counted once per band.
        EXPECT_NEAR(
            heard,
            want + (c.bands.empty() ? 0
                                    : db(prototype_power(kEqHighShelf, c.bands[0].gain, 0.7, prewarped(30, 2000, fs))) *
                                          static_cast<double>(c.bands.size())),
            0.01);
    }
}

TEST(EqDevice, FrequencyAndQAtOrBelowZeroDesignAtTheFloors) {
    struct Case {
        const char* what;
        double freq, q, same_freq, same_q;
    };
    const Case cases[] = {
        {"frequency 0", 0, 1, 5, 1},
        {"negative frequency", -300, 1, 5, 1},
        {"Q 0", 1000, 0, 1000, 0.05},
        {"negative Q", 1000, -2, 1000, 0.05},
    };
    const StereoBuffer in = noise(6000, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each rig starts from a reachable low shelf at 2 kHz and Q 0.7, and the returned options
        // then move frequency and Q.
        auto make = [](double freq, double q) {
            Options o = default_options("eq");
            set_band(o, 1, {{"type", kEqLowShelf}, {"freq", 2000}, {"gain", 9}, {"q", 0.7}});
            auto rig = activated_rig("eq", 48000, o);
            o["b1_freq"] = freq;
            o["b1_q"] = q;
            return std::pair{std::move(rig), o};
        };
        auto [given, given_options] = make(c.freq, c.q);
        auto [floor, floor_options] = make(c.same_freq, c.same_q);
        // Gliding from a reachable value down to the floor, and snapping to it on a reset.
        given.apply_options(given_options);
        floor.apply_options(floor_options);
        const StereoBuffer a = given.run(in, BlockSizes::fixed(128));
        EXPECT_FALSE(testing::first_non_finite(a.left).has_value());
        // read_eq_band raises zero or negative values to 5 Hz and Q 0.05, so both rigs glide to
        // the same floor and must produce identical, finite output.
        EXPECT_EQ(a.left, floor.run(in, BlockSizes::fixed(128)).left);
        given.reset();
        floor.reset();
        EXPECT_EQ(given.run(in, BlockSizes::fixed(128)).left, floor.run(in, BlockSizes::fixed(128)).left);
    }
}

TEST(EqDevice, OutputDoesNotDependOnHowBlocksAreCut) {
    Options o = defaults_with("eq", {{"auto_gain", 1}});
    set_band(o, 1, {{"type", kEqBell}, {"freq", 900}, {"gain", 6}, {"dyn_range", -9}, {"dyn_thresh", -40}});
    set_band(o, 2, {{"type", kEqLowCut}, {"freq", 80}, {"slope", 36}});
    set_band(o, 3, {{"type", kEqTilt}, {"freq", 2000}, {"gain", 4}, {"place", kEqSide}});
    Options moved = o;
    // The new options move a frequency, change a type (starting a fade), change the scale and
    // start a solo, all halfway through the signal.
    moved["b1_freq"] = 3000;
    moved["b3_type"] = kEqHighShelf;
    moved["scale"] = 1.7;
    moved["solo_band"] = 2;
    const StereoBuffer in = noise(12000, 3);
    std::vector<StereoBuffer> outs;
    // Sizes of 1 and 7 samples, and random sizes from 1 to 1024 with seed 4; each pattern uses a
    // fresh rig.
    for (const BlockSizes& blocks : {BlockSizes::fixed(1), BlockSizes::fixed(7), BlockSizes::random(1, 1024, 4)}) {
        auto rig = activated_rig("eq", 48000, o);
        StereoBuffer out = rig.run(in, blocks);
        rig.apply_options(moved);
        const StereoBuffer rest = rig.run(in, blocks);
        out.left.insert(out.left.end(), rest.left.begin(), rest.left.end());
        outs.push_back(out);
    }
    // The outputs must match bit for bit across the patterns, because all processing stays on the
    // 16-sample chunk grid.
    EXPECT_EQ(outs[0].left, outs[1].left);
    EXPECT_EQ(outs[0].left, outs[2].left);
}

}  // namespace
}  // namespace korvane::dsp
