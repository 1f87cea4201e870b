/*
 * Checks LumoFilter against closed forms by measuring impulse responses in double precision with
 * response_at. The state-variable types are compared in magnitude with bilinear prototypes, and
 * the ladder with a small-signal formula. The comb is checked at its peak and trough levels, and
 * the formant type against a three-band model. Exact tests pin the rest: mix 0 passes input bit
 * for bit, drive is the only nonlinearity, cutoff is clamped, prepare and reset clear all history,
 * set plus step equals process, and processing never allocates, frees or locks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "engine/dsp/lumo/lumo_filter.h"
#include "engine/testing/realtime_counter.h"

using korvane::lumo::FilterSettings;
using korvane::lumo::LumoFilter;

namespace {

constexpr double kPi = std::numbers::pi;
constexpr float kRate = 48000.0f;
constexpr std::size_t kBlock = 64;

using Complex = std::complex<double>;

// Runs a signal through a freshly prepared filter in blocks, both channels fed alike.
std::vector<float> run(const FilterSettings& s, const std::vector<float>& in, std::vector<float>* right_out = nullptr) {
    // A fresh filter per call, so no result depends on earlier runs; both channels are processed
    // in place and left is returned.
    LumoFilter f;
    f.prepare(kRate);
    std::vector<float> left = in, right = in;
    for (std::size_t at = 0; at < in.size(); at += kBlock) {
        // The last block takes what remains: 1000 frames give fifteen blocks of 64 and one of 40.
        const std::size_t n = std::min(kBlock, in.size() - at);
        f.process(s, left.data() + at, right.data() + at, n);
    }
    if (right_out) *right_out = right;
    return left;
}

std::vector<float> impulse(std::size_t length, float height) {
    std::vector<float> x(length, 0.0f);
    x[0] = height;
    return x;
}

// The response at f of a linear filter, read off its impulse response in double.
Complex response_at(const std::vector<float>& h, double f, double height) {
    Complex sum = 0;
    // The discrete-time Fourier transform at f, with w in radians per frame. The impulse must be
    // long enough for h to die away, and dividing by height gives the gain for a unit input.
    const double w = 2 * kPi * f / kRate;
    for (std::size_t n = 0; n < h.size(); ++n)
        sum += static_cast<double>(h[n]) * std::polar(1.0, -w * static_cast<double>(n));
    return sum / height;
}

// Normalised analog prototypes at s = j w, w = tan(pi f / fs) / tan(pi fc / fs).
double warped(double f, double fc) { return std::tan(kPi * f / kRate) / std::tan(kPi * fc / kRate); }
// The prototypes are evaluated at s = j w with w from warped, which puts f = fc at w = 1 as the
// prewarped bilinear transform does.
Complex two_pole_denominator(Complex s, double k) { return s * s + k * s + 1.0; }

// Case 0 is 1/d, and case 1 cascades it with a section damped by √2. Cases 2 and 3 are the
// high-pass forms s²/d. Case 4 is k s / d, which is unity at w = 1. Case 5 puts a zero at w = 1.
// Any other type gives (1 - s²)/d.
Complex svf_prototype(int type, double f, double fc, double k) {
    const Complex s(0.0, warped(f, fc));
    const Complex d = two_pole_denominator(s, k);
    const Complex d2 = two_pole_denominator(s, std::sqrt(2.0));
    switch (type) {
        case 0:
            return 1.0 / d;
        case 1:
            return 1.0 / (d * d2);
        case 2:
            return s * s / d;
        case 3:
            return s * s / d * (s * s / d2);
        case 4:
            return k * s / d;
        case 5:
            return (s * s + 1.0) / d;
        default:
            return (1.0 - s * s) / d;
    }
}

// Damping k = 1/Q with Q = 0.707 × 40^res: res 0 gives k 1.414, and res 1 gives Q 28.28 and k
// 0.0354.
double svf_damping(double res) { return 1.0 / (0.707 * std::pow(40.0, res)); }

}  // namespace

TEST(LumoFilter, StateVariableTypesMatchTheirBilinearPrototypes) {
    const double fc = 1000.0;
    const double ratios[] = {0.25, 0.5, 0.9, 1.0, 1.1, 2.0, 4.0, 12.0};
    for (int type = 0; type <= 6; ++type) {
        for (double res : {0.0, 0.4, 1.0}) {
            FilterSettings s;
            s.type = static_cast<std::uint64_t>(type);
            s.cutoff = static_cast<float>(fc);
            s.res = static_cast<float>(res);
            const std::vector<float> h = run(s, impulse(16384, 1.0f));
            for (double r : ratios) {
                const double want = std::abs(svf_prototype(type, r * fc, fc, svf_damping(res)));
                const double got = std::abs(response_at(h, r * fc, 1.0));
                // The absolute 1e-3 bounds tiny stop-band gains; the 0.2% relative part bounds the
                // resonant peaks.
                EXPECT_NEAR(got, want, 1e-3 + 2e-3 * want) << "type " << type << " res " << res << " f/fc " << r;
            }
        }
    }
}

TEST(LumoFilter, BandPassIsUnityAtCutoffAndResonanceReachesQ28) {
    FilterSettings s;
    s.type = 4;
    s.cutoff = 2000.0f;
    // At s = j the band-pass k j / (j² + k j + 1) is exactly 1 for any k.
    EXPECT_NEAR(std::abs(response_at(run(s, impulse(16384, 1.0f)), 2000.0, 1.0)), 1.0, 1e-3);
    s.type = 0;
    s.res = 1.0f;  // low-pass gain at the cutoff is the quality
    // 1/(k j) has magnitude Q = 0.707 × 40 = 28.28 at res 1.
    EXPECT_NEAR(std::abs(response_at(run(s, impulse(16384, 1.0f)), 2000.0, 1.0)), 0.707 * 40.0, 0.05);
}

TEST(LumoFilter, LadderFollowsItsSmallSignalClosedForm) {
    // A 1e-4 impulse keeps the ladder in its small-signal range; response_at divides the height
    // back out.
    const double fc = 1500.0, height = 1e-4;
    for (double res : {0.0, 0.5, 0.9}) {
        FilterSettings s;
        s.type = 7;
        s.cutoff = static_cast<float>(fc);
        s.res = static_cast<float>(res);
        const double k = 3.9f * static_cast<float>(res);
        const std::vector<float> h = run(s, impulse(16384, static_cast<float>(height)));
        for (double r : {0.2, 0.5, 0.8, 1.0, 1.25, 2.0, 5.0}) {
            const Complex one_pole_inverse(1.0, warped(r * fc, fc));
            // Four one-pole sections 1/(1 + j w) inside feedback k, with input gain 1 + k/2. At DC
            // and res 0.9, k 3.51 gives 2.755 / 4.51 ≈ 0.611.
            const double want = std::abs((1.0 + k / 2) / (std::pow(one_pole_inverse, 4) + k));
            EXPECT_NEAR(std::abs(response_at(h, r * fc, height)), want, 2e-3 * want + 1e-5)
                << "res " << res << " f/fc " << r;
        }
    }
}

TEST(LumoFilter, CombPeaksAndTroughsAtMultiplesOfCutoff) {
    const double fc = 480.0;  // 100 samples at 48 kHz, no interpolation
    for (double res : {0.3, 0.8}) {
        FilterSettings s;
        s.type = 8;
        s.cutoff = static_cast<float>(fc);
        s.res = static_cast<float>(res);
        // Peaks at multiples of fc give (1 - k/2)/(1 - k), and troughs half way between give (1 -
        // k/2)/(1 + k). Res 0.8 makes k 0.788, with peaks of 2.858 and troughs of 0.339.
        const double k = 0.985f * static_cast<float>(res);
        // 32768 frames let the echoes decay: 0.788^327 is negligible.
        const std::vector<float> h = run(s, impulse(32768, 1.0f));
        for (int n = 1; n <= 5; ++n) {
            EXPECT_NEAR(std::abs(response_at(h, n * fc, 1.0)), (1 - k / 2) / (1 - k), 2e-3)
                << "peak " << n << " res " << res;
            EXPECT_NEAR(std::abs(response_at(h, (n + 0.5) * fc, 1.0)), (1 - k / 2) / (1 + k), 2e-3) << "trough " << n;
        }
    }
}

TEST(LumoFilter, CombDelayFollowsCutoffFromTheFirstBlock) {
    struct Case {
        float cutoff;
        double delay;  // samples
    };
    // 440 Hz is a fractional 109.09 frames. 16 Hz would be 3000 frames, but the expected delay
    // stops at 2046, and 5 Hz is first clamped to 16 Hz.
    const Case cases[] = {{440.0f, 48000.0 / 440.0}, {16.0f, 2046.0}, {5.0f, 2046.0}};
    for (const Case& c : cases) {
        // Fresh, after prepare from another delay, and after a reset from another delay.
        for (int history = 0; history < 3; ++history) {
            LumoFilter f;
            f.prepare(kRate);
            FilterSettings s;
            s.type = 8;
            s.res = 0.5f;
            // Histories 1 and 2 first run 128 frames at 3000 Hz, a 16-frame delay, leaving nonzero
            // state that prepare or reset must clear.
            if (history > 0) {
                s.cutoff = 3000.0f;
                std::vector<float> warm(256, 0.25f);
                f.process(s, warm.data(), warm.data() + 128, 128);
                if (history == 1)
                    f.prepare(kRate);
                else
                    f.reset();
            }
            s.cutoff = c.cutoff;
            std::vector<float> left = impulse(4096, 1.0f), right = left;
            for (std::size_t at = 0; at < left.size(); at += kBlock)
                f.process(s, left.data() + at, right.data() + at, kBlock);
            // The first echo's centre of mass sits at the delay.
            double mass = 0, moment = 0;
            // Frame 0 holds the direct impulse and is skipped, and the window ends two frames past
            // the delay, before the second echo. An echo split 0.91 and 0.09 over frames 109 and
            // 110 has its centroid at 109.09.
            for (std::size_t n = 1; n < static_cast<std::size_t>(c.delay) + 3; ++n) {
                mass += left[n];
                moment += left[n] * static_cast<double>(n);
            }
            EXPECT_NEAR(moment / mass, c.delay, 1e-3) << "cutoff " << c.cutoff << " history " << history;
        }
    }
}

TEST(LumoFilter, FormantPeaksSitAtTheVowelTable) {
    struct Case {
        float morph;
        float cutoff;
        double formants[3];
    };
    // Morph 0.125 lies midway between 0 and 0.25, so each formant is the mean, such as (730 +
    // 530)/2 = 630; cutoff 2000 doubles the 1000 Hz set.
    const Case cases[] = {
        {0.0f, 1000.0f, {730, 1090, 2440}}, {0.25f, 1000.0f, {530, 1840, 2480}},  {0.5f, 1000.0f, {270, 2290, 3010}},
        {1.0f, 1000.0f, {300, 870, 2240}},  {0.125f, 1000.0f, {630, 1465, 2460}}, {0.0f, 2000.0f, {1460, 2180, 4880}},
    };
    for (const Case& c : cases) {
        FilterSettings s;
        s.type = 9;
        s.cutoff = c.cutoff;
        s.morph = c.morph;
        s.res = 1.0f;
        const double k = 1.0 / 20.0;
        const std::vector<float> h = run(s, impulse(16384, 1.0f));
        // At its formant each band j/(j² + k j + 1) reaches 1/k, so 2k × sum gives twice that
        // band's weight plus small contributions from the other bands.
        auto model = [&](double f) {
            Complex sum = 0;
            const double weights[3] = {1.0, 0.6, 0.35};
            for (int i = 0; i < 3; ++i) {
                const Complex j(0.0, warped(f, c.formants[i]));
                sum += weights[i] * j / two_pole_denominator(j, k);
            }
            return std::abs(2 * k * sum);
        };
        for (int i = 0; i < 3; ++i) {
            const double F = c.formants[i];
            // The measured response follows the three-band model around each formant...
            for (double r : {0.9, 0.97, 1.0, 1.03, 1.1})
                EXPECT_NEAR(std::abs(response_at(h, r * F, 1.0)), model(r * F), 3e-3)
                    << "morph " << c.morph << " F " << F;
            // ...and peaks there.
            double best_f = 0, best = 0;
            // Scans ±5% in steps of 0.2% of F; the largest magnitude must sit within 1% of F.
            for (double f = 0.95 * F; f <= 1.05 * F; f += 0.002 * F) {
                const double m = std::abs(response_at(h, f, 1.0));
                if (m > best) best = m, best_f = f;
            }
            EXPECT_NEAR(best_f, F, 0.01 * F) << "morph " << c.morph << " formant " << i;
        }
    }
}

TEST(LumoFilter, MixZeroPassesTheInputExactly) {
    std::vector<float> in(1000);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = 0.8f * std::sin(0.05f * static_cast<float>(i)) + 0.3f * std::cos(0.31f * static_cast<float>(i));
    // Every type value up to 12, with heavy settings, must pass the input bit for bit on both
    // channels at mix 0.
    for (std::uint64_t type = 0; type <= 12; ++type) {
        FilterSettings s;
        s.type = type;
        s.cutoff = 700.0f;
        s.res = 0.9f;
        s.drive = 0.7f;
        s.morph = 0.4f;
        s.mix = 0.0f;
        std::vector<float> right;
        const std::vector<float> left = run(s, in, &right);
        for (std::size_t i = 0; i < in.size(); ++i) {
            ASSERT_EQ(left[i], in[i]) << "type " << type << " at " << i;
            ASSERT_EQ(right[i], in[i]) << "type " << type << " at " << i;
        }
    }
}

TEST(LumoFilter, DriveSaturatesOnlyWhileItIsAboveZero) {
    // Without drive the filter is linear: doubling the input doubles the output exactly.
    auto doubled_exactly = [](float first_drive, float second_drive) {
        // Doubling is exact in binary floating point, so a filter built only from linear float
        // operations gives exactly twice the output; any saturation breaks the equality.
        LumoFilter a, b;
        a.prepare(kRate);
        b.prepare(kRate);
        FilterSettings s;
        s.cutoff = 3000.0f;
        bool exact = true;
        for (int block = 0; block < 2; ++block) {
            // The second block ramps from the first block's drive, so a drive falling to 0 still
            // saturates; only the second block is compared.
            s.drive = block == 0 ? first_drive : second_drive;
            std::vector<float> x(kBlock), y(kBlock), x2(kBlock), y2(kBlock);
            for (std::size_t i = 0; i < kBlock; ++i)
                x[i] = y[i] = 0.5f * std::sin(0.2f * static_cast<float>(i + block * kBlock));
            for (std::size_t i = 0; i < kBlock; ++i) x2[i] = y2[i] = 2.0f * x[i];
            a.process(s, x.data(), y.data(), kBlock);
            b.process(s, x2.data(), y2.data(), kBlock);
            if (block == 1)
                for (std::size_t i = 0; i < kBlock; ++i) exact = exact && x2[i] == 2.0f * x[i];
        }
        return exact;
    };
    EXPECT_TRUE(doubled_exactly(0.0f, 0.0f));
    EXPECT_FALSE(doubled_exactly(0.5f, 0.0f));  // the falling ramp still saturates
    EXPECT_FALSE(doubled_exactly(0.0f, 0.3f));
}

TEST(LumoFilter, CutoffIsClampedToItsRange) {
    std::vector<float> in(512);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::sin(0.7f * static_cast<float>(i));
    struct Case {
        float cutoff, same_as;
    };
    // Cutoffs under 16 Hz, negatives included, must match 16 Hz exactly, and those above 22080 Hz
    // must match 22080 Hz.
    for (const Case& c : {Case{5.0f, 16.0f}, Case{30000.0f, 22080.0f}, Case{-3.0f, 16.0f}}) {
        for (std::uint64_t type : {0u, 7u, 8u, 9u}) {
            FilterSettings a, b;
            a.type = b.type = type;
            a.cutoff = c.cutoff;
            b.cutoff = c.same_as;
            a.res = b.res = 0.3f;
            EXPECT_EQ(run(a, in), run(b, in)) << "cutoff " << c.cutoff << " type " << type;
        }
    }
}

// After a run with other settings, prepare must leave nothing behind. One 256-frame block must
// equal a fresh filter's four 64-frame blocks, so the first block starts at its own settings
// instead of ramping from the old ones.
TEST(LumoFilter, FirstBlockAfterPrepareStartsAtItsOwnSettings) {
    std::vector<float> in(256);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::sin(0.3f * static_cast<float>(i));
    for (std::uint64_t type = 0; type <= 9; ++type) {
        LumoFilter used;
        used.prepare(kRate);
        FilterSettings s;
        s.type = type;
        s.cutoff = 200.0f;
        s.res = 0.2f;
        s.mix = 0.4f;
        std::vector<float> l = in, r = in;
        used.process(s, l.data(), r.data(), 128);
        used.prepare(kRate);
        s.cutoff = 5000.0f;
        s.res = 0.7f;
        s.mix = 1.0f;
        l = in;
        r = in;
        used.process(s, l.data(), r.data(), 256);
        EXPECT_EQ(l, run(s, in)) << "type " << type;
    }
}

// set(s, 64) followed by 64 calls to step must equal process bit for bit, including the ramps
// between blocks whose cutoff, res and drive change.
TEST(LumoFilter, StepsFollowTheBlockRampLikeProcess) {
    std::vector<float> in(192);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::sin(0.11f * static_cast<float>(i)) * 0.9f;
    for (std::uint64_t type = 0; type <= 9; ++type) {
        LumoFilter whole, stepped;
        whole.prepare(kRate);
        stepped.prepare(kRate);
        std::vector<float> wl = in, wr = in, sl = in, sr = in;
        for (std::size_t block = 0; block < 3; ++block) {
            FilterSettings s;
            s.type = type;
            s.cutoff = 300.0f + 900.0f * static_cast<float>(block);
            s.res = 0.3f * static_cast<float>(block);
            s.drive = 0.2f * static_cast<float>(block);
            s.morph = 0.3f;
            s.mix = 0.9f;
            whole.process(s, wl.data() + block * 64, wr.data() + block * 64, 64);
            stepped.set(s, 64);
            for (std::size_t i = block * 64; i < block * 64 + 64; ++i) stepped.step(sl[i], sr[i]);
        }
        EXPECT_EQ(wl, sl) << "type " << type;
        EXPECT_EQ(wr, sr) << "type " << type;
    }
}

// Every type runs process, set, step and reset with drive and res raised, and the counter must
// record no allocation, free or lock.
TEST(LumoFilter, ProcessingNeverAllocatesLocksOrFrees) {
    LumoFilter f;
    f.prepare(kRate);
    std::vector<float> l(kBlock, 0.1f), r(kBlock, -0.1f);
    korvane::testing::RealtimeCounter counter;
    for (std::uint64_t type = 0; type <= 9; ++type) {
        FilterSettings s;
        s.type = type;
        s.drive = 0.5f;
        s.res = 0.6f;
        f.process(s, l.data(), r.data(), kBlock);
        f.set(s, kBlock);
        f.step(l[0], r[0]);
        f.reset();
    }
    const auto counts = counter.counts();
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.locks, 0);
}
