/*
 * Tests the compressor against textbook references: the static soft-knee curve with range, mix and
 * makeup, and one-pole attack and release timing at three rates. Further tests cover the key
 * high-pass against the cookbook magnitude and its 20.5 Hz switch, the rule for taking a sidechain
 * key, the four level histories, and empty blocks. The last two tests cover embedding. A partial
 * option map reapplied every 64 frames must match the full default map bit for bit without
 * allocating or locking. Reapplying options must not disturb the envelope or filter state.
 */
#include "engine/dsp/dynamics/compressor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "engine/device/device_meters.h"
#include "engine/device/device_options.h"
#include "engine/dsp/dynamics/dynamics_test_support.h"
#include "engine/testing/measure.h"
#include "engine/testing/realtime_counter.h"
#include "engine/testing/signals.h"

namespace korvane::dsp {
namespace {

using testing::BlockSizes;
using testing::StereoBuffer;
using namespace test;

// Textbook static curve of a soft-knee compressor (output level from input
// level, both in dB), knee of full width w centred on the threshold.
double textbook_output_db(double x, double t, double r, double w) {
    // Below the knee the level passes unchanged, inside it the quadratic blends into the ratio
    // line, and above it the ratio applies. For example, threshold -18, ratio 3 and knee 6 at -6
    // dB give -14 dB out, 8 dB of reduction. At -17 dB, inside the knee, the output is about
    // -17.89 dB.
    if (2.0 * (x - t) < -w) return x;
    if (w > 0.0 && 2.0 * std::fabs(x - t) <= w) return x + (1.0 / r - 1.0) * std::pow(x - t + w / 2.0, 2) / (2.0 * w);
    return x > t ? t + (x - t) / r : x;
}

struct StaticCase {
    double threshold, ratio, knee, range, mix, makeup, level;
};

TEST(Compressor, StaticCurveMatchesTheTextbookSoftKneeComputer) {
    // The cases cover each knee region, a ratio of 1, range caps of 12 and 0, mixes of 0, 0.5 and
    // 1.5, positive and negative makeup, and a threshold of 0.
    const StaticCase cases[] = {
        {-18, 3, 6, 60, 1, 0, -6},   {-18, 3, 6, 60, 1, 0, -17},   {-18, 3, 6, 60, 1, 0, -21},
        {-18, 3, 6, 60, 1, 0, -15},  {-18, 3, 0, 60, 1, 0, -17.9}, {-18, 3, 0, 60, 1, 0, -18.1},
        {-18, 1, 6, 60, 1, 0, 0},    {-30, 20, 12, 60, 1, 0, 0},   {-40, 10, 0, 12, 1, 0, -6},
        {-40, 10, 6, 0, 1, 0, -6},   {-30, 4, 6, 60, 0, 0, -6},    {-30, 4, 6, 60, 0.5, 0, -6},
        {-30, 4, 6, 60, 1.5, 0, -6}, {-24, 2, 6, 60, 1, 6, -10},   {-24, 2, 6, 60, 1, -12, -3},
        {-60, 4, 24, 60, 1, 0, -10}, {-60, 4, 24, 60, 1, 0, -58},  {0, 5, 0, 60, 1, 0, -1},
    };
    for (const StaticCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "threshold " << c.threshold << " ratio " << c.ratio << " knee " << c.knee << " range "
                     << c.range << " mix " << c.mix << " makeup " << c.makeup << " level " << c.level);
        auto rig = rig_for("compressor", 48000.0f,
                           defaults_with("compressor", {{"threshold_db", c.threshold},
                                                        {"ratio", c.ratio},
                                                        {"knee_db", c.knee},
                                                        {"range_db", c.range},
                                                        {"mix", c.mix},
                                                        {"makeup_db", c.makeup},
                                                        {"attack_ms", 0.1},
                                                        {"release_ms", 10}}));
        const double amplitude = from_db(c.level);
        // A 0.1 ms attack over 4800 samples settles the envelope well before the final sample,
        // which is the one compared.
        const StereoBuffer out = rig.run(StereoBuffer(square(amplitude, 4800)), BlockSizes::fixed(256));

        // The expected reduction is capped by the range in the same way as the device's target.
        const double gr = std::min(c.level - textbook_output_db(c.level, c.threshold, c.ratio, c.knee), c.range);
        const double wet = from_db(-gr + c.makeup);
        // Signed: a mix above 1 turns the dry share negative.
        const double gain = wet * c.mix + (1.0 - c.mix);
        // The tolerance is 0.01 dB of the expected gain, whatever its sign.
        const double tolerance = std::fabs(gain) * (from_db(0.01) - 1.0);
        const float last_in = square(amplitude, 4800).back();
        EXPECT_NEAR(out.left.back() / last_in, gain, tolerance);
        EXPECT_NEAR(out.right.back() / last_in, gain, tolerance);
        EXPECT_NEAR(rig.device().meters()->value(0), gr, 0.01);
    }
}

// Envelope in dB read back from the gain of a mix 1, makeup 0 compressor.
std::vector<double> envelope_of(const StereoBuffer& in, const StereoBuffer& out) {
    std::vector<double> env(in.frames());
    // Dividing output by input sample by sample and inverting the device's dB gain reads the
    // envelope back directly.
    for (std::size_t i = 0; i < env.size(); ++i) env[i] = -to_db(out.left[i] / in.left[i]);
    return env;
}

// Returns the offset from `from` of the first value at or below limit, or x.size() if there is
// none.
std::size_t first_at_or_below(const std::vector<double>& x, std::size_t from, double limit) {
    for (std::size_t i = from; i < x.size(); ++i)
        if (x[i] <= limit) return i - from;
    return x.size();
}

TEST(Compressor, AttackAndReleaseFollowTheOnePoleTimeConstantAtEachRate) {
    // Hard knee, threshold -40, ratio 20: a -10 dB square asks for 28.5 dB.
    const double target = 30.0 * (1.0 - 1.0 / 20.0);
    struct Times {
        double attack_ms, release_ms;
    };
    for (const float rate : {44100.0f, 48000.0f, 96000.0f}) {
        for (const Times t : {Times{10, 120}, Times{1, 50}, Times{30, 500}}) {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, attack " << t.attack_ms << " release " << t.release_ms);
            auto rig = rig_for("compressor", rate,
                               defaults_with("compressor", {{"threshold_db", -40},
                                                            {"ratio", 20},
                                                            {"knee_db", 0},
                                                            {"attack_ms", t.attack_ms},
                                                            {"release_ms", t.release_ms}}));
            // ta and tr are the attack and release time constants in samples.
            const double ta = t.attack_ms * 0.001 * rate, tr = t.release_ms * 0.001 * rate;
            // The loud part lasts 20 attack constants so the envelope settles. The quiet part, at
            // -80 dB and far under the threshold, lasts 6 release constants.
            const auto loud = static_cast<std::size_t>(20 * ta), quiet = static_cast<std::size_t>(6 * tr);
            std::vector<float> x = square(from_db(-10), loud + quiet);
            for (std::size_t i = loud; i < x.size(); ++i) x[i] *= static_cast<float>(from_db(-70));
            const StereoBuffer in(x);
            const std::vector<double> env = envelope_of(in, rig.run(in, BlockSizes::fixed(256)));

            // A single-precision coefficient near 1 is off by up to half its
            // spacing, 2^-25, which moves the 63 % point by about (t rate)^2 2^-25.
            const auto crossing_slack = [](double n) { return 1.0 + n * n * std::ldexp(1.0, -25); };
            // Attack: env(n) = G (1 - c^(n+1)); it first reaches 63 % at n = t rate - 1.
            std::size_t n63 = 0;
            while (env[n63] < target * (1.0 - std::exp(-1.0))) ++n63;
            EXPECT_NEAR(static_cast<double>(n63), std::ceil(ta - 1.0), crossing_slack(ta));
            for (const double at : {0.5, 2.0}) {
                const auto n = static_cast<std::size_t>(at * ta);
                // Mid-attack points at half and at twice the time constant must sit on the
                // exponential rise, within 0.02 dB.
                EXPECT_NEAR(env[n], target * (1.0 - std::exp(-(static_cast<double>(n) + 1.0) / ta)), 0.02);
            }
            // Release: env(m) = G c^(m+1) from the last loud sample on.
            // The float envelope stops within about half an ulp / (1 - c) of its target.
            const double settled = env[loud - 1];
            EXPECT_NEAR(settled, target, std::ldexp(1.0, -19) * ta);
            EXPECT_NEAR(static_cast<double>(first_at_or_below(env, loud, settled * std::exp(-1.0))),
                        std::ceil(tr - 1.0), crossing_slack(tr));
            const auto m = static_cast<std::size_t>(0.5 * tr);
            // A point half a release constant in must sit on the exponential decay from the
            // settled level.
            EXPECT_NEAR(env[loud + m], settled * std::exp(-(static_cast<double>(m) + 1.0) / tr), 0.02);
        }
    }
}

TEST(Compressor, KeyHighPassMatchesTheCookbookMagnitude) {
    struct Case {
        float rate;
        double cutoff, tone;
    };
    // The last case puts a 21 Hz tone on a 21 Hz cut-off, just above the 20.5 Hz switch, so the
    // filter is on and the tone sits at its corner.
    const Case cases[] = {{48000, 100, 50},    {48000, 100, 100},  {48000, 1000, 300},
                          {44100, 2000, 1000}, {96000, 500, 5000}, {48000, 21, 21}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, cut-off " << c.cutoff << ", tone " << c.tone);
        auto rig =
            rig_for("compressor", c.rate, defaults_with("compressor", {{"key_hpf_hz", c.cutoff}, {"key_listen", 1}}));
        const auto frames = static_cast<std::size_t>(c.rate);
        const StereoBuffer in(testing::sine(c.tone, -6, c.rate, frames));
        const StereoBuffer out = rig.run(in, BlockSizes::fixed(256));
        // Half a second of settling is skipped before the transfer at the tone is measured.
        const std::size_t skip = frames / 2;
        const auto tail = [&](const std::vector<float>& v) { return std::span(v).subspan(skip); };
        const double expected = to_db(std::abs(cookbook_pass(true, c.rate, c.cutoff, 0.707, c.tone)));
        EXPECT_NEAR(testing::measure_transfer(tail(in.left), tail(out.left), c.tone, c.rate).gain_db, expected, 0.02);
        EXPECT_NEAR(testing::measure_transfer(tail(in.right), tail(out.right), c.tone, c.rate).gain_db, expected, 0.02);
    }
}

TEST(Compressor, KeyFilterIsOffUpTo20Point5Hz) {
    const StereoBuffer in(testing::white_noise(-6, 4096));
    for (const double hz : {20.0, 20.5, 21.0}) {
        SCOPED_TRACE(hz);
        auto rig =
            rig_for("compressor", 48000.0f, defaults_with("compressor", {{"key_hpf_hz", hz}, {"key_listen", 1}}));
        const StereoBuffer out = rig.run(in, BlockSizes::fixed(256));
        // 20.75 only separates the cases: 20 and 20.5 Hz must pass the noise bit for bit, and 21
        // Hz must change it.
        EXPECT_EQ(out.left == in.left && out.right == in.right, hz < 20.75);
    }
}

TEST(Compressor, KeyRuleNeedsBothSlicesToCoverTheBlock) {
    struct Case {
        bool routed;
        std::size_t left, right, block;
        bool in_use;
    };
    // A key counts only if both slices are at least as long as the block. Longer slices are fine,
    // one short slice rejects the key, and an empty block with empty slices still counts as in
    // use.
    const Case cases[] = {
        {false, 0, 0, 256, false},    {true, 256, 256, 256, true},  {true, 300, 257, 256, true},
        {true, 255, 256, 256, false}, {true, 256, 255, 256, false}, {true, 0, 0, 0, true},
        {true, 10, 300, 11, false},
    };
    const std::vector<float> quiet = square(from_db(-60), 256);
    const std::vector<float> loud = square(from_db(-6), 300);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "routed " << c.routed << ", slices " << c.left << " and " << c.right << ", block " << c.block);
        CompressorDevice comp;
        comp.prepare_compressor(48000.0f);
        comp.apply_compressor_options(
            defaults_with("compressor", {{"threshold_db", -40}, {"ratio", 20}, {"knee_db", 0}, {"attack_ms", 0.1}}));
        std::vector<float> l(quiet.begin(), quiet.begin() + static_cast<std::ptrdiff_t>(c.block)), r = l;
        ProcessContext context;
        if (c.routed) {
            context.sidechain_left = std::span(loud.data(), c.left);
            context.sidechain_right = std::span(loud.data(), c.right);
        }
        // The value is preset to 0.5 so the check proves process_compressor wrote it.
        comp.meters()->set_value(1, 0.5f);
        comp.process_compressor(l, r, context);
        EXPECT_EQ(comp.meters()->value(1), c.in_use ? 1.0f : 0.0f);
        if (c.block > 0) {
            // The quiet input alone sits below the threshold; only the loud key compresses.
            EXPECT_EQ(std::fabs(l.back()) < 0.5f * std::fabs(quiet.back()), c.in_use);
        }
    }
}

TEST(Compressor, FeedsItsFourHistories) {
    CompressorDevice comp;
    comp.prepare_compressor(48000.0f);  // 400 samples per history point
    comp.apply_compressor_options(
        defaults_with("compressor", {{"threshold_db", -40}, {"ratio", 20}, {"knee_db", 0}, {"attack_ms", 0.1}}));
    const std::vector<float> key = square(0.25, 400);
    std::vector<float> l = square(0.5, 400), r = square(0.125, 400);
    ProcessContext context;
    context.sidechain_left = key;
    context.sidechain_right = key;
    comp.process_compressor(l, r, context);

    const DeviceMeters& m = *comp.meters();
    // One 400-sample block fills exactly one point of each history.
    for (std::size_t k = 0; k < 4; ++k) ASSERT_EQ(m.level(k).position(), 1u) << k;
    const double env = m.value(0);
    // History 0 takes the input peak across both channels, 0.5 here.
    EXPECT_FLOAT_EQ(m.level(0).newest(), 0.5f);
    EXPECT_NEAR(m.level(1).newest(), *std::max_element(l.begin(), l.end()), 1e-7);
    EXPECT_NEAR(m.level(2).newest(), env, 1e-5);  // the envelope only rises here
    // The key at 0.25, about -12 dB, is about 28 dB over -40, so ratio 20 asks for about 26.6 dB.
    EXPECT_NEAR(env, (to_db(0.25) + 40.0) * (1.0 - 1.0 / 20.0), 0.01);
    EXPECT_FLOAT_EQ(m.level(3).newest(), 0.25f);

    // Without a key the key history takes zeros.
    std::vector<float> l2 = square(0.5, 400), r2 = l2;
    comp.process_compressor(l2, r2, ProcessContext{});
    EXPECT_EQ(m.level(3).newest(), 0.0f);
    EXPECT_EQ(m.value(1), 0.0f);
}

TEST(Compressor, EmptyBlockWritesTheMetersAndChangesNoState) {
    const Options options = defaults_with("compressor", {{"threshold_db", -40}, {"key_hpf_hz", 200}});
    CompressorDevice a, b;
    for (CompressorDevice* c : {&a, &b}) {
        c->prepare_compressor(48000.0f);
        c->apply_compressor_options(options);
    }
    const std::vector<float> noise = testing::white_noise(-6, 1000);
    std::vector<float> la = noise, ra = noise, lb = noise, rb = noise;
    a.process_compressor(la, ra, ProcessContext{});
    b.process_compressor(lb, rb, ProcessContext{});

    const std::vector<float> key(16, 1.0f);
    ProcessContext keyed;
    keyed.sidechain_left = key;
    keyed.sidechain_right = key;
    // Meter 0 is spoiled first, so equality with b shows that the empty block rewrote it from the
    // unchanged envelope.
    a.meters()->set_value(0, -1.0f);
    a.process_compressor({}, {}, keyed);
    EXPECT_EQ(a.meters()->value(0), b.meters()->value(0));
    // The key counts as in use even for a zero-length block.
    EXPECT_EQ(a.meters()->value(1), 1.0f);

    la = noise, ra = noise, lb = noise, rb = noise;
    a.process_compressor(la, ra, ProcessContext{});
    b.process_compressor(lb, rb, ProcessContext{});
    // Matching outputs afterwards show that the empty block left the envelope and filter state
    // untouched.
    EXPECT_EQ(la, lb);
    EXPECT_EQ(ra, rb);
}

// What the synth's compressor module and the drum bus do with an embedded
// compressor: a few names by map, every other one at its default, chunks of
// up to 64 frames, options applied again between chunks.
struct EmbeddedCompressor {
    CompressorDevice compressor;
    Options kept;
};

TEST(Compressor, EmbeddedByValueWithAPartialMapActsAsTheFullDefaultMap) {
    const std::vector<float> in = testing::white_noise(0, 4096, 7);
    for (const double knee : {6.0, 4.0}) {
        SCOPED_TRACE(knee);
        const std::array<OptionPair, 7> pairs = {{{"threshold_db", -30},
                                                  {"ratio", 6},
                                                  {"attack_ms", 3},
                                                  {"release_ms", 80},
                                                  {"makeup_db", 4},
                                                  {"knee_db", knee},
                                                  {"mix", 1}}};
        EmbeddedCompressor embedded;
        embedded.compressor.prepare_compressor(48000.0f);
        // Fills kept with the seven pairs and with defaults for every other name.
        options_or_defaults(embedded.kept, pairs);
        embedded.compressor.apply_compressor_options(embedded.kept);

        std::vector<float> l = in, r = in;
        {
            testing::RealtimeCounter counter;
            for (std::size_t at = 0; at < l.size(); at += 64) {
                const std::size_t n = std::min<std::size_t>(64, l.size() - at);
                // Options are reapplied before each chunk, and the counter proves that neither
                // this nor processing allocates, frees or locks.
                options_or_defaults(embedded.kept, pairs);
                embedded.compressor.apply_compressor_options(embedded.kept);
                embedded.compressor.process_compressor(std::span(l).subspan(at, n), std::span(r).subspan(at, n),
                                                       ProcessContext{});
            }
            EXPECT_EQ(counter.counts().allocations, 0);
            EXPECT_EQ(counter.counts().frees, 0);
            EXPECT_EQ(counter.counts().locks, 0);
        }

        Options full = default_options("compressor");
        // The reference sets every option explicitly and runs in 1024-frame blocks, and the
        // results must be bit-identical.
        for (const auto& [name, value] : pairs) full[std::string(name)] = value;
        auto rig = rig_for("compressor", 48000.0f, full);
        const StereoBuffer whole = rig.run(StereoBuffer(in), BlockSizes::fixed(1024));
        EXPECT_EQ(l, whole.left);
        EXPECT_EQ(r, whole.right);
        // The envelope must have passed 3 dB, so the comparison covered real compression.
        EXPECT_GT(rig.device().meters()->value(0), 3.0f);
    }
}

TEST(Compressor, ReappliedOptionsKeepTheEnvelopeAndKeyFilterState) {
    const Options options = defaults_with("compressor", {{"threshold_db", -30}, {"key_hpf_hz", 300}});
    const StereoBuffer in(testing::white_noise(-3, 8192, 5));
    // A 300 Hz key filter gives the filter state something to lose if reapplying options reset it.
    auto whole = rig_for("compressor", 48000.0f, options);
    const StereoBuffer expected = whole.run(in, BlockSizes::fixed(1024));
    auto chunked = rig_for("compressor", 48000.0f, options);
    StereoBuffer out = in;
    for (std::size_t at = 0; at < in.frames(); at += 100) {
        const std::size_t n = std::min<std::size_t>(100, in.frames() - at);
        chunked.apply_options(options);
        // Options are reapplied before every 100-frame chunk, and the chunked output must equal
        // the whole run bit for bit.
        chunked.process_block(std::span(out.left).subspan(at, n), std::span(out.right).subspan(at, n));
    }
    EXPECT_EQ(out.left, expected.left);
    EXPECT_EQ(out.right, expected.right);
}

}  // namespace
}  // namespace korvane::dsp
