/*
 * Runs PitchTracker on synthetic voices one sample at a time and records each completed analysis.
 * It checks the decimation and lag-range arithmetic, accuracy in cents across rates, waveforms and
 * registers, lock timing and hop lengths, bridging of one unvoiced analysis, the relative level
 * gate, the three-step octave confirmation, recovery after a non-finite sample, and that clear()
 * matches a fresh tracker.
 */
#include "engine/dsp/pitch/pitch_tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/dsp/pitch/voice_signals.h"

namespace korvane::dsp {
namespace {

using testing::Waveform;

// One completed analysis: when (the input sample that ended it) and what it published.
struct Analysis {
    std::size_t at = 0;
    float period = 0.0f;
    float clarity = 0.0f;
    bool locked = false;
};

// Only samples whose push completed an analysis are recorded; `start` lets a second feed continue
// the input numbering.
std::vector<Analysis> feed(PitchTracker& tracker, const std::vector<float>& input, std::size_t start = 0) {
    std::vector<Analysis> out;
    for (std::size_t n = 0; n < input.size(); ++n)
        if (tracker.push_sample(input[n]))
            out.push_back({start + n, tracker.period(), tracker.clarity(), tracker.locked()});
    return out;
}

// The lag range is set after prepare because it is derived from the decimated rate.
PitchTracker prepared(float rate, float low_hz, float high_hz) {
    PitchTracker tracker;
    tracker.prepare(rate);
    tracker.set_pitch_range(low_hz, high_hz);
    return tracker;
}

// For example, a doubled frequency is 1200 cents and one equal-tempered semitone is 100.
double cents(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

TEST(PitchTracker, DecimatesToAboutTwelveKilohertz) {
    struct Case {
        float input_rate;
        std::uint64_t factor;
        float rate;
    };
    // factor = round(rate / 12000), at least 1; rate = input rate / factor.
    const Case cases[] = {
        {48000.0f, 4, 12000.0f},     {44100.0f, 4, 11025.0f},
        {96000.0f, 8, 12000.0f},     {8000.0f, 1, 8000.0f},
        {1000.0f, 1, 1000.0f},       {18000.0f, 2, 9000.0f},
        {17999.0f, 1, 17999.0f},     {192000.0f, 16, 12000.0f},
        {1536000.0f, 128, 12000.0f}, {1234567.8f, 103, 1234567.8f / 103.0f},
    };
    for (const Case& c : cases) {
        PitchTracker tracker;
        tracker.prepare(c.input_rate);
        EXPECT_EQ(tracker.factor(), c.factor) << c.input_rate;
        EXPECT_FLOAT_EQ(tracker.rate(), c.rate) << c.input_rate;
    }
    // Before any preparation it is set for 48 kHz.
    const PitchTracker fresh;
    EXPECT_EQ(fresh.factor(), 4u);
    EXPECT_EQ(fresh.rate(), 12000.0f);
    EXPECT_EQ(fresh.min_lag(), 10u);
    EXPECT_EQ(fresh.max_lag(), 200u);
}

TEST(PitchTracker, SearchesTheLagsOfItsPitchRange) {
    struct Case {
        float input_rate, low_hz, high_hz;
        std::uint64_t min_lag, max_lag;
    };
    // min = max(3, floor(rate / high)), max = min(258, ceil(rate / low)).
    const Case cases[] = {
        {48000.0f, 90.0f, 720.0f, 16, 134},   // 12000 / 720 = 16.7, 12000 / 90 = 133.3
        {48000.0f, 60.0f, 1200.0f, 10, 200},  // exact quotients stay
        {48000.0f, 140.0f, 1200.0f, 10, 86},  // 85.7 up to 86
        {48000.0f, 40.0f, 1000.0f, 12, 258},  // 300 is cut at 258
        {44100.0f, 60.0f, 1200.0f, 9, 184},   // 11025: 9.19 and 183.75
        {48000.0f, 60.0f, 6000.0f, 3, 200},   // 2 is raised to 3
        {8000.0f, 65.0f, 1000.0f, 8, 124},    // 123.08 up to 124
    };
    for (const Case& c : cases) {
        const PitchTracker tracker = prepared(c.input_rate, c.low_hz, c.high_hz);
        EXPECT_EQ(tracker.min_lag(), c.min_lag) << c.input_rate << " " << c.low_hz << "-" << c.high_hz;
        EXPECT_EQ(tracker.max_lag(), c.max_lag) << c.input_rate << " " << c.low_hz << "-" << c.high_hz;
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // Takes a copy and sorts it; for an even count it returns the upper of the two middle values.
    return v[v.size() / 2];
}

TEST(PitchTracker, FindsTheFundamentalOfVoicesAcrossRatesAndRegisters) {
    const Waveform waves[] = {Waveform::sine, Waveform::saw, Waveform::pulses, Waveform::vowel};
    // Inside the 60–1200 Hz range set below; at 12000 Hz, 60 Hz is a 200-lag period and 1000 Hz is
    // a 12-lag one.
    const double pitches[] = {60.0, 98.0, 155.6, 246.9, 392.0, 622.3, 1000.0};
    for (const float rate : {44100.0f, 48000.0f, 96000.0f}) {
        for (const Waveform w : waves) {
            for (const double hz : pitches) {
                SCOPED_TRACE(testing::waveform_name(w) + " at " + std::to_string(hz) + " Hz, rate " +
                             std::to_string(rate));
                PitchTracker tracker = prepared(rate, 60.0f, 1200.0f);
                const auto frames = static_cast<std::size_t>(0.5 * rate);
                const auto analyses = feed(tracker, testing::steady_voice(w, hz, rate, frames));
                // The last 0.2 s: locked throughout, on the fundamental. Single
                // analyses of sharp waveforms scatter by a few cents.
                std::vector<double> errors;
                bool always_locked = true;
                for (const Analysis& a : analyses) {
                    if (a.at < frames - static_cast<std::size_t>(0.2 * rate)) continue;
                    always_locked = always_locked && a.locked;
                    // Frequency is the decimated rate divided by the period in decimated samples.
                    errors.push_back(cents(tracker.rate() / a.period, hz));
                }
                ASSERT_FALSE(errors.empty());
                EXPECT_TRUE(always_locked);
                EXPECT_LT(std::fabs(median(errors)), 5.0);
                for (double e : errors) EXPECT_LT(std::fabs(e), 10.0);
            }
        }
    }
}

TEST(PitchTracker, LocksOnTheThirdVoicedAnalysisEightMillisecondsAfterTheFirst) {
    PitchTracker tracker = prepared(48000.0f, 90.0f, 720.0f);
    // At the 12000 Hz decimated rate, 200 Hz is a 60-sample period.
    const auto analyses = feed(tracker, testing::steady_voice(Waveform::sine, 200.0, 48000.0, 9600));
    std::size_t first_voiced = analyses.size();
    for (std::size_t i = 0; i < analyses.size() && first_voiced == analyses.size(); ++i)
        if (analyses[i].period > 0.0f) first_voiced = i;
    ASSERT_LT(first_voiced + 3, analyses.size());
    const Analysis& first = analyses[first_voiced];
    const Analysis& lock = analyses[first_voiced + 2];
    EXPECT_FALSE(first.locked);
    EXPECT_FALSE(analyses[first_voiced + 1].locked);
    EXPECT_TRUE(lock.locked);
    EXPECT_EQ(lock.at - first.at, 384u);  // two 4 ms hops of 48 decimated samples
    EXPECT_NEAR(lock.period, 60.0f, 0.05f);
    EXPECT_GE(lock.clarity, 0.8f);
    // Once locked it analyses every 2 ms.
    EXPECT_EQ(analyses[first_voiced + 3].at - lock.at, 96u);
}

TEST(PitchTracker, BridgesOneUnvoicedAnalysisAndUnlocksOnTheSecond) {
    PitchTracker tracker = prepared(48000.0f, 90.0f, 720.0f);
    // Half a second of saw locks the tracker before the silence follows.
    feed(tracker, testing::steady_voice(Waveform::saw, 180.0, 48000.0, 24000));
    ASSERT_TRUE(tracker.locked());
    const auto analyses = feed(tracker, std::vector<float>(4800, 0.0f));
    std::size_t miss = 0;
    while (miss < analyses.size() && analyses[miss].clarity >= 0.55f) ++miss;
    ASSERT_GT(miss, 0u);
    ASSERT_LT(miss + 1, analyses.size());
    // That miss is bridged, still locked and holding the period; the next one unlocks with period
    // 0.
    EXPECT_TRUE(analyses[miss].locked);
    EXPECT_EQ(analyses[miss].period, analyses[miss - 1].period);
    EXPECT_FALSE(analyses[miss + 1].locked);
    EXPECT_EQ(analyses[miss + 1].period, 0.0f);
    EXPECT_EQ(analyses.back().period, 0.0f);
    EXPECT_EQ(analyses.back().clarity, 0.0f);
}

TEST(PitchTracker, SilenceFromTheStartIsUnvoiced) {
    PitchTracker tracker = prepared(48000.0f, 90.0f, 720.0f);
    const auto analyses = feed(tracker, std::vector<float>(4800, 0.0f));
    ASSERT_FALSE(analyses.empty());
    for (const Analysis& a : analyses) {
        EXPECT_EQ(a.period, 0.0f);
        EXPECT_EQ(a.clarity, 0.0f);
        EXPECT_FALSE(a.locked);
    }
}

TEST(PitchTracker, AQuietVoiceRightAfterALoudOneIsGatedOut) {
    // 45 dB down: quieter than 2.5e-4 of the recent peak power, well above the floor.
    const auto quiet = testing::steady_voice(Waveform::saw, 220.0, 48000.0, 9600, 0.3 * std::pow(10.0, -45.0 / 20.0));
    PitchTracker fresh = prepared(48000.0f, 90.0f, 720.0f);
    // On a fresh tracker the peak power is only the quiet voice's own, so the voice passes the
    // gate and locks.
    feed(fresh, quiet);
    EXPECT_TRUE(fresh.locked());
    PitchTracker after_loud = prepared(48000.0f, 90.0f, 720.0f);
    feed(after_loud, testing::steady_voice(Waveform::saw, 220.0, 48000.0, 9600));
    // The peak decays by 2 % per analysis, and over the roughly 50 analyses of this 0.2 s it only
    // falls to about 0.36 of the loud voice's power. The quiet voice's power ratio of 10^-4.5
    // therefore stays far below 2.5e-4 of it.
    const auto analyses = feed(after_loud, quiet);
    EXPECT_FALSE(after_loud.locked());
    EXPECT_EQ(analyses.back().clarity, 0.0f);
}

TEST(PitchTracker, TakesAnOctaveJumpOnlyOnItsThirdConfirmation) {
    // A 200 Hz tone that grows a strong 100 Hz fundamental below it.
    auto voice = testing::steady_voice(Waveform::sine, 200.0, 48000.0, 48000);
    // The 100 Hz component enters halfway, at sample 24000; at 12000 Hz it repeats every 120
    // decimated samples against the 200 Hz tone's 60.
    const auto below = testing::steady_voice(Waveform::sine, 100.0, 48000.0, 24000, 0.24);
    for (std::size_t i = 0; i < below.size(); ++i) voice[24000 + i] += below[i];
    PitchTracker tracker = prepared(48000.0f, 60.0f, 1200.0f);
    const auto analyses = feed(tracker, voice);
    std::size_t jump = 0;
    while (jump < analyses.size() && !(analyses[jump].period > 90.0f)) ++jump;
    ASSERT_GE(jump, 3u);
    ASSERT_LT(jump, analyses.size());
    // The switch must come within 1200 input samples, 25 ms, of the new component's onset.
    EXPECT_LT(analyses[jump].at - 24000, 1200u);
    // The two analyses before the switch held the tracked period exactly.
    EXPECT_NEAR(analyses[jump - 1].period, 60.0f, 6.0f);
    EXPECT_EQ(analyses[jump - 1].period, analyses[jump - 2].period);
    EXPECT_EQ(analyses[jump - 2].period, analyses[jump - 3].period);
    // From analysis 20 on, every analysis must be locked, including across the jump.
    for (std::size_t i = 20; i < analyses.size(); ++i) EXPECT_TRUE(analyses[i].locked) << analyses[i].at;
    EXPECT_NEAR(analyses.back().period, 120.0f, 0.1f);
}

TEST(PitchTracker, ANonFiniteSampleCostsOnlyAMoment) {
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(bad);
        PitchTracker tracker = prepared(48000.0f, 90.0f, 720.0f);
        auto voice = testing::steady_voice(Waveform::vowel, 220.0, 48000.0, 24000);
        // One bad sample, 0.25 s in.
        voice[12000] = bad;
        const auto analyses = feed(tracker, voice);
        // 100 ms after it the tracker is locked on the voice again.
        for (const Analysis& a : analyses) {
            // 16800 is 4800 samples, 100 ms at 48 kHz, after the bad sample.
            if (a.at < 16800) continue;
            EXPECT_TRUE(a.locked);
            EXPECT_NEAR(tracker.rate() / a.period, 220.0f, 0.5f);
        }
        EXPECT_TRUE(std::isfinite(tracker.clarity()));
    }
}

TEST(PitchTracker, ClearForgetsEverything) {
    const auto voice = testing::steady_voice(Waveform::pulses, 330.0, 44100.0, 8820);
    PitchTracker used = prepared(44100.0f, 60.0f, 1200.0f);
    feed(used, testing::steady_voice(Waveform::saw, 110.0, 44100.0, 8820));
    // Cleared after a 110 Hz saw; both trackers then get the same 330 Hz pulses.
    used.clear();
    EXPECT_EQ(used.period(), 0.0f);
    EXPECT_FALSE(used.locked());
    PitchTracker fresh = prepared(44100.0f, 60.0f, 1200.0f);
    const auto a = feed(used, voice), b = feed(fresh, voice);
    // An equal count shows that the hop timing also restarted the same way.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].period, b[i].period);
        EXPECT_EQ(a[i].locked, b[i].locked);
    }
}

}  // namespace
}  // namespace korvane::dsp
