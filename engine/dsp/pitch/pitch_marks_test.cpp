/*
 * Drives PitchMarks with synthetic voices held in mono InputRings, which History fills from the
 * counter value kStart, so every position a test reads is an absolute sample count. The cases
 * cover the correlation search in both directions and with hostile guesses, seeding with and
 * without look-ahead, growth by one measured period per mark until noise switches the marks off,
 * and how find maps positions on, after and before the marks.
 */
#include "engine/dsp/pitch/pitch_marks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/dsp/pitch/voice_signals.h"

namespace korvane::dsp {
namespace {

using testing::Waveform;

constexpr std::size_t kLength = 16384;
constexpr std::uint64_t kStart = 4 * kLength;  // the sample counter after a reset

// Mono rings holding a signal written from kStart on; `now` is its last sample.
struct History {
    InputRings rings;
    std::uint64_t now = 0;

    explicit History(const std::vector<float>& x) {
        rings.allocate(kLength);
        // The same value goes to all three channels, so the test signal is what the mono ring
        // holds.
        for (std::size_t i = 0; i < x.size(); ++i) rings.write(kStart + i, x[i], x[i], x[i]);
        now = kStart + x.size() - 1;
    }
};

TEST(PitchMarks, AnalyseWindowMeasuresThePeriodEitherWay) {
    // 440 Hz at 48 kHz: 109.09 samples; guesses up to 8 % off are searched.
    const History h(testing::steady_voice(Waveform::vowel, 440.0, 48000.0, 9600));
    PitchMarks marks;
    // Halfway into the 9600 samples, so at least one full period lies on each side of `at` for
    // either direction.
    const std::int64_t middle = static_cast<std::int64_t>(kStart) + 4800;
    // 104 and 114 lie about 4.7 % either side of the true 109.09.
    for (const float guess : {109.0f, 104.0f, 114.0f}) {
        for (const int direction : {1, -1}) {
            const PeriodMatch m = marks.analyse_window(h.rings, h.now, middle, guess, direction);
            ASSERT_TRUE(m.found) << guess;
            EXPECT_NEAR(m.period, 48000.0 / 440.0, 0.1) << guess << " " << direction;
            EXPECT_GT(m.confidence, 0.99f);
        }
    }
    // Forward it needs the next period to have arrived.
    EXPECT_FALSE(marks.analyse_window(h.rings, h.now, static_cast<std::int64_t>(h.now) - 100, 109.0f, 1).found);
    // Backward needs only the period before `at`, which is already in the ring. Forward failed
    // just above because only 100 samples follow `at`, less than one 109-sample period.
    EXPECT_TRUE(marks.analyse_window(h.rings, h.now, static_cast<std::int64_t>(h.now) - 100, 109.0f, -1).found);
}

TEST(PitchMarks, AnyPeriodGuessStaysInsideTheScratchSpace) {
    const History h(testing::steady_voice(Waveform::saw, 90.0, 48000.0, 16000));
    PitchMarks marks;
    const float inf = std::numeric_limits<float>::infinity();
    // Negative, zero, tiny, beyond kLongestGuess, infinite and NaN guesses; only a finite result
    // is required, not a match.
    for (const float guess : {-5.0f, 0.0f, 1.0f, 3.9f, 8.0f, 5000.0f, 23000.0f, 24000.0f, 1e9f, inf, -inf,
                              std::numeric_limits<float>::quiet_NaN()}) {
        for (const int direction : {1, -1}) {
            const PeriodMatch m =
                marks.analyse_window(h.rings, h.now, static_cast<std::int64_t>(h.now), guess, direction);
            EXPECT_TRUE(std::isfinite(m.period)) << guess;
            EXPECT_TRUE(std::isfinite(m.confidence)) << guess;
        }
    }
}

TEST(PitchMarks, SeedsOnePeakLiveAndMeasuredMarksOverTheLookAhead) {
    const double period = 48000.0 / 250.0;  // 192 samples
    const History h(testing::steady_voice(Waveform::vowel, 250.0, 48000.0, 9600));
    for (const std::uint64_t look_ahead : {std::uint64_t{0}, std::uint64_t{768}}) {
        PitchMarks marks;
        marks.clear();
        // The tracker's 191.5 differs slightly from the true 192, so the newest mark's kept period
        // can be told from the measured ones.
        marks.place(191.5f, h.rings, h.now, look_ahead);
        ASSERT_TRUE(marks.active());
        // The newest mark is the largest sample of the last period.
        const auto peak = static_cast<std::int64_t>(marks.last_position());
        for (std::int64_t i = static_cast<std::int64_t>(h.now) - 192; i <= static_cast<std::int64_t>(h.now); ++i)
            EXPECT_LE(h.rings.mono_at(i), h.rings.mono_at(peak));
        if (look_ahead == 0) {
            EXPECT_EQ(marks.count(), 1u);
            continue;
        }
        // ceil(768 / 191.5) + 2 = 7 steps back, so 8 marks one measured period
        // apart (the newest keeps the tracker's period).
        ASSERT_EQ(marks.count(), 8u);
        EXPECT_EQ(marks.last_period(), 191.5f);
        for (int k = 1; k <= 7; ++k) {
            const double x = marks.last_position() - k * period;
            // Querying one sample past each expected mark makes that mark the governing one.
            const PitchMark m = marks.find(x + 1.0);
            EXPECT_NEAR(m.position, x, 0.5);
            EXPECT_NEAR(m.period, period, 0.2);
        }
    }
}

TEST(PitchMarks, ExtendByAPeriodAtATimeAndStopOnNoise) {
    const double period = 48000.0 / 330.0;
    std::vector<float> x = testing::steady_voice(Waveform::saw, 330.0, 48000.0, 24000);
    std::vector<float> noise(12000);
    std::uint32_t seed = 5;
    for (float& v : noise) {
        // Xorshift32 with shifts 13, 17 and 5; the fixed seed makes the noise identical on every
        // run, and it is scaled below to ±0.15.
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        v = 0.3f * (static_cast<float>(seed) / 4294967296.0f - 0.5f);
    }
    x.insert(x.end(), noise.begin(), noise.end());
    InputRings rings;
    rings.allocate(kLength);
    PitchMarks marks;
    marks.clear();
    std::uint64_t now = kStart;
    std::vector<double> positions;
    for (std::size_t i = 0; i < x.size(); ++i, ++now) {
        rings.write(now, x[i], x[i], x[i]);
        // Seeded 4800 samples in with no look-ahead; extend is called on every sample, before the
        // seeding as well as after.
        if (i == 4800) marks.place(static_cast<float>(period), rings, now, 0);
        const std::uint64_t before = marks.count();
        marks.extend(rings, now);
        if (marks.count() > before) positions.push_back(marks.last_position());
        if (i == 23999) {
            EXPECT_TRUE(marks.active());
        }
    }
    // The 19200 voiced samples after seeding hold about 132 periods of 145.45 samples.
    ASSERT_GT(positions.size(), 100u);
    // Only spacings between marks inside the saw part are checked; marks that fall in the noise
    // are excluded.
    for (std::size_t k = 1; k < positions.size() && positions[k] < kStart + 24000; ++k)
        EXPECT_NEAR(positions[k] - positions[k - 1], period, 0.05) << k;
    EXPECT_FALSE(marks.active()) << "three weak extensions in the noise";
}

TEST(PitchMarks, FindExtrapolatesAndReachesBackByWholePeriods) {
    const History h(testing::steady_voice(Waveform::sine, 480.0, 48000.0, 4800));  // 100 samples
    PitchMarks marks;
    marks.clear();
    // After clear() there are no marks, so the query comes back unchanged, paired with the
    // 100-sample default estimate.
    EXPECT_EQ(marks.find(123.0).position, 123.0) << "no marks: the position itself";
    EXPECT_EQ(marks.find(123.0).period, 100.0f);
    marks.place(100.0f, h.rings, h.now, 0);
    const double last = marks.last_position();
    struct Case {
        double x, position;
    };
    // With one mark at `last` and a period of 100: 250 past floors to 2 periods (+200), 5000 past
    // would be 50 periods but is held to 12 (+1200), and 1 or 350 before rounds up to 1 or 4
    // periods back (−100, −400).
    const Case cases[] = {
        {last, last},                    // on the mark
        {last + 99.0, last},             // less than one estimate past it
        {last + 250.0, last + 200.0},    // whole estimates past it
        {last + 5000.0, last + 1200.0},  // at most twelve
        {last - 1.0, last - 100.0},      // before the oldest: back by whole periods
        {last - 350.0, last - 400.0},
    };
    for (const Case& c : cases) EXPECT_NEAR(marks.find(c.x).position, c.position, 1e-9) << c.x - last;
}

}  // namespace
}  // namespace korvane::dsp
