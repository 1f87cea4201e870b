#include "engine/dsp/fx/distortion_module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "engine/dsp/fx/fx_test_support.h"
#include "engine/testing/measure.h"
#include "engine/testing/signals.h"

namespace korvane::fx {
namespace {

using test::Biquad64;
using testing::BlockSizes;
using testing::StereoBuffer;

struct Setting {
    int type;
    double drive_db;
    double tone_hz = 20000;
    double mix = 1;
    double pre_hz = 20;
    double dynamics = 0;
};

// Quantisation steps per unit and hold length in frames of the held curves;
// 0 takes them from the drive.
struct Held {
    double levels = 0;
    double hold = 0;
};

double rational(double u) { return u * (u * u + 27) / (9 * u * u + 27); }

// The module's chain recomputed naively in double, straight from the curve definitions.
StereoBuffer reference(const StereoBuffer& in, const Setting& s, double fs, Held held = {}) {
    const double g = std::pow(10.0, s.drive_db / 20), dn = s.drive_db / 36, b = 1 / std::sqrt(g);
    const double bf = std::max(b, 0.35);
    const double levels = held.levels > 0 ? held.levels : std::pow(2.0, 12 - 9.5 * dn);
    const double hold = held.hold > 0 ? held.hold : 1 + dn * (s.type == 8 ? 60 : 24) * fs / 48000;
    const double dc_coef = 1 - std::exp(-2 * std::numbers::pi * 12 / fs);
    const double env_coef = 1 - std::exp(-1 / (0.02 * fs));
    Biquad64 tone[2] = {Biquad64::design(Biquad64::kLowPass, fs, s.tone_hz, 0.707),
                        Biquad64::design(Biquad64::kLowPass, fs, s.tone_hz, 0.707)};
    Biquad64 pre[2] = {Biquad64::design(Biquad64::kHighPass, fs, s.pre_hz, 0.707),
                       Biquad64::design(Biquad64::kHighPass, fs, s.pre_hz, 0.707)};
    double kept[2] = {0, 0}, dc[2] = {0, 0}, phase = 0, env_in = 0, env_out = 0;
    StereoBuffer out(in.frames());
    for (std::size_t n = 0; n < in.frames(); ++n) {
        phase += 1;
        const bool tick = phase >= hold;
        if (tick) phase -= hold;
        const double x[2] = {in.left[n], in.right[n]};
        double wet[2];
        for (int c = 0; c < 2; ++c) {
            const double h = s.pre_hz > 25 ? pre[c].step(x[c]) : x[c];
            const double low = x[c] - h, k = h * g;
            double y = 0;
            switch (s.type) {
                case 0:
                    y = std::tanh(k) * b;
                    break;
                case 1:
                    y = (k >= 0 ? 1 - std::exp(-k) : (1 - std::exp(0.7 * k)) / -0.7) * b;
                    break;
                case 2:
                    y = std::clamp(k, -1.0, 1.0) * b;
                    break;
                case 3: {
                    const double a = std::tanh(3 * k);
                    y = (a > 0 ? 1 : a < 0 ? -1 : 0) * std::pow(std::abs(a), 0.6) * b;
                    break;
                }
                case 4: {
                    double l = std::fmod(k + 1, 4.0);
                    if (l < 0) l += 4;
                    y = (l < 2 ? l - 1 : 3 - l) * bf;
                    break;
                }
                case 5:
                    if (tick) kept[c] = std::round(h * levels) / levels;
                    y = kept[c];
                    break;
                case 6:
                    y = k > 0 ? (1 - std::exp(-1.6 * k)) * b : rational(std::clamp(k / 2, -3.0, 3.0)) * 1.2 * b;
                    break;
                case 7:
                    y = std::sin(k * std::numbers::pi / 2) * bf;
                    break;
                case 8:
                    if (tick) kept[c] = h;
                    y = kept[c];
                    break;
                default:
                    y = (rational(std::clamp(k + 0.5, -3.0, 3.0)) - 0.46581197) * b * 1.2;
                    break;
            }
            y = tone[c].step(y);
            dc[c] += (y - dc[c]) * dc_coef;
            wet[c] = low + (y - dc[c]);
        }
        env_in += (std::max(std::abs(x[0]), std::abs(x[1])) - env_in) * env_coef;
        env_out += (std::max(std::abs(wet[0]), std::abs(wet[1])) - env_out) * env_coef;
        if (s.dynamics > 0) {
            const double follow = std::pow(std::clamp(env_in / std::max(env_out, 0.00001), 0.05, 8.0), s.dynamics);
            wet[0] *= follow;
            wet[1] *= follow;
        }
        out.left[n] = static_cast<float>(x[0] + (wet[0] - x[0]) * s.mix);
        out.right[n] = static_cast<float>(x[1] + (wet[1] - x[1]) * s.mix);
    }
    return out;
}

testing::DeviceRig rig(const Setting& s, float fs) {
    return test::rig_for("distortion", fs,
                         test::options_with("distortion", {{"type", s.type},
                                                           {"drive_db", s.drive_db},
                                                           {"tone_hz", s.tone_hz},
                                                           {"mix", s.mix},
                                                           {"pre_hz", s.pre_hz},
                                                           {"dynamics", s.dynamics}}));
}

double relative_error(const StereoBuffer& got, const StereoBuffer& want) {
    double err = 0, ref = 0;
    for (std::size_t n = 0; n < got.frames(); ++n) {
        err += std::pow(got.left[n] - want.left[n], 2) + std::pow(got.right[n] - want.right[n], 2);
        ref += std::pow(want.left[n], 2) + std::pow(want.right[n], 2);
    }
    return std::sqrt(err / ref);
}

TEST(Distortion, HeadlineCurvesOnAHalfScaleSine) {
    // RMS out for a 0.5 sine at 1 kHz, 48 kHz: soft at 0 dB, hard clip at 36 dB.
    const StereoBuffer in(testing::sine(1000, 20 * std::log10(0.5), 48000, 48000));
    const struct {
        Setting s;
        double rms;
    } cases[] = {{{0, 0}, 0.3329}, {{2, 36}, 0.1231}};
    for (const auto& [s, want] : cases) {
        SCOPED_TRACE(s.type);
        auto r = rig(s, 48000);
        const StereoBuffer out = r.run(in, BlockSizes::fixed(256));
        EXPECT_NEAR(testing::rms(std::span(out.left).subspan(24000)), want, 5e-4);
    }
}

TEST(Distortion, EveryCurveFollowsTheNaiveDoubleChain) {
    // Tones at 100 Hz and 1 kHz with some noise, so that the pre high-pass and
    // the tone filter both have something to do.
    const testing::SignalSpec program{
        {testing::sine_part(100, -9), testing::sine_part(1000, -9), testing::noise_part(-30)}};
    const std::vector<Setting> settings = [] {
        std::vector<Setting> v;
        for (int type = 0; type <= 9; ++type)
            for (double drive : {0.0, 18.0, 36.0}) v.push_back({type, drive});
        for (int type : {0, 3, 4, 6, 9}) {
            v.push_back({type, 27, 3000, 1, 300});    // both filters in play
            v.push_back({type, 9, 20000, 0.4, 25});   // 25 Hz still bypasses the high-pass
            v.push_back({type, 27, 8000, 1, 26, 1});  // 26 Hz does not; dynamics on
        }
        v.push_back({2, 0, 20000, 1, 20, 0.5});
        return v;
    }();
    for (const float fs : {48000.0f, 96000.0f}) {
        const StereoBuffer in(testing::render_signal(program, fs, 12000, 1),
                              testing::render_signal(program, fs, 12000, 2));
        for (const Setting& s : settings) {
            SCOPED_TRACE(::testing::Message()
                         << fs << " Hz, type " << s.type << ", drive " << s.drive_db << ", tone " << s.tone_hz
                         << ", pre " << s.pre_hz << ", mix " << s.mix << ", dynamics " << s.dynamics);
            auto r = rig(s, fs);
            const StereoBuffer got = r.run(in, BlockSizes::fixed(333));
            // The held curves may land a float sample on the other side of a
            // rounding edge, and a single-precision high-pass near 26 Hz has
            // its corner about 0.1 % off the double one; the fold at high
            // drive multiplies every rounding.
            const bool held = s.type == 5 || s.type == 8;
            const double tolerance = s.pre_hz > 25 && s.pre_hz < 100 ? 1e-2 : held ? 2e-3 : s.type == 4 ? 1e-4 : 2e-5;
            EXPECT_LT(relative_error(got, reference(in, s, fs)), tolerance);
        }
    }
}

TEST(Distortion, HeldCurvesQuantiseAndHoldByArithmetic) {
    // Levels and holds as numbers, not from the drive formula: bitcrush 4096
    // steps held 1 frame at 0 dB, 2^2.5 steps held 25 frames at 36 dB;
    // downsample held 61 frames at 36 dB (at 48 kHz), 121 at 96 kHz.
    const struct {
        int type;
        double drive_db;
        float fs;
        Held held;
    } cases[] = {
        {5, 0, 48000, {4096, 1}}, {5, 36, 48000, {std::pow(2.0, 2.5), 25}},
        {8, 36, 48000, {1, 61}},  {8, 36, 96000, {1, 121}},
        {8, 0, 48000, {1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " at " << c.drive_db << " dB, " << c.fs << " Hz");
        const StereoBuffer in(testing::white_noise(-6, 9600, 3), testing::white_noise(-6, 9600, 4));
        const Setting s{c.type, c.drive_db};
        auto r = rig(s, c.fs);
        const StereoBuffer got = r.run(in, BlockSizes::fixed(256));
        EXPECT_LT(relative_error(got, reference(in, s, c.fs, c.held)), 2e-3);
        // A hold one frame off is far away.
        Held wrong = c.held;
        wrong.hold += 1;
        EXPECT_GT(relative_error(got, reference(in, s, c.fs, wrong)), 0.05);
    }
}

TEST(Distortion, DynamicsKeepsTheInputLevel) {
    // Tube at full drive on a quiet tone: far louder without dynamics, at
    // the input's level with dynamics 1.
    const StereoBuffer in(testing::sine(220, -30, 48000, 48000));
    const double in_db = testing::amplitude_db(testing::rms(in.left));
    double levels[2];
    for (int d = 0; d < 2; ++d) {
        auto r = rig({1, 36, 20000, 1, 20, static_cast<double>(d)}, 48000);
        const StereoBuffer out = r.run(in, BlockSizes::fixed(256));
        levels[d] = testing::amplitude_db(testing::rms(std::span(out.left).subspan(24000)));
        // Meter word 0 follows the input: near the mean of a rectified sine.
        const double amplitude = std::pow(10.0, -30 / 20.0);
        EXPECT_NEAR(r.device().meters()->value(0), 2 / std::numbers::pi * amplitude, 0.15 * amplitude);
    }
    EXPECT_GT(levels[0] - in_db, 10.0);
    EXPECT_NEAR(levels[1], in_db, 0.5);
}

}  // namespace
}  // namespace korvane::fx
