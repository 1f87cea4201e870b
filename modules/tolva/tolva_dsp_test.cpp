// The DSP built natively, checked against the formulas it implements,
// computed here independently in double precision.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "modules/tolva/dsp/tolva_math.h"
#include "modules/tolva/dsp/tolva_native.h"
#include "modules/tolva/dsp/tolva_params.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Owns one TolvaState from tolva_native_create and destroys it once. Copying is deleted so two
// owners never destroy the same pointer.
struct Dsp {
    TolvaState* s = tolva_native_create();
    ~Dsp() { tolva_native_destroy(s); }
    Dsp() = default;
    Dsp(const Dsp&) = delete;
    Dsp& operator=(const Dsp&) = delete;

    // Runs `frames` samples of a constant stereo level through the DSP in
    // blocks of the prepared size, returning the left output.
    std::vector<float> run(const std::vector<float>& in, uint32_t block) {
        // Writes each chunk straight into the state's left and right buffers, processes it in
        // place and keeps the left result. So block must not exceed the frame count given to
        // tolva_prepare.
        std::vector<float> out;
        for (size_t at = 0; at < in.size(); at += block) {
            // The last chunk may be short: 100 samples in blocks of 64 run as 64, then 36.
            uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, in.size() - at));
            for (uint32_t i = 0; i < n; ++i) s->left.data[i] = s->right.data[i] = in[at + i];
            tolva_process(s, static_cast<int32_t>(n));
            out.insert(out.end(), s->left.data, s->left.data + n);
        }
        return out;
    }
};

// Relative error. The 1e-30 floor keeps a zero expectation from dividing by zero, turning that
// case into an absolute check.
double rel(double got, double want) { return std::fabs(got - want) / std::max(std::fabs(want), 1e-30); }

// Sine and cosine are compared absolutely with the float library results. Tangent, exponential and
// power are compared relatively with double results. The tangent range stops short of the pole at
// about 1.5708. The power sweep covers 10^(dB/20) from -80 to 40 dB. The edge checks need an exact
// 1 for a zero exponent, NaN through sine, underflow to 0 and overflow to infinity.
TEST(TolvaMath, MatchesTheLibraryFunctions) {
    for (double x = -20.0; x <= 20.0; x += 0.173) {
        EXPECT_NEAR(tolva_sinf(static_cast<float>(x)), std::sin(static_cast<float>(x)), 3e-7) << x;
        EXPECT_NEAR(tolva_cosf(static_cast<float>(x)), std::cos(static_cast<float>(x)), 3e-7) << x;
    }
    for (double x = -1.5; x <= 1.5; x += 0.0371) {
        float f = static_cast<float>(x);
        EXPECT_LT(rel(tolva_tanf(f), std::tan(static_cast<double>(f))), 1e-6) << x;
    }
    for (double x = -80.0; x <= 80.0; x += 0.917) {
        float f = static_cast<float>(x);
        EXPECT_LT(rel(tolva_expf(f), std::exp(static_cast<double>(f))), 4e-7) << x;
    }
    for (double db = -80.0; db <= 40.0; db += 0.5) {
        float f = static_cast<float>(db / 20.0);
        EXPECT_LT(rel(tolva_powf(10.0f, f), std::pow(10.0, static_cast<double>(f))), 1e-6) << db;
    }
    EXPECT_EQ(tolva_powf(10.0f, 0.0f), 1.0f);
    EXPECT_TRUE(std::isnan(tolva_sinf(NAN)));
    EXPECT_EQ(tolva_expf(-200.0f), 0.0f);
    EXPECT_TRUE(std::isinf(tolva_expf(200.0f)));
}

// tanh(1) is about 0.7615942. At 4.97 the curve must come within 2e-7 of 1 yet stay below it. It
// must be odd and give exactly 0 at 0.
TEST(TolvaDsp, ShapingCurveIsThePadeForm) {
    EXPECT_NEAR(tolva_tanh_approx(1.0f), 0.7615942, 1e-6);
    EXPECT_NEAR(tolva_tanh_approx(4.97f), 0.9999994, 2e-7);
    EXPECT_LT(tolva_tanh_approx(4.97f), 1.0f);
    EXPECT_EQ(tolva_tanh_approx(0.0f), 0.0f);
    EXPECT_EQ(tolva_tanh_approx(-0.5f), -tolva_tanh_approx(0.5f));
}

// The taps must be symmetric about tap 24, zero past TOLVA_TAPS and sum to 1. Every fourth tap,
// grouped by i mod 4, must sum to about 0.25.
TEST(TolvaDsp, TapsAreASymmetricUnityGainLowPass) {
    float taps[TOLVA_TAP_SLOTS];
    tolva_build_taps(taps);
    double sum = 0;
    double phase[4] = {0, 0, 0, 0};
    for (int i = 0; i < TOLVA_TAP_SLOTS; ++i) {
        sum += taps[i];
        phase[i % 4] += taps[i];
    }
    for (int i = 0; i < TOLVA_TAPS; ++i) EXPECT_NEAR(taps[i], taps[48 - i], 3e-8) << i;
    for (int i = TOLVA_TAPS; i < TOLVA_TAP_SLOTS; ++i) EXPECT_EQ(taps[i], 0.0f);
    // The window is 1 at the centre, so the raw centre tap is 0.225. Dividing by a sum just under
    // 1 gives 0.2250185.
    EXPECT_NEAR(taps[24], 0.2250185, 2e-7);
    EXPECT_NEAR(sum, 1.0, 1e-6);
    for (double p : phase) EXPECT_NEAR(p, 0.25, 2e-3);

    // The Blackman-windowed sinc, made here in double.
    std::vector<double> ref(49);
    double ref_sum = 0;
    for (int i = 0; i < 49; ++i) {
        int m = i - 24;
        // An ideal low-pass with cutoff 0.1125 of the sample rate; its value at m = 0 is the limit
        // 0.225.
        double h = m ? std::sin(0.225 * kPi * m) / (m * kPi) : 0.225;
        // A Blackman window over 48 intervals: 0.42 - 0.5 + 0.08 = 0 at both ends and 0.42 + 0.5 +
        // 0.08 = 1 at i = 24.
        double w = 0.42 - 0.5 * std::cos(2 * kPi * i / 48) + 0.08 * std::cos(4 * kPi * i / 48);
        ref[i] = h * w;
        ref_sum += ref[i];
    }
    for (int i = 0; i < 49; ++i) EXPECT_NEAR(taps[i], ref[i] / ref_sum, 2e-7) << i;
}

// Each one-pole coefficient is 1 - exp(-1 / (T * fs)), with T of 20, 15, 1 and 40 ms. For example,
// 1 ms at 48 kHz is 48 samples, giving 1 - exp(-1/48), about 0.0206178. Prepare's tone target is
// tan(pi * 1600 / fs), and its drive target is 24 dB, or 10^1.2.
TEST(TolvaDsp, CoefficientsAt48kHz) {
    Dsp d;
    tolva_prepare(d.s, 48000.0f, 64);
    const double fs = 48000.0;
    // Float 1 - exp(-x) for small x carries about 6e-8 of rounding.
    EXPECT_NEAR(d.s->smooth_coef, 1 - std::exp(-1 / (0.02 * fs)), 6e-8);
    EXPECT_NEAR(d.s->smooth_coef, 0.0010411, 1e-7);
    EXPECT_NEAR(d.s->env_coef, 1 - std::exp(-1 / (0.015 * fs)), 6e-8);
    EXPECT_NEAR(d.s->env_coef, 0.0013879, 1e-7);
    EXPECT_NEAR(d.s->open_coef, 1 - std::exp(-1 / (0.001 * fs)), 6e-8);
    EXPECT_NEAR(d.s->open_coef, 0.0206178, 1e-7);
    EXPECT_NEAR(d.s->close_coef, 1 - std::exp(-1 / (0.04 * fs)), 6e-8);
    EXPECT_NEAR(d.s->close_coef, 0.0005207, 1e-7);
    EXPECT_NEAR(d.s->tone_target, std::tan(kPi * 1600 / fs), 1e-7);
    EXPECT_NEAR(d.s->tone_target, 0.1051042, 1e-7);
    EXPECT_NEAR(1 - std::exp(-2 * kPi * 3500 / (4 * fs)), 0.1082213, 1e-7);  // the fuzz stage's one-pole
    EXPECT_NEAR(d.s->drive_target, std::pow(10.0, 24.0 / 20.0), 1e-5);
    // 1e-5 is -50 dB taken as a power, 10^(-50/10).
    EXPECT_FLOAT_EQ(d.s->gate_threshold, 1e-5f);
    EXPECT_EQ(d.s->mode, 0);
    EXPECT_EQ(d.s->left.len, 64u);
    EXPECT_EQ(d.s->right.len, 64u);
}

// The frame count is clamped into 1..65536: 0 gives 1, and 2^20 gives 65536.
TEST(TolvaDsp, BufferLengthIsClampedMaxFrames) {
    Dsp d;
    tolva_prepare(d.s, 48000.0f, 0);
    EXPECT_EQ(d.s->left.len, 1u);
    tolva_prepare(d.s, 48000.0f, 1 << 20);
    EXPECT_EQ(d.s->left.len, 65536u);
    EXPECT_EQ(d.s->right.len, 65536u);
}

// With drive at 40 dB and sputter at several levels, a second of zeros must come out exactly 0
// rather than tiny residues.
TEST(TolvaDsp, SilenceGivesExactZero) {
    for (float sputter : {0.0f, 30.0f, 100.0f}) {
        Dsp d;
        tolva_prepare(d.s, 48000.0f, 256);
        tolva_set_param(d.s, TOLVA_SPUTTER, sputter);
        tolva_set_param(d.s, TOLVA_BITE_DB, 40.0f);
        std::vector<float> out = d.run(std::vector<float>(48000, 0.0f), 256);
        for (float v : out) ASSERT_EQ(v, 0.0f) << sputter;
    }
}

// After prepare the values start at drive 1, sputter 0 and tone 0.1, then step toward their
// targets by c each sample. After 480 samples the covered fraction is k = 1 - (1 - c)^480, about 1
// - exp(-0.5), or 0.39, so drive is near 1 + 14.85 * 0.39, about 6.8. The tone target tan(pi/30)
// is tan(pi * 1600 / 48000).
TEST(TolvaDsp, GlidesTowardsTheTargetsAfterPrepare) {
    Dsp d;
    tolva_prepare(d.s, 48000.0f, 480);
    d.run(std::vector<float>(480, 0.0f), 480);
    const double c = 1 - std::exp(-1 / (0.02 * 48000.0));
    const double k = 1 - std::pow(1 - c, 480);
    EXPECT_NEAR(d.s->drive, 1.0 + (std::pow(10.0, 1.2) - 1.0) * k, 1e-4);
    EXPECT_NEAR(d.s->sputter, 0.3 * k, 1e-5);
    EXPECT_NEAR(d.s->tone, 0.1 + (std::tan(kPi / 30) - 0.1) * k, 1e-6);
    EXPECT_GT(d.s->drive, 1.0f);
    EXPECT_LT(d.s->drive, 15.8f);
}

// The cutoff is held to 0.45 of the sample rate before the tangent. At 8 kHz, 6000 becomes 3600,
// while 1000 passes. At 2 kHz, prepare's 1600 becomes 900.
TEST(TolvaDsp, MudIsLimitedToJustBelowNyquist) {
    Dsp d;
    tolva_prepare(d.s, 8000.0f, 64);
    tolva_set_param(d.s, TOLVA_MUD_HZ, 6000.0f);
    EXPECT_NEAR(d.s->tone_target, std::tan(kPi * 3600 / 8000), 2e-6);
    tolva_set_param(d.s, TOLVA_MUD_HZ, 1000.0f);
    EXPECT_NEAR(d.s->tone_target, std::tan(kPi * 1000 / 8000), 1e-6);
    // Prepare's own tone target is limited the same way.
    tolva_prepare(d.s, 2000.0f, 64);
    EXPECT_NEAR(d.s->tone_target, std::tan(kPi * 900 / 2000), 2e-6);
}

// Each case reads the state field named by a member pointer. Bite and out convert dB / 20 to
// amplitude. The gate converts dB / 10 to power: -20 gives 0.01, and -200 is clamped to -80,
// giving 1e-8. Sub maps 0..100 onto 0..2. A non-finite value yields that parameter's default from
// the descriptor, 0 dB or 24 dB.
TEST(TolvaDsp, ParametersConvertTheirValues) {
    Dsp d;
    tolva_prepare(d.s, 48000.0f, 64);
    struct Case {
        int index;
        float value;
        float TolvaState::*target;
        double want;
    };
    const Case cases[] = {
        {TOLVA_BITE_DB, 6.0f, &TolvaState::drive_target, std::pow(10.0, 0.3)},
        {TOLVA_BITE_DB, 99.0f, &TolvaState::drive_target, 100.0},  // clamped to 40 dB
        {TOLVA_SPUTTER, 75.0f, &TolvaState::sputter_target, 0.75},
        {TOLVA_GATE_DB, -20.0f, &TolvaState::gate_threshold, 0.01},
        {TOLVA_GATE_DB, -200.0f, &TolvaState::gate_threshold, 1e-8},  // clamped to -80 dB
        {TOLVA_SUB, 0.0f, &TolvaState::sub_target, 0.0},
        {TOLVA_SUB, 100.0f, &TolvaState::sub_target, 2.0},
        {TOLVA_SUB, 25.0f, &TolvaState::sub_target, 0.5},
        {TOLVA_SUB_HZ, 10.0f, &TolvaState::crossover_target, 50.0},
        {TOLVA_SUB_HZ, 180.0f, &TolvaState::crossover_target, 180.0},
        {TOLVA_OUT_DB, -6.0f, &TolvaState::output_target, std::pow(10.0, -0.3)},
        {TOLVA_OUT_DB, NAN, &TolvaState::output_target, 1.0},
        {TOLVA_BITE_DB, INFINITY, &TolvaState::drive_target, std::pow(10.0, 1.2)},
    };
    for (const Case& c : cases) {
        tolva_set_param(d.s, c.index, c.value);
        EXPECT_LT(rel(d.s->*c.target, c.want), 2e-6) << c.index << " " << c.value;
    }
}

// Before prepare, set_param leaves drive_target at 0, and process and reset leave the mode at
// TOLVA_NOT_PREPARED. After prepare, out-of-range indexes must leave every byte of the state
// unchanged, including padding.
TEST(TolvaDsp, SetParamIgnoresUnknownIndexesAndUnpreparedState) {
    Dsp d;
    tolva_set_param(d.s, TOLVA_BITE_DB, 3.0f);
    EXPECT_EQ(d.s->drive_target, 0.0f);
    tolva_process(d.s, 16);
    tolva_reset(d.s);
    EXPECT_EQ(d.s->mode, TOLVA_NOT_PREPARED);

    tolva_prepare(d.s, 48000.0f, 64);
    std::vector<unsigned char> before(reinterpret_cast<unsigned char*>(d.s),
                                      reinterpret_cast<unsigned char*>(d.s) + sizeof(TolvaState));
    for (int index : {7, 8, -1, 1000}) tolva_set_param(d.s, index, 12.0f);
    EXPECT_EQ(std::memcmp(before.data(), d.s, sizeof(TolvaState)), 0);
}

// A -10 dB gate is a power of 0.1. A sine of amplitude 0.05 has a mean power of 0.00125, so the
// gate never opens. Only the last 4800 samples, a tenth of a second, are compared, after the
// smoothing has settled. Sub 50 is unity and 100 is twice.
TEST(TolvaDsp, SubLevelScalesTheCleanBand) {
    // A closed gate leaves only the clean band: sub 0 silences it, 100 doubles it.
    auto run_with = [](float sub) {
        Dsp d;
        tolva_prepare(d.s, 48000.0f, 512);
        tolva_set_param(d.s, TOLVA_GATE_DB, -10.0f);
        tolva_set_param(d.s, TOLVA_SUB, sub);
        std::vector<float> in(96000);
        for (size_t i = 0; i < in.size(); ++i) in[i] = 0.05f * static_cast<float>(std::sin(2 * kPi * 55 * i / 48000.0));
        std::vector<float> out = d.run(in, 512);
        EXPECT_EQ(d.s->gate_gain, 0.0f);
        return std::vector<float>(out.end() - 4800, out.end());
    };
    std::vector<float> none = run_with(0.0f), unity = run_with(50.0f), twice = run_with(100.0f);
    float peak = 0;
    for (size_t i = 0; i < unity.size(); ++i) {
        EXPECT_LT(std::fabs(none[i]), 1e-20f);
        // The smoothing settles within a few units in the last place of its target.
        EXPECT_NEAR(twice[i], 2.0f * unity[i], 1e-4f * std::fabs(unity[i]) + 1e-9f);
        peak = std::max(peak, std::fabs(unity[i]));
    }
    EXPECT_NEAR(peak, 0.05f, 0.003f);  // 55 Hz lies well inside the 110 Hz low band
}

// An impulse of 0.001 at frame 0 must leave the first TOLVA_SUB_DELAY outputs exactly zero with
// the gate closed.
TEST(TolvaDsp, CleanBandArrivesTwelveSamplesLate) {
    Dsp d;
    tolva_prepare(d.s, 48000.0f, 4096);
    tolva_set_param(d.s, TOLVA_GATE_DB, -10.0f);
    std::vector<float> in(4096, 0.0f);
    in[0] = 0.001f;
    std::vector<float> out = d.run(in, 4096);
    for (int i = 0; i < TOLVA_SUB_DELAY; ++i) EXPECT_EQ(out[i], 0.0f) << i;
    // First sample of the fourth-order low-pass: a3^2 times the impulse, with
    // the state-variable coefficients of 110 Hz.
    double v = kPi * 110 / 48000.0;
    // g approximates tan(v) by its cubic series, and a3 is one section's input gain with damping
    // sqrt(2). Two equal sections multiply, which gives a3 squared.
    double g = v * (v * v / 3 + 1);
    double a3 = g * g / ((g + std::sqrt(2.0)) * g + 1);
    EXPECT_NEAR(out[12], a3 * a3 * 0.001, 1e-12);
    double sum = 0;
    for (float x : out) sum += x;
    EXPECT_NEAR(sum, 0.001, 1e-6);  // unity gain at DC
}

// The three levels have squared amplitudes of 4, 0.5 and 0.1 times the threshold. A second at half
// the threshold keeps the gate closed. Then samples above it are fed until the mode turns to 1.
TEST(TolvaDsp, GateOpensFastClosesSlowWithHysteresis) {
    Dsp d;
    tolva_prepare(d.s, 48000.0f, 1);
    const float threshold = 1e-5f;  // -50 dB as a power
    const float above = std::sqrt(4.0f * threshold), between = std::sqrt(0.5f * threshold),
                below = std::sqrt(0.1f * threshold);
    auto feed = [&](float level, int samples) {
        for (int i = 0; i < samples; ++i) {
            d.s->left.data[0] = d.s->right.data[0] = level;
            tolva_process(d.s, 1);
        }
    };
    feed(between, 48000);
    EXPECT_EQ(d.s->mode, 0);
    EXPECT_EQ(d.s->gate_gain, 0.0f);

    // Open: from the first open sample the gain follows 1 - (1 - open)^k.
    int k = 0;
    while (d.s->mode == 0 && k < 48000) {
        feed(above, 1);
        ++k;
    }
    ASSERT_EQ(d.s->mode, 1);
    // The 1 ms opening coefficient at 48 kHz is 1 - exp(-1/48).
    const double open = 1 - std::exp(-1 / 48.0);
    for (int i = 1; i <= 48; ++i) {
        EXPECT_NEAR(d.s->gate_gain, 1 - std::pow(1 - open, i), 1e-5) << i;
        feed(above, 1);
    }
    feed(above, 48000);
    EXPECT_GT(d.s->gate_gain, 0.999f);

    // Between a quarter of the threshold and the threshold the gate stays open.
    feed(between, 48000);
    EXPECT_EQ(d.s->mode, 1);
    EXPECT_GT(d.s->gate_gain, 0.999f);

    // Below a quarter it closes, with the 40 ms coefficient.
    while (d.s->mode == 1) feed(below, 1);
    float start = d.s->gate_gain;
    feed(below, 1920);
    // 1920 samples are 40 ms, so the gain falls by (1 - close)^1920 = e^-1 of its starting value.
    EXPECT_NEAR(d.s->gate_gain, start * std::pow(std::exp(-1 / 1920.0), 1920), 1e-3);

    tolva_reset(d.s);
    EXPECT_EQ(d.s->mode, 0);
    EXPECT_EQ(d.s->gate_gain, 0.0f);
    EXPECT_EQ(d.s->gate_env, 0.0f);
}

// A reset keeps the parameters and starts everything else over: the module
// then plays as one freshly prepared with the same parameters, glides and all.
TEST(TolvaDsp, AResetModulePlaysAsAFreshlyPreparedOne) {
    // Two modules get the same parameters. One plays 0.1 s and is reset, and its next output must
    // equal the fresh one's bit for bit. After the reset, drive_target still holds 10 dB, or
    // 10^0.5.
    const std::pair<int, float> params[] = {{TOLVA_BITE_DB, 10.0f}, {TOLVA_SPUTTER, 70.0f}, {TOLVA_GATE_DB, -60.0f},
                                            {TOLVA_MUD_HZ, 900.0f}, {TOLVA_SUB, 80.0f},     {TOLVA_SUB_HZ, 150.0f},
                                            {TOLVA_OUT_DB, -3.0f}};
    std::vector<float> in(4800);
    for (size_t i = 0; i < in.size(); ++i) in[i] = 0.5f * static_cast<float>(std::sin(i * 0.05));

    Dsp played, fresh;
    for (Dsp* d : {&played, &fresh}) {
        tolva_prepare(d->s, 48000.0f, 256);
        for (auto [index, value] : params) tolva_set_param(d->s, index, value);
    }
    played.run(in, 256);
    tolva_reset(played.s);
    EXPECT_EQ(played.s->mode, 0);
    EXPECT_LT(rel(played.s->drive_target, std::pow(10.0, 0.5)), 1e-6);

    const std::vector<float> after = played.run(in, 256), first = fresh.run(in, 256);
    ASSERT_EQ(after.size(), first.size());
    for (size_t i = 0; i < after.size(); ++i) ASSERT_EQ(after[i], first[i]) << "frame " << i;
}

// NaN and infinity arrive in the middle of a block, and every output frame must still be finite.
TEST(TolvaDsp, NonFiniteInputNeverReachesTheOutput) {
    Dsp d;
    tolva_prepare(d.s, 48000.0f, 64);
    std::vector<float> in(64, 0.1f);
    in[10] = NAN;
    in[20] = INFINITY;
    std::vector<float> out = d.run(in, 64);
    for (float v : out) EXPECT_TRUE(std::isfinite(v));
}

// Left and right of a 55 Hz tone through the DSP, one sample of the left
// input replaced by `bad` at frame 0, while the gate is still closed.
std::vector<float> tone_after(float bad, uint32_t frames) {
    // The right channel is the negated left channel. Only the first sample of the first block is
    // replaced by bad.
    Dsp d;
    tolva_prepare(d.s, 48000.0f, 480);
    std::vector<float> out;
    for (uint32_t at = 0; at < frames; at += 480) {
        for (uint32_t i = 0; i < 480; ++i) {
            d.s->left.data[i] = 0.5f * static_cast<float>(std::sin(2.0 * kPi * 55.0 * (at + i) / 48000.0));
            d.s->right.data[i] = -d.s->left.data[i];
        }
        if (at == 0) d.s->left.data[0] = bad;
        tolva_process(d.s, 480);
        for (uint32_t i = 0; i < 480; ++i) {
            out.push_back(d.s->left.data[i]);
            out.push_back(d.s->right.data[i]);
        }
    }
    return out;
}

// With step 2 over interleaved output, an even start reads the left channel and an odd start the
// right. A start of 48000 in 48000 frames skips the first 24000 frames.
double rms(const std::vector<float>& v, size_t from, size_t step = 1) {
    double e = 0.0;
    size_t n = 0;
    for (size_t i = from; i < v.size(); i += step, ++n) e += static_cast<double>(v[i]) * v[i];
    return std::sqrt(e / static_cast<double>(n));
}

// A NaN or infinite sample must give output identical to a 0 sample. 3e38 is finite but overflows
// the filters, so its output must stay finite and match the clean RMS within 0.01 over the second
// half second.
TEST(TolvaDsp, NoSampleLeavesAStateStuck) {
    const std::vector<float> clean = tone_after(0.0f, 48000);
    ASSERT_GT(rms(clean, 48000, 2), 0.05);
    ASSERT_GT(rms(clean, 48001, 2), 0.05);
    // Non-finite samples are read as silence.
    for (float bad : {NAN, INFINITY, -INFINITY}) EXPECT_EQ(tone_after(bad, 48000), clean) << bad;
    // A finite sample that overflows the filters costs a moment, not the sound.
    const std::vector<float> loud = tone_after(3e38f, 48000);
    for (float v : loud) ASSERT_TRUE(std::isfinite(v));
    EXPECT_NEAR(rms(loud, 48000, 2), rms(clean, 48000, 2), 0.01);
    EXPECT_NEAR(rms(loud, 48001, 2), rms(clean, 48001, 2), 0.01);
}

// The descriptor is compact JSON of exactly 753 bytes with latency 12. Latency 0 drops one digit,
// giving 752. The space check finds the first space after the "gate_db" key inside the text "noise
// gate". Parsing it back must reproduce each entry of tolva_params.
TEST(TolvaDescriptor, TextIsCompactAndExact) {
    Dsp d;
    tolva_write_descriptor(d.s, 12);
    std::string text(reinterpret_cast<const char*>(d.s->descriptor.data), d.s->descriptor.len);
    EXPECT_EQ(text.size(), 753u);
    EXPECT_EQ(text.rfind("{\"abi\":1,\"name\":\"Tolva\",\"kind\":\"effect\",\"latency\":12,\"params\":["
                         "{\"name\":\"bite_db\",\"min\":0,\"max\":40,\"default\":24,\"unit\":\"dB\",\"help\":\"fuzz drive\"}",
                         0),
              0u);
    const std::string tail =
        "{\"name\":\"out_db\",\"min\":-24,\"max\":12,\"default\":0,\"unit\":\"dB\",\"help\":\"output level\"}]}";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(text.find(' ', text.find("\"gate_db\"")), text.find("noise gate") + 5);  // spaces only inside texts

    nlohmann::json j = nlohmann::json::parse(text);
    ASSERT_EQ(j["params"].size(), 7u);
    for (int i = 0; i < TOLVA_PARAM_COUNT; ++i) {
        const nlohmann::json& p = j["params"][i];
        EXPECT_EQ(p["name"], tolva_params[i].name);
        EXPECT_EQ(p["min"].get<double>(), tolva_params[i].min);
        EXPECT_EQ(p["max"].get<double>(), tolva_params[i].max);
        EXPECT_EQ(p["default"].get<double>(), tolva_params[i].def);
        EXPECT_EQ(p["unit"], tolva_params[i].unit);
        EXPECT_EQ(p["help"], tolva_params[i].help);
    }

    tolva_write_descriptor(d.s, 0);
    EXPECT_EQ(d.s->descriptor.len, 752u);
}

// Numbers are written with no exponent and no trailing zeros: 1e-3 becomes "0.001" and 2^24
// becomes "16777216". The returned count is the length, so no terminator is needed.
TEST(TolvaDescriptor, NumbersTakeTheShortestForm) {
    struct Case {
        float value;
        const char* text;
    };
    const Case cases[] = {{0.0f, "0"},     {40.0f, "40"},      {-80.0f, "-80"},         {6000.0f, "6000"},
                          {0.1f, "0.1"},   {0.3f, "0.3"},      {-2.5f, "-2.5"},         {15.848933f, "15.848933"},
                          {1e-3f, "0.001"}, {123.456f, "123.456"}, {16777216.0f, "16777216"}};
    for (const Case& c : cases) {
        char out[48];
        uint32_t n = tolva_format_float(c.value, out);
        EXPECT_EQ(std::string(out, n), c.text);
    }
}

}  // namespace
