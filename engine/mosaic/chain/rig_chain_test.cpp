/*
 * Tests the rig chain against independent references and against itself. With a voicing that adds
 * nothing, the whole chain must match a double-precision product of textbook filter responses. The
 * gain stages alone must match DoubleStages, a double rewrite of the oversampled stage path.
 * Non-finite network results must become silence, and the block and paired runners must equal
 * run_capture bit for bit. Reset and copy must continue as a fresh or the same chain, and a
 * redesign must happen only when the instrument or a value changes.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "engine/filters/cookbook_reference.h"
#include "engine/mosaic/chain/chain_test_support.h"
#include "engine/mosaic/chain/rig_chain.h"
#include "engine/mosaic/chain/run_capture.h"
#include "engine/mosaic/default_rig.h"
#include "engine/mosaic/voicing.h"
#include "engine/testing/measure.h"

namespace korvane::mosaic {
namespace {

using korvane::testing::measure_transfer;

// Sets every linear filter away from flat; gain_db, sag and the other fields keep their defaults.
ChainParams linear_params(float tight_hz) {
    ChainParams p;
    p.input_gain = 2.0f;
    p.tight_hz = tight_hz;
    p.push_db = 5.0f;
    p.bass = 6.0f;
    p.mid = -4.0f;
    p.treble = 3.0f;
    p.presence = 5.0f;
    p.cab_blend = 1.0f;
    p.level = 0.5f;
    return p;
}

// Trim, tight high-pass, push bell, the four tone sections and level, by the
// textbook formulas in double.
std::complex<double> linear_chain(RigInstrument instrument, double fs, const ChainParams& p, double f) {
    // The leading 2.0 × 0.5 is input_gain times level from linear_params. The product has no stage
    // or cabinet term, so the test requires both to pass the signal unchanged in this setup.
    const bool bass = instrument == RigInstrument::bass;
    using dsp::cookbook::response;
    return 2.0 * 0.5 * response(1, fs, p.tight_hz, 0.707, 0, f) * response(2, fs, bass ? 600 : 800, 0.5, p.push_db, f) *
           response(3, fs, bass ? 80 : 130, 0.707, p.bass, f) * response(2, fs, bass ? 500 : 650, 0.7, p.mid, f) *
           response(4, fs, bass ? 2500 : 3200, 0.707, p.treble, f) *
           response(2, fs, bass ? 3500 : 4200, 0.9, p.presence, f);
}

TEST(RigChain, LinearVoicingIsTrimFiltersToneStackAndLevelByTheFormulas) {
    for (RigInstrument instrument : {RigInstrument::guitar, RigInstrument::bass}) {
        for (float fs : {48000.0f, 44100.0f}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(instrument)) + " at " + std::to_string(fs));
            // Bass gets a 40 Hz tight corner and guitar 95 Hz.
            const ChainParams p = linear_params(instrument == RigInstrument::bass ? 40.0f : 95.0f);
            for (double f : {60.0, 130.0, 400.0, 800.0, 1500.0, 3200.0, 4200.0, 9000.0, 16000.0}) {
                RigChain chain = new_rig_chain(fs);
                update_chain_filters(chain, p, linear_voicing(), instrument);
                // One second of a 0.25-amplitude sine per frequency; only the second half is
                // measured, after the filters have settled.
                const std::size_t n = static_cast<std::size_t>(fs);
                std::vector<float> in(n), out(n);
                for (std::size_t i = 0; i < n; ++i) {
                    in[i] = 0.25f * static_cast<float>(std::sin(2 * std::numbers::pi * f * double(i) / fs));
                    out[i] = run_capture(chain, in[i], p, linear_voicing());
                }
                const std::size_t settle = n / 2;
                const auto t = measure_transfer(std::span(in).subspan(settle), std::span(out).subspan(settle), f, fs);
                const std::complex<double> expected = linear_chain(instrument, fs, p, f);
                EXPECT_NEAR(t.gain_db, 20 * std::log10(std::abs(expected)), 0.02) << f << " Hz";
                // std::remainder wraps the phase difference into [−π, π], so a whole-turn offset
                // does not count as error.
                EXPECT_NEAR(std::remainder(t.phase - std::arg(expected), 2 * std::numbers::pi), 0.0, 0.005) << f;
            }
        }
    }
}

// The gain stages written out again in double from their definition: the
// Butterworth sections at four times the rate, both stage curves, coupling,
// sag, limit, DC blocker and clean low band.
class DoubleStages {
public:
    // Mirrors the order of steps in stage_section but builds every filter as an explicit double
    // biquad, with no guard offsets.
    DoubleStages(double fs, const Voicing& v, const ChainParams& p) : v_(v), p_(p), fs_(fs) {
        // The anti-image corner is min(0.45 fs, 22000): 21600 Hz at 48000.
        const double raised = 4 * fs, cut = std::min(0.45 * fs, 22000.0);
        for (int k = 0; k < 6; ++k) {
            // Section Qs of a 12th-order Butterworth low-pass, the highest first.
            const double q = 1 / (2 * std::cos((2 * (5 - k) + 1) * std::numbers::pi / 24));
            up_[k] = low_pass(raised, cut, q);
            down_[k] = up_[k];
        }
        // The clean low band at the base rate, as in low_band_row: 160 Hz, Q 0.707.
        low_ = low_pass(fs, 160, 0.707);
        for (std::size_t k = 0; k < 3; ++k) g_[k] = k < v.stages ? std::pow(10.0, v.split[k] * p.gain_db / 20) : 1.0;
        a_hp_ = 1 - std::exp(-2 * std::numbers::pi * v.hp_hz / raised);
        a_lp_ = 1 - std::exp(-2 * std::numbers::pi * std::min<double>(v.lp_hz, 0.45 * fs) / raised);
        attack_ = 1 - std::exp(-1 / (0.002 * raised));
        release_ = 1 - std::exp(-1 / (0.15 * raised));
    }

    double step(double u) {
        if (v_.stages == 0) return u;
        const double low = low_.run(u);
        double out = 0;
        for (int k = 0; k < 4; ++k) {
            // Zero insertion: phase 0 gets 4u and phases 1 to 3 get zero; the factor 4 restores
            // the level the zeros take away once the low-pass cascade smooths them.
            double w = k == 0 ? 4 * u : 0;
            for (Section& s : up_) w = s.run(w);
            double y = curve(w * g_[0] + v_.bias[0], 0);
            if (v_.stages >= 2) {
                h1_ += (y - h1_) * a_hp_;
                l1_ += ((y - h1_) - l1_) * a_lp_;
                y = curve(l1_ * g_[1] + v_.bias[1], 1);
            }
            if (v_.stages >= 3) {
                h2_ += (y - h2_) * a_hp_;
                l2_ += ((y - h2_) - l2_) * a_lp_;
                y = curve(l2_ * g_[2] + v_.bias[2], 2);
            }
            const double e = std::fabs(y);
            env_ += (e - env_) * (e > env_ ? attack_ : release_);
            // Dividing by 1 + 1.6 × sag × env is the same as multiplying by the chain's z.
            y /= env_ * p_.sag * 1.6 + 1;
            if (v_.limit > 0) y = std::tanh(y * v_.limit) / v_.limit;
            // Every phase goes through the down cascade to keep its state right, but only phase 0
            // is kept.
            for (Section& s : down_) y = s.run(y);
            if (k == 0) out = y;
        }
        // The same DC blocker as the chain, without the guard offset.
        const double dc = 0.9975 * dc_state_ + (out - dc_prev_);
        dc_prev_ = out;
        dc_state_ = dc;
        return 3 * p_.low_clean * low + 0.5 * dc;
    }

private:
    struct Section {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, s1 = 0, s2 = 0;
        // Transposed direct form II, with s1 and s2 the two state values.
        double run(double x) {
            const double y = b0 * x + s1;
            s1 = b1 * x - a1 * y + s2;
            s2 = b2 * x - a2 * y;
            return y;
        }
    };
    static Section low_pass(double fs, double f0, double q) {
        // Standard bilinear low-pass biquad with every coefficient divided by a0 = 1 + sin w /
        // (2q), so the leading denominator term is 1.
        const double w = 2 * std::numbers::pi * f0 / fs, c = std::cos(w), al = std::sin(w) / (2 * q), a0 = 1 + al;
        return {(1 - c) / 2 / a0, (1 - c) / a0, (1 - c) / 2 / a0, -2 * c / a0, (1 - al) / a0};
    }
    double curve(double v, std::size_t k) const {
        auto f = [&](double x) {
            const double c = std::clamp(0.8 * x, -1.0, 1.0);
            return v_.hard[k] * (1.5 * c - 0.5 * c * c * c) + (1 - v_.hard[k]) * std::tanh(x);
        };
        // Taking off the value at the bias makes zero input give zero output, as bias_out does in
        // the chain.
        return f(v) - f(v_.bias[k]);
    }

    const Voicing& v_;
    ChainParams p_;
    double fs_;
    std::array<Section, 6> up_, down_;
    Section low_;
    std::array<double, 3> g_{};
    double a_hp_, a_lp_, attack_, release_;
    double h1_ = 0, h2_ = 0, l1_ = 0, l2_ = 0, env_ = 0, dc_prev_ = 0, dc_state_ = 0;
};

TEST(RigChain, GainStagesMatchADoubleRecomputationForEveryVoicing) {
    // The linear voicing plus every voicing in both instrument tables.
    std::vector<std::pair<RigInstrument, const Voicing*>> rows = {{RigInstrument::guitar, &linear_voicing()}};
    for (RigInstrument instrument : {RigInstrument::guitar, RigInstrument::bass}) {
        for (const Voicing& v : voicing_table(instrument)) rows.emplace_back(instrument, &v);
    }
    for (const auto& [instrument, voicing] : rows) {
        SCOPED_TRACE(std::string(voicing->name) + (instrument == RigInstrument::bass ? " bass" : " guitar"));
        // Each voicing is tested at the gain its rig sets, so the stages are driven as hard as in
        // use.
        const Rig rig = rig_from_voicing(instrument, voicing->name);
        ChainParams p;
        p.gain_db = static_cast<float>(rig.gain_db);
        p.sag = 0.3f;
        p.low_clean = 0.5f;
        RigChain chain = new_rig_chain(48000);
        update_chain_filters(chain, p, *voicing, instrument);
        DoubleStages reference(48000, *voicing, p);
        const std::vector<float> x = testing::test_signal(6000, 0.4f);
        double error = 0, top = 0;
        for (float u : x) {
            const double expected = reference.step(u);
            error = std::max(error, std::fabs(stage_section(chain, u, p, *voicing) - expected));
            top = std::max(top, std::fabs(expected));
        }
        // top above 0.01 keeps an all-silent output from passing; the error bound is 2e-4 of the
        // largest expected value.
        EXPECT_GT(top, 0.01);
        EXPECT_LE(error, 2e-4 * top);
        // sag_gain must stay within [0, 1], as z does for non-negative sag.
        EXPECT_GE(chain.sag_gain, 0.0f);
        EXPECT_LE(chain.sag_gain, 1.0f);
    }
}

TEST(RigChain, NetworkResultsThatAreNotFiniteBecomeSilence) {
    const ChainParams p;
    // A Linear network whose one weight overflows on a loud sample (the
    // capture reader refuses such a weight; the chain does not rely on it).
    RigChain capture = new_rig_chain(48000);
    CaptureModel overflowing;
    LinearNet linear;
    // 3e38 × 100 overflows float, so the network's result is not finite and must become 0.
    linear.kernel = {3e38f};
    linear.history.assign(2, 0.0f);
    overflowing.network = std::move(linear);
    capture.capture = std::move(overflowing);
    update_chain_filters(capture, p, linear_voicing(), RigInstrument::guitar);
    EXPECT_EQ(run_capture(capture, 100.0f, p, linear_voicing()), 0.0f);
    // After the overflow, a tiny input must still give a finite result.
    EXPECT_TRUE(std::isfinite(run_capture(capture, 1e-30f, p, linear_voicing())));
    // The learned net the same way: solo it replaces the stages' signal, else its correction is dropped.
    for (bool solo : {true, false}) {
        SCOPED_TRACE(solo);
        RigChain learned = new_rig_chain(48000), plain = new_rig_chain(48000);
        learned.learned = build_learned_net(testing::overflowing_tcn(solo));
        for (RigChain* c : {&learned, &plain})
            update_chain_filters(*c, p, find_voicing(RigInstrument::guitar, "edge"), RigInstrument::guitar);
        const Voicing& edge = find_voicing(RigInstrument::guitar, "edge");
        for (float x : {0.5f, -0.7f, 0.9f}) {
            const float without = run_capture(plain, x, p, edge);
            // Solo, the learned output replaces the stage signal, so a non-finite one gives 0;
            // otherwise its correction is dropped and the output equals a chain with no learned
            // net.
            EXPECT_EQ(run_capture(learned, x, p, edge), solo ? 0.0f : without);
        }
    }
}

// Every kind of chain, with the three values that move within a block ramping.
std::vector<RigChain> chain_kinds() {
    std::vector<RigChain> chains;
    // Kind 0 is the plain chain, 1 the small_wavenet capture, 2 and 3 solo and non-solo learned
    // nets, 4 a one-layer LSTM capture; every kind gets the same 1500-point cabinet.
    for (int kind = 0; kind < 5; ++kind) {
        RigChain c = new_rig_chain(48000);
        if (kind == 1) c.capture = testing::read_ok(testing::small_wavenet());
        if (kind == 2) c.learned = build_learned_net(testing::small_tcn(true));
        if (kind == 3) c.learned = build_learned_net(testing::small_tcn(false));
        if (kind == 4)
            c.capture =
                testing::read_ok(testing::make_capture("LSTM", R"({"num_layers":1,"input_size":1,"hidden_size":3})",
                                                       testing::spread_weights(4 * 3 * 4 + 3 * 4 + 3 + 3 + 3 + 1)));
        install_cabinet_taps(c.cabinet, cabinet_response(testing::spread_weights(1500)));
        chains.push_back(std::move(c));
    }
    return chains;
}

TEST(RigChain, BlocksAndPairsEqualSampleBySampleBitForBit) {
    const Voicing& crunch = find_voicing(RigInstrument::guitar, "crunch");
    ChainParams p = testing::crunch_params();
    // A drive of 4 scales the value into networks that take drive, so those paths are exercised.
    p.drive = 4;
    const std::vector<float> x = testing::test_signal(1000), x2 = testing::test_signal(1000, 0.2f);
    std::vector<float> gain(x.size()), blend(x.size()), level(x.size());
    // Over 1000 samples gain rises from 1 to about 2, blend from 0.5 to about 1, and level falls
    // from 0.8 to about 0.5.
    for (std::size_t i = 0; i < x.size(); ++i) {
        gain[i] = 1.0f + 0.001f * static_cast<float>(i);
        blend[i] = 0.5f + 0.0005f * static_cast<float>(i);
        level[i] = 0.8f - 0.0003f * static_cast<float>(i);
    }
    std::vector<RigChain> singles = chain_kinds(), blocks = chain_kinds(), lefts = chain_kinds(),
                          rights = chain_kinds();
    for (std::size_t k = 0; k < singles.size(); ++k) {
        SCOPED_TRACE(k);
        for (auto* set : {&singles, &blocks, &lefts, &rights})
            update_chain_filters((*set)[k], p, crunch, RigInstrument::guitar);
        std::vector<float> expected(x.size()), expected2(x.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            expected[i] = run_capture(singles[k], x[i], testing::at_sample(p, gain, blend, level, i), crunch);
        }
        // A separate chain of the same kind gives the right channel's reference, because rights[k]
        // runs x2 rather than x.
        RigChain again = std::move(chain_kinds()[k]);
        update_chain_filters(again, p, crunch, RigInstrument::guitar);
        for (std::size_t i = 0; i < x.size(); ++i) {
            expected2[i] = run_capture(again, x2[i], testing::at_sample(p, gain, blend, level, i), crunch);
        }
        const ChainRamps ramps{gain.data(), blend.data(), level.data()};
        std::vector<float> y(x.size()), left(x.size()), right(x.size());
        // Splitting at 300 puts a call boundary inside a 128-sample chunk, so chunking must carry
        // state across both.
        run_capture_block(blocks[k], x.data(), y.data(), 300, p, ramps, crunch);
        const ChainRamps later{gain.data() + 300, blend.data() + 300, level.data() + 300};
        run_capture_block(blocks[k], x.data() + 300, y.data() + 300, 700, p, later, crunch);
        run_capture_block_pair(lefts[k], rights[k], x.data(), x2.data(), left.data(), right.data(), x.size(), p, ramps,
                               crunch);
        for (std::size_t i = 0; i < x.size(); ++i) {
            ASSERT_EQ(y[i], expected[i]) << i;
            ASSERT_EQ(left[i], expected[i]) << i;
            ASSERT_EQ(right[i], expected2[i]) << i;
        }
        // drive_peak must also agree, since the block path updates it in its first pass.
        EXPECT_EQ(blocks[k].drive_peak, singles[k].drive_peak);
    }
}

TEST(RigChain, ResetAndStateCopyCarryOnAsAFreshOrTheSameChain) {
    const Voicing& high = find_voicing(RigInstrument::guitar, "high_gain");
    ChainParams p;
    p.gain_db = 46;
    p.tight_hz = 130;
    p.sag = 0.2f;
    const std::vector<float> x = testing::test_signal(3000);
    std::vector<RigChain> played = chain_kinds(), fresh = chain_kinds(), copies = chain_kinds();
    for (std::size_t k = 0; k < played.size(); ++k) {
        SCOPED_TRACE(k);
        // All three sets are designed first because copy_chain_state moves only running state, not
        // gains or coefficients.
        for (auto* set : {&played, &fresh, &copies}) update_chain_filters((*set)[k], p, high, RigInstrument::guitar);
        for (float v : x) run_capture(played[k], v, p, high);
        copy_chain_state(copies[k], played[k]);
        for (std::size_t i = 0; i < 500; ++i) {
            ASSERT_EQ(run_capture(copies[k], x[i], p, high), run_capture(played[k], x[i], p, high)) << i;
        }
        // Reset must leave the played chain behaving exactly like one that never ran.
        reset_rig_chain(played[k]);
        for (std::size_t i = 0; i < 500; ++i) {
            ASSERT_EQ(run_capture(played[k], x[i], p, high), run_capture(fresh[k], x[i], p, high)) << i;
        }
    }
}

TEST(RigChain, FilterDesignRunsOnlyWhenAValueOrTheInstrumentChanges) {
    const Voicing& crunch = find_voicing(RigInstrument::guitar, "crunch");
    RigChain chain = new_rig_chain(48000);
    EXPECT_EQ(chain.last_instrument, nothing_applied);
    ChainParams p;
    p.tight_hz = 95;
    update_chain_filters(chain, p, crunch, RigInstrument::guitar);
    const float designed = chain.tight.b0;
    chain.tight.b0 = 123.0f;  // a marker the next design would overwrite
    update_chain_filters(chain, p, crunch, RigInstrument::guitar);
    EXPECT_EQ(chain.tight.b0, 123.0f);
    // tight's frequency comes from tight_hz for both instruments, so switching to bass redesigns
    // it back to exactly the guitar value.
    update_chain_filters(chain, p, crunch, RigInstrument::bass);
    EXPECT_EQ(chain.tight.b0, designed);
    chain.tight.b0 = 123.0f;
    // A NaN value never compares equal, so every call with it redesigns.
    p.tight_hz = std::nanf("");
    update_chain_filters(chain, p, crunch, RigInstrument::bass);
    update_chain_filters(chain, p, crunch, RigInstrument::bass);
    EXPECT_NE(chain.tight.b0, 123.0f);
}

}  // namespace
}  // namespace korvane::mosaic
