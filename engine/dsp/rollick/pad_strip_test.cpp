/*
 * Tests PadStrip stage by stage against reference formulas and standalone devices. It covers EQ
 * response and glide, compressor reduction and bypass, attack and release times across a rate
 * change, parity of the transient shaper, drive shapes and DC removal, restart after a pause and
 * after reset, allocation only in configure, none in process, and finite output from 1 kHz to
 * 1.536 MHz. StripRun prepares and configures a strip the way the device does. It then feeds whole
 * buffers in blocks, so each block is one EQ glide step and the last block's reduction is kept.
 */
#include "engine/dsp/rollick/pad_strip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/device/options.h"
#include "engine/filters/cookbook_reference.h"
#include "engine/testing/measure.h"
#include "engine/testing/realtime_counter.h"
#include "engine/testing/signals.h"

namespace korvane::rollick {
namespace {

namespace kt = korvane::testing;

constexpr double kRate = 48000.0;
constexpr std::size_t kBlock = 256;

using Changes = std::initializer_list<std::pair<std::string_view, double>>;

// Starts from the default settings and applies each named change, so a pad differs from neutral
// only where a test asks.
PadParams pad_with(Changes changes) {
    PadSettings s = default_pad_settings();
    for (const auto& [name, value] : changes) s[pad_param_index(name).value()] = value;
    return pad_params_from_settings(s);
}

struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
};

// A prepared strip with its pad configured, run block by block as the device runs it.
class StripRun {
public:
    // prepare runs before configure, so the compressor's options are applied at the run's own
    // rate.
    explicit StripRun(const PadParams& pad, float rate = static_cast<float>(kRate)) : pad_(pad) {
        strip_.prepare(rate);
        strip_.configure(pad_);
    }

    void set_pad(const PadParams& pad) {
        pad_ = pad;
        strip_.configure(pad_);
    }

    // The inputs are copied and processed in place one block at a time, with a shorter final
    // block. Only the last block's reduction is kept.
    Stereo run(std::span<const float> left, std::span<const float> right, std::size_t block = kBlock) {
        Stereo out{{left.begin(), left.end()}, {right.begin(), right.end()}};
        for (std::size_t at = 0; at < out.left.size(); at += block) {
            const std::size_t n = std::min(block, out.left.size() - at);
            last_reduction_db_ = strip_.process(pad_, raw_, std::span(out.left).subspan(at, n),
                                                std::span(out.right).subspan(at, n), context_);
        }
        return out;
    }
    // Feeds the same signal to both channels and returns the left one.
    std::vector<float> run(std::span<const float> mono, std::size_t block = kBlock) {
        return run(mono, mono, block).left;
    }

    PadStrip& strip() { return strip_; }
    ProcessContext& context() { return context_; }
    void set_raw(bool raw) { raw_ = raw; }
    float last_reduction_db() const { return last_reduction_db_; }

private:
    PadStrip strip_;
    PadParams pad_;
    ProcessContext context_;
    bool raw_ = false;
    float last_reduction_db_ = 0.0f;
};

std::span<const float> tail(const std::vector<float>& x, std::size_t n) { return std::span(x).last(n); }

// ---- EQ

struct Band {
    int shape;  // cookbook numbering: 2 bell, 3 low shelf, 4 high shelf
    double hz;
    double q;
    double db;
};

// Sections in series multiply their responses, so the reference adds each band's dB magnitude at
// f.
double reference_db(std::span<const Band> bands, double f) {
    double db = 0.0;
    for (const Band& b : bands)
        db += 20.0 * std::log10(std::abs(dsp::cookbook::response(b.shape, kRate, b.hz, b.q, b.db, f)));
    return db;
}

struct EqCase {
    const char* name;
    Changes changes;
    std::vector<Band> bands;
};

// 8192 silent samples are 32 blocks, so the 0.65 glide factor leaves under a millionth of each
// gain unreached before the impulse is measured. The "all four" row relies on the default
// frequencies and Qs being 100 Hz, 400 Hz at Q 1, 3000 Hz and 8000 Hz.
TEST(PadStripEq, SettledResponseIsTheCookbookShelvesAndBells) {
    const EqCase cases[] = {
        {"low shelf", {{"eq_low_db", 12}, {"eq_low_hz", 120}}, {{3, 120, 0.7, 12}}},
        {"first bell", {{"eq_mid1_db", -9}, {"eq_mid1_hz", 500}, {"eq_mid1_q", 3}}, {{2, 500, 3, -9}}},
        {"second bell", {{"eq_mid2_db", 6}, {"eq_mid2_hz", 2500}, {"eq_mid2_q", 0.5}}, {{2, 2500, 0.5, 6}}},
        {"high shelf", {{"eq_high_db", -10}, {"eq_high_hz", 6000}}, {{4, 6000, 0.7, -10}}},
        {"all four",
         {{"eq_low_db", 4}, {"eq_mid1_db", -6}, {"eq_mid2_db", 3}, {"eq_high_db", 8}, {"eq_mid2_q", 2}},
         {{3, 100, 0.7, 4}, {2, 400, 1, -6}, {2, 3000, 2, 3}, {4, 8000, 0.7, 8}}},
    };
    for (const EqCase& c : cases) {
        SCOPED_TRACE(c.name);
        StripRun run(pad_with(c.changes));
        run.run(kt::silence(8192));  // the glide settles
        const std::vector<float> in = kt::impulse(16384);
        const std::vector<float> out = run.run(in);
        const auto response = kt::FrequencyResponse::measure(in, out, kRate);
        for (const double f : {30.0, 60.0, 100.0, 150.0, 300.0, 500.0, 800.0, 1500.0, 2500.0, 4000.0, 6000.0, 9000.0,
                               14000.0, 20000.0}) {
            EXPECT_NEAR(response.magnitude_db(f), reference_db(c.bands, f), 0.02) << f << " Hz";
        }
    }
}

// The bell gain heard in each block, measured at its centre once the block's filter has settled.
std::vector<double> bell_gain_per_block(StripRun& run, std::size_t blocks) {
    // Each run call passes one 4800-sample block, so every measurement sees exactly one glide
    // step. Only the last 2400 samples are measured, after the filter's transient from the new
    // coefficients has died away.
    constexpr std::size_t kLong = 4800;
    const std::vector<float> tone = kt::sine(1000.0, -12.0, kRate, kLong);
    const double level = kt::dbfs_to_amplitude(-12.0);
    std::vector<double> gains;
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::vector<float> out = run.run(tone, kLong);
        gains.push_back(kt::amplitude_db(kt::measure_tone(tail(out, 2400), 1000.0, kRate).amplitude / level));
    }
    return gains;
}

// Each call moves a gain 0.35 of the way; an EQ that counts as off glides its gains out and then stops.
TEST(PadStripEq, GainsGlideInAndOutAndTheEqStopsWhenSilent) {
    // The EQ is switched off in two ways, by raw and by setting the gain back to 0, and both must
    // glide out the same way.
    for (const bool by_raw : {false, true}) {
        SCOPED_TRACE(by_raw ? "raw" : "gain to 0");
        const PadParams on = pad_with({{"eq_mid1_db", 12}, {"eq_mid1_hz", 1000}});
        StripRun run(on);
        EXPECT_FALSE(run.strip().eq_running());
        const std::vector<double> in = bell_gain_per_block(run, 4);
        // Blocks 0 to 3 expect 4.2, 6.93, 8.70 and 9.85 dB.
        for (std::size_t b = 0; b < in.size(); ++b)
            EXPECT_NEAR(in[b], 12.0 * (1.0 - std::pow(0.65, static_cast<double>(b + 1))), 0.05) << "block " << b;
        bell_gain_per_block(run, 20);
        EXPECT_NEAR(bell_gain_per_block(run, 1)[0], 12.0, 0.02);

        if (by_raw) {
            run.set_raw(true);
        } else {
            run.set_pad(pad_with({{"eq_mid1_hz", 1000}}));
        }
        // Gliding out, the expected gains are 12·0.65^n: 7.8, 5.07 and 3.30 dB.
        const std::vector<double> out = bell_gain_per_block(run, 3);
        for (std::size_t b = 0; b < out.size(); ++b)
            EXPECT_NEAR(out[b], 12.0 * std::pow(0.65, static_cast<double>(b + 1)), 0.05) << "block " << b;
        EXPECT_TRUE(run.strip().eq_running());
        // After 30 more blocks the gain is far below 0.005 dB, so the EQ stops running and noise
        // passes bit-exact.
        bell_gain_per_block(run, 30);
        EXPECT_FALSE(run.strip().eq_running());
        const std::vector<float> noise = kt::white_noise(-6.0, 1024);
        EXPECT_EQ(run.run(noise), noise);
    }
}

// ---- Compressor

TEST(PadStripCompressor, ReducesByTheRatioAndReportsTheMeasuredReduction) {
    const PadParams pad = pad_with({{"comp_ratio", 4},
                                    {"comp_threshold_db", -20},
                                    {"comp_attack_ms", 0.1},
                                    {"comp_release_ms", 200},
                                    {"comp_makeup_db", 6}});
    ASSERT_TRUE(pad.comp_on);
    StripRun run(pad);
    const std::vector<float> tone = kt::sine(1000.0, -6.0, kRate, 24000);
    // Half a second of tone lets the compressor reach its steady gain before one block is
    // measured.
    run.run(tone);
    const std::vector<float> block_in(tone.begin(), tone.begin() + kBlock);
    const std::vector<float> block_out = run.run(block_in);
    // The expected value repeats process's own calculation: input peak in dB, minus output peak
    // with 6 dB of makeup removed.
    const double expected =
        20.0 * std::log10(kt::peak(block_in)) - 20.0 * std::log10(kt::peak(block_out) / std::pow(10.0, 6.0 / 20.0));
    EXPECT_NEAR(run.last_reduction_db(), expected, 1e-3);
    // 14 dB over at 4:1 keeps 3.5 dB of it, well past the 4 dB knee.
    EXPECT_NEAR(expected, 10.5, 0.5);
}

// Each case must leave the tone bit-identical with no reported reduction.
TEST(PadStripCompressor, OffForRatioOneRawAndAHostSidechain) {
    const std::vector<float> tone = kt::sine(300.0, -3.0, kRate, 4800);
    {
        SCOPED_TRACE("ratio 1");
        StripRun run(pad_with({{"comp_ratio", 1}, {"comp_threshold_db", -40}}));
        EXPECT_EQ(run.run(tone), tone);
        EXPECT_EQ(run.last_reduction_db(), 0.0f);
    }
    {
        SCOPED_TRACE("raw");
        StripRun run(pad_with({{"comp_ratio", 8}, {"comp_threshold_db", -40}}));
        run.set_raw(true);
        EXPECT_EQ(run.run(tone), tone);
        EXPECT_EQ(run.last_reduction_db(), 0.0f);
    }
    {
        SCOPED_TRACE("a loud host sidechain does not key the pad");
        StripRun run(pad_with({{"comp_ratio", 8}, {"comp_threshold_db", -20}}));
        // The quiet tone is 10 dB below the −20 dB threshold, so any reduction could only come
        // from the loud sidechain keying the pad.
        const std::vector<float> quiet = kt::sine(300.0, -30.0, kRate, kBlock);
        const std::vector<float> loud = kt::sine(300.0, 0.0, kRate, kBlock);
        run.context().sidechain_left = loud;
        run.context().sidechain_right = loud;
        for (int i = 0; i < 20; ++i) EXPECT_EQ(run.run(quiet, kBlock), quiet);
        EXPECT_EQ(run.last_reduction_db(), 0.0f);
    }
}

// Attack and release are times, whichever came first: the pad values or the rate.
TEST(PadStripCompressor, TimesHoldAcrossARateChange) {
    // One strip is configured at 48000 Hz and then prepared at 96000 Hz. The other is prepared
    // first and then configured. Both orders must give identical output.
    const PadParams pad = pad_with({{"comp_ratio", 6}, {"comp_threshold_db", -30}, {"comp_release_ms", 50}});
    StripRun configured_first(pad);
    configured_first.strip().prepare(96000.0f);
    PadStrip prepared_first;
    prepared_first.prepare(96000.0f);
    prepared_first.configure(pad);

    // The burst is 0.1 s loud, then 0.1 s of silence for the release, then 0.1 s of a tone just
    // above threshold.
    std::vector<float> burst = kt::sine(200.0, -3.0, 96000.0, 9600);
    burst.resize(19200, 0.0f);
    const std::vector<float> quiet = kt::sine(200.0, -28.0, 96000.0, 9600);
    burst.insert(burst.end(), quiet.begin(), quiet.end());
    const std::vector<float> a = configured_first.run(burst);
    std::vector<float> bl = burst, br = burst;
    for (std::size_t at = 0; at < burst.size(); at += kBlock) {
        const std::size_t n = std::min(kBlock, burst.size() - at);
        prepared_first.process(pad, false, std::span(bl).subspan(at, n), std::span(br).subspan(at, n), {});
    }
    EXPECT_EQ(a, bl);
}

// ---- Transient shaper

TEST(PadStripTransient, ThePadValuesReachTheShaper) {
    // A 180 Hz hit decaying with a 2400-sample time constant gives the shaper both an attack and a
    // tail.
    std::vector<float> hit(9600);
    for (std::size_t i = 0; i < hit.size(); ++i)
        hit[i] = static_cast<float>(0.8 * std::exp(-static_cast<double>(i) / 2400.0) *
                                    std::sin(2.0 * std::numbers::pi * 180.0 * static_cast<double>(i) / kRate));
    // Each pair must match a standalone TransientDevice given the same options and must change the
    // hit. Neutral values of 0 and 0 must leave the hit untouched.
    for (const auto& [attack, sustain] : {std::pair{9.0, 0.0}, {0.0, -6.0}, {-4.0, 5.0}}) {
        SCOPED_TRACE(::testing::Message() << attack << " / " << sustain);
        StripRun run(pad_with({{"trans_attack_db", attack}, {"trans_sustain_db", sustain}}));
        const std::vector<float> out = run.run(hit);

        dsp::TransientDevice shaper;
        shaper.prepare_transient(static_cast<float>(kRate));
        shaper.apply_transient_options({{"attack_db", attack}, {"sustain_db", sustain}});
        std::vector<float> l = hit, r = hit;
        shaper.process_transient(l, r);
        EXPECT_EQ(out, l);
        EXPECT_NE(out, hit);
    }
    StripRun neutral(pad_with({}));
    EXPECT_EQ(neutral.run(hit), hit);
}

// ---- Drive

double shaped(int type, double v) {
    switch (type) {
        case 0:
            return std::tanh(v);
        case 1:
            return std::tanh(v + 0.25) - std::tanh(0.25);
        case 2:
            return v >= 0 ? v / (1 + v) : v / (1 - 0.6 * v);
        default:
            return std::clamp(v, -1.0, 1.0);
    }
}

// The same push, wet and dry mix that run_drive uses, applied without oversampling.
double driven(int type, double drive, double x) {
    const double p = 1 + 7 * drive;
    return shaped(type, p * x) * drive / std::sqrt(p) + x * (1 - drive);
}

// Soft and hard keep DC, so a held level settles on the shaping formula itself.
TEST(PadStripDrive, HeldLevelsSettleOnTheShape) {
    struct Case {
        int type;
        double drive;
        double level;
    };
    // The last soft case drives 1.5 by a push of 2.75, deep into the curve. The 0.001 drive case
    // sits just above kDriveOnAbove.
    const Case cases[] = {{0, 0.5, 0.3},  {0, 1.0, -0.6}, {0, 0.001, 0.01}, {3, 1.0, 0.5},
                          {3, 0.4, -0.9}, {3, 0.2, 0.05}, {0, 0.25, 1.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " drive " << c.drive << " level " << c.level);
        StripRun run(pad_with({{"sat_type", c.type}, {"drive", c.drive}}));
        const std::vector<float> held(4096, static_cast<float>(c.level));
        const std::vector<float> out = run.run(held);
        const double want = driven(c.type, c.drive, c.level);
        // Only the last 1024 samples are compared, once the oversamplers' start-up has passed.
        for (const float y : tail(out, 1024)) ASSERT_NEAR(y, want, 2e-5 + 1e-5 * std::abs(want));
    }
    // Just above its threshold the drive is close to a plain wire for small signals.
    EXPECT_NEAR(driven(0, 0.001, 0.01) / 0.01, 1.0, 2e-3);
}

// A 0.3 offset under the sine pushes the tape and tube shapes asymmetrically, which creates DC.
// The last second must average near zero, while the 200, 400 and 600 Hz levels must match the
// unfiltered formula, because the 8 Hz blocker barely touches them.
TEST(PadStripDrive, TapeAndTubeLoseTheirOffsetAndKeepTheirHarmonics) {
    const std::size_t n = 72000;
    std::vector<float> in = kt::sine(200.0, -4.0, kRate, n);
    for (float& x : in) x += 0.3f;
    for (const int type : {1, 2}) {
        for (const double drive : {0.3, 0.9}) {
            SCOPED_TRACE(::testing::Message() << "type " << type << " drive " << drive);
            StripRun run(pad_with({{"sat_type", type}, {"drive", drive}}));
            const std::vector<float> out = run.run(in);
            const std::span<const float> settled = tail(out, 48000);
            double mean = 0;
            for (const float y : settled) mean += y;
            mean /= static_cast<double>(settled.size());
            EXPECT_NEAR(mean, 0.0, 1e-3);

            std::vector<float> reference(in.size());
            for (std::size_t i = 0; i < in.size(); ++i) reference[i] = static_cast<float>(driven(type, drive, in[i]));
            for (const double hz : {200.0, 400.0, 600.0}) {
                const double got = kt::measure_tone(settled, hz, kRate).db();
                const double want = kt::measure_tone(tail(reference, 48000), hz, kRate).db();
                EXPECT_NEAR(got, want, 0.05) << hz << " Hz";
            }
            EXPECT_GT(kt::measure_tone(settled, 400.0, kRate).db(), -50.0);  // even harmonics are there
        }
    }
}

// After a held level the blocker's output falls by e once per 1 / (2 pi 8 Hz).
TEST(PadStripDrive, TapeAndTubeOffsetFadesAtEightHertz) {
    // With a held input, x − previous x is zero after the first sample, so the output is
    // multiplied by the pole on every sample. At 48000 Hz the ratio 4559 samples after sample 240
    // is about 0.0084.
    for (const int type : {1, 2}) {
        SCOPED_TRACE(::testing::Message() << "type " << type);
        StripRun run(pad_with({{"sat_type", type}, {"drive", 0.5}}));
        const std::vector<float> out = run.run(std::vector<float>(4800, 0.4f));
        const double pole = 1.0 - 2.0 * std::numbers::pi * 8.0 / kRate;
        EXPECT_GT(out[240], 0.9 * driven(type, 0.5, 0.4) * std::pow(pole, 240.0));
        for (const std::size_t n : {960u, 2400u, 4799u})
            EXPECT_NEAR(out[n] / out[240], std::pow(pole, static_cast<double>(n - 240)), 1e-3) << n;
    }
}

// The oversamplers start clean after a pause, as if the pad were new.
TEST(PadStripDrive, StartsAfreshAfterAPause) {
    // The pad without drive passes the noise bit-exact and clears the drive setup. Driving again
    // must then match a strip that never ran.
    const PadParams driven_pad = pad_with({{"drive", 0.7}, {"sat_type", 1}});
    const std::vector<float> noise = kt::white_noise(-3.0, 2048, 7);
    const std::vector<float> next = kt::white_noise(-3.0, 2048, 8);
    StripRun paused(driven_pad);
    paused.run(noise);
    paused.set_pad(pad_with({}));
    EXPECT_EQ(paused.run(noise), noise);
    paused.set_pad(driven_pad);
    StripRun fresh(driven_pad);
    EXPECT_EQ(paused.run(next), fresh.run(next));
}

// After reset the used strip must process exactly like a new one, so no compressor or shaper state
// may survive.
TEST(PadStripReset, ClearsTheCompressorAndShaperState) {
    const PadParams pad = pad_with({{"comp_ratio", 5}, {"comp_threshold_db", -30}, {"trans_sustain_db", 8}});
    const std::vector<float> loud = kt::sine(150.0, -1.0, kRate, 4800);
    const std::vector<float> next = kt::sine(150.0, -20.0, kRate, 4800);
    StripRun used(pad);
    used.run(loud);
    used.strip().reset();
    StripRun fresh(pad);
    EXPECT_EQ(used.run(next), fresh.run(next));
}

// ---- Configure and the audio thread

// Applying builds option maps; an unchanged set of values builds none.
TEST(PadStripConfigure, HandsOnlyChangedValuesToTheEmbeddedDevices) {
    // Counts allocations during configure only. Building an option map allocates, so a count of
    // zero shows that nothing was applied.
    PadStrip strip;
    strip.prepare(44100.0f);
    const auto allocations_of = [&](const PadParams& pad) {
        kt::RealtimeCounter counter;
        strip.configure(pad);
        return counter.counts().allocations;
    };
    const PadParams comp = pad_with({{"comp_ratio", 3}, {"comp_threshold_db", -18}});
    EXPECT_GT(allocations_of(comp), 0);
    EXPECT_EQ(allocations_of(comp), 0);
    EXPECT_GT(allocations_of(pad_with({{"comp_ratio", 3}, {"comp_threshold_db", -19}})), 0);
    // Off: nothing is applied, so coming back to the last applied values applies nothing either.
    EXPECT_EQ(allocations_of(pad_with({{"comp_ratio", 1}, {"comp_threshold_db", -30}})), 0);
    EXPECT_EQ(allocations_of(pad_with({{"comp_ratio", 3}, {"comp_threshold_db", -19}})), 0);

    const PadParams shaped_pad = pad_with({{"trans_attack_db", 3}});
    EXPECT_GT(allocations_of(shaped_pad), 0);
    EXPECT_EQ(allocations_of(shaped_pad), 0);
    // Neutral shaper values are never taken, so the −2 dB sustain afterwards is a change from the
    // last applied 3 dB attack and is applied.
    EXPECT_EQ(allocations_of(pad_with({})), 0);
    EXPECT_GT(allocations_of(pad_with({{"trans_sustain_db", -2}})), 0);
}

TEST(PadStripRealtime, ProcessAllocatesNothingAndLocksNothing) {
    // configure is called once with the full pad. The loop then swaps pads, switches raw on at i =
    // 5, 16, 27 and 38, and resets at 20. This exercises EQ glides, drive setup and teardown, all
    // on the audio path.
    const PadParams full = pad_with({{"eq_low_db", 5},
                                     {"eq_high_db", -3},
                                     {"comp_ratio", 4},
                                     {"trans_attack_db", 4},
                                     {"drive", 0.6},
                                     {"sat_type", 2}});
    const PadParams plain = pad_with({});
    PadStrip strip;
    strip.prepare(48000.0f);
    strip.configure(full);
    std::vector<float> left = kt::white_noise(-6.0, 1024, 3), right = kt::white_noise(-6.0, 1024, 4);
    kt::RealtimeCounter counter;
    for (int i = 0; i < 40; ++i) {
        const PadParams& pad = i % 7 < 4 ? full : plain;
        strip.process(pad, i % 11 == 5, left, right, {});
        if (i == 20) strip.reset();
    }
    EXPECT_EQ(counter.counts().allocations, 0);
    EXPECT_EQ(counter.counts().frees, 0);
    EXPECT_EQ(counter.counts().locks, 0);
}

TEST(PadStripRates, EverythingOnStaysFiniteFromOneKilohertzUp) {
    // Every stage is pushed to an extreme. At 1000 Hz several EQ frequencies lie far above half
    // the rate, and 1536000 Hz tests very small time steps. Output must stay finite and under 100.
    const PadParams full = pad_with({{"eq_low_db", 18},
                                     {"eq_low_hz", 30},
                                     {"eq_mid1_db", -18},
                                     {"eq_mid2_db", 18},
                                     {"eq_mid2_hz", 16000},
                                     {"eq_mid2_q", 8},
                                     {"eq_high_db", 18},
                                     {"eq_high_hz", 18000},
                                     {"comp_ratio", 20},
                                     {"comp_makeup_db", 24},
                                     {"trans_attack_db", 12},
                                     {"trans_sustain_db", 12},
                                     {"drive", 1}});
    for (const float rate : {1000.0f, 44100.0f, 1536000.0f}) {
        for (const int type : {0, 1, 2, 3}) {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, type " << type);
            PadParams pad = full;
            pad.sat_type = static_cast<std::uint8_t>(type);
            StripRun run(pad, rate);
            const std::vector<float> out = run.run(kt::white_noise(0.0, 16384, 5), 1024);
            EXPECT_FALSE(kt::first_non_finite(out).has_value());
            EXPECT_LT(kt::peak(out), 100.0);
        }
    }
}

}  // namespace
}  // namespace korvane::rollick
