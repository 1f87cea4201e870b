/*
 * Drives PitchDecision through a small Decider that reads its settings from option lists. It feeds
 * fixed sung notes as periods at 48 kHz with a decision every 5 ms. The cases check the choice of
 * target and its hysteresis, the median, the tolerance band, MIDI targets, the retune time
 * constant, hard tune and amount, added vibrato, and the limits on pitch and formant ratios.
 */
#include "engine/dsp/pitch/pitch_decision.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/dsp/pitch/tune_settings.h"
#include "engine/testing/note_stream.h"

namespace korvane::dsp {
namespace {

constexpr float kRate = 48000.0f;
constexpr float kStep = 0.005f;  // seconds between decisions

// Input samples per period of a MIDI note (A4 = 69 at 440 Hz).
float period_of(double note) { return static_cast<float>(kRate / (440.0 * std::pow(2.0, (note - 69.0) / 12.0))); }

TuneSettings settings_for(const Options& options) { return read_tune_options(options).settings; }

// The custom scale with only these pitch classes on.
Options custom_scale(std::initializer_list<std::size_t> on) {
    // Scale 13 is the custom scale, set per pitch class through kNoteSwitches: 1 turns a note on
    // and 0 turns it off.
    Options o{{"scale", 13}};
    for (std::size_t i = 0; i < 12; ++i)
        o[std::string(kNoteSwitches[i])] = std::find(on.begin(), on.end(), i) != on.end() ? 1.0 : 0.0;
    return o;
}

struct Decider {
    PitchDecision decision;
    TuneSettings settings;
    HeldNotes notes;

    explicit Decider(const Options& options = {}) : settings(settings_for(options)) {}

    // The same sung note for `seconds` of decisions; the last result.
    PitchShift sing(double note, double seconds = kStep) {
        PitchShift last;
        // The duration is rounded to whole decisions, with at least one: 0.2 s makes 40.
        const long steps = std::max(1L, std::lround(seconds / kStep));
        for (long i = 0; i < steps; ++i) last = decision.decide(period_of(note), kStep, kRate, settings, notes);
        return last;
    }
    float target() const { return decision.target_note(); }
};

TEST(PitchDecision, TargetsTheNearestNoteOfTheKeyAndTiesGoDown) {
    struct Case {
        const char* what;
        Options options;
        double sung;
        float target;  // 0: left as sung
    };
    // A few cases traced: a 466 Hz reference is a grid offset of 12·log2(466/440) ≈ 0.99363
    // semitone. Range limits widen by 0.5, so 59.4 < 59.5 is left alone while 59.6 is corrected.
    // With only B allowed, 65.2 is 6.2 above 59 but 5.8 below 71.
    const Case cases[] = {
        {"A4 in C major", {}, 69.0, 69.0f},
        {"a sharp A4", {}, 69.39, 69.0f},
        {"F#4 between F and G goes down", {}, 66.0, 65.0f},
        {"E4 to F4 halfway goes down", {}, 64.5, 64.0f},
        {"just above halfway goes up", {}, 64.51, 65.0f},
        {"F# in G major", {{"key", 7}}, 66.1, 66.0f},
        {"chromatic rounds", {{"scale", 2}}, 61.4, 61.0f},
        {"a reference of 466 Hz moves the grid", {{"reference_hz", 466}}, 69.8, 69.0f + 0.99363f},
        {"below the corrected range", {{"range_low", 60}}, 59.4, 0.0f},
        {"just inside the corrected range", {{"range_low", 60}}, 59.6, 60.0f},
        {"above the corrected range", {{"range_high", 72}}, 72.6, 0.0f},
        {"a bypassed note nearest", {{"scale", 13}, {"note_a", 2}}, 69.2, 0.0f},
        {"no target at all", custom_scale({}), 69.0, 0.0f},
        {"only B, an octave away either side", custom_scale({11}), 65.2, 71.0f},
    };
    for (const Case& c : cases) {
        Decider d(c.options);
        // 0.2 s of identical decisions lets the median and the target settle before reading them.
        d.sing(c.sung, 0.2);
        EXPECT_NEAR(d.target(), c.target, 1e-3) << c.what;
        EXPECT_NEAR(d.decision.sung_note(), c.sung, 1e-3) << c.what;
    }
}

TEST(PitchDecision, KeepsATargetUntilAnotherIsMoreThanAFifteenthOfASemitoneCloser) {
    Decider d;
    d.sing(64.2, 0.1);
    ASSERT_EQ(d.target(), 64.0f);
    struct Step {
        double sung;
        float target;
    };
    // From E, F takes over once |F − m| + 0.15 < |E − m|: above 64.575; and back below 64.425.
    const Step steps[] = {{64.55, 64.0f}, {64.57, 64.0f}, {64.6, 65.0f}, {64.45, 65.0f}, {64.4, 64.0f}};
    for (const Step& s : steps) {
        // Each step is ten decisions, so the median holds only the new value before the target is
        // read.
        d.sing(s.sung, 0.05);
        EXPECT_EQ(d.target(), s.target) << s.sung;
    }
}

TEST(PitchDecision, ATargetChangeWaitsForTheMedianOfThree) {
    Decider d;
    d.sing(69.0, 0.1);
    // The median of 69, 69 and 72 is 69, so a single outlier leaves the target alone.
    d.sing(72.0);  // one outlier
    EXPECT_EQ(d.target(), 69.0f);
    d.sing(69.0);
    d.sing(72.0);
    d.sing(72.0);  // two in a row move the median
    EXPECT_EQ(d.target(), 72.0f);
}

TEST(PitchDecision, LeavesANoteInsideTheToleranceUntilItDriftsPastTheWidenedBand) {
    // A tolerance of 20 cents is 0.2 semitone. With speed 0 and humanize 0 the correction jumps
    // straight to its goal, so it can be compared exactly.
    Decider d({{"tolerance", 20}, {"speed_ms", 0}, {"humanize", 0}});
    struct Step {
        double cents_off;
        bool corrected;
    };
    // 0.2 semitones, widened to 1.5 × 0.2 + 0.03 = 0.33 once inside.
    const Step steps[] = {{15, false}, {25, false}, {32, false},  {36, true},
                          {25, true},  {15, false}, {-30, false}, {-34, true}};
    for (const Step& s : steps) {
        // A full second per step lets the 150 ms smoothed note settle on the new pitch.
        d.sing(69.0 + s.cents_off / 100.0, 1.0);
        if (s.corrected)
            EXPECT_NEAR(d.decision.correction(), -s.cents_off / 100.0, 1e-3) << s.cents_off;
        else
            EXPECT_EQ(d.decision.correction(), 0.0f) << s.cents_off;
    }
    // A note that starts outside 0.2 is corrected from the start.
    Decider fresh({{"tolerance", 20}, {"speed_ms", 0}, {"humanize", 0}});
    fresh.sing(69.25, 1.0);
    EXPECT_NEAR(fresh.decision.correction(), -0.25, 1e-3);
}

TEST(PitchDecision, HeldMidiNotesAreTheOnlyTargetsInTheNearestOctave) {
    Decider d({{"midi_target", 1}});
    // With only E held, sung A4 is 5 semitones above E4 and 7 below E5, so E4 wins.
    d.notes.apply(korvane::testing::note_on(64, 100));
    d.sing(69.0, 0.1);  // A4: E4 is 5 below, E5 7 above
    EXPECT_EQ(d.target(), 64.0f);
    // 71.5 is 4.5 from E5 and 7.5 from E4, well past the 0.15 hysteresis.
    d.sing(71.5, 0.1);
    EXPECT_EQ(d.target(), 76.0f);
    d.notes.apply(korvane::testing::note_on(67, 90, 3));
    // With E and G held, 68 is 1 from G4 and 4 from E4.
    d.sing(68.0, 0.1);
    EXPECT_EQ(d.target(), 67.0f);
    d.notes.apply(korvane::testing::note_off(67));
    d.notes.apply(korvane::testing::note_on(64, 0));  // velocity 0 releases
    ASSERT_EQ(d.notes.count, 0);
    // With nothing held, C major applies. F at 0.8 away beats the current G at 1.2 by more than
    // 0.15.
    d.sing(65.8, 0.1);
    EXPECT_EQ(d.target(), 65.0f) << "back to the scale";
    // Bypass states do not apply to MIDI targets.
    Decider bypass({{"midi_target", 1}, {"scale", 13}, {"note_e", 2}});
    // E3 held puts pitch class E in play, so 64.3 targets E4. A non-zero target_note shows it is
    // being corrected even though note_e is set to bypass.
    bypass.notes.apply(korvane::testing::note_on(52, 100));
    bypass.sing(64.3, 0.1);
    EXPECT_EQ(bypass.target(), 64.0f);
    // Controller 123 on any channel releases every held note.
    bypass.notes.apply(korvane::testing::note_on(60, 100));
    bypass.notes.apply(korvane::testing::controller(123, 0, 9));
    EXPECT_EQ(bypass.notes.count, 0);
    EXPECT_EQ(bypass.notes.class_mask(), 0u);
}

TEST(PitchDecision, CorrectsWithTheRetuneTimeConstantGrowingOnHeldNotes) {
    // 450 Hz is 0.389 semitone above A4; speed 20 ms, humanize 0.3; no kept
    // vibrato, so the step below is not also a vibrato movement.
    Decider d({{"vibrato", 0}});
    const double sung = 69.0 + 12.0 * std::log2(450.0 / 440.0);
    const double goal = 69.0 - sung;
    for (int k = 1; k <= 20; ++k) {
        d.sing(sung);
        // Before 120 ms the time constant is speed_ms alone.
        EXPECT_NEAR(d.decision.correction(), goal * (1.0 - std::exp(-k * kStep / 0.020)), 2e-5) << k;
    }
    // Past 520 ms it is 20 + 0.3 × 300 = 110 ms: a step of the goal decays by e^(-t / 110 ms).
    d.sing(sung, 0.6);
    const double new_goal = 69.0 - (sung - 0.1);
    // Moving 0.1 semitone down keeps target 69, so the note age is not reset by a target change.
    d.sing(sung - 0.1, 2 * kStep);  // the median takes two decisions to move
    const double start = new_goal - d.decision.correction();
    d.sing(sung - 0.1, 0.1);
    // Over 0.1 s the remaining step should shrink to e^(−0.1/0.11) ≈ 0.40 of its size.
    EXPECT_NEAR((new_goal - d.decision.correction()) / start, std::exp(-0.1 / 0.110), 1e-3);
}

TEST(PitchDecision, HardTuneSnapsAtOnceAndAmountScales) {
    // With hard tune, the full −0.3 correction is expected on the first decision, despite speed
    // 300 and amount 0.1.
    Decider hard({{"hard_tune", 1}, {"speed_ms", 300}, {"amount", 0.1}});
    hard.sing(69.3);
    EXPECT_NEAR(hard.decision.correction(), -0.3, 1e-4);
    Decider half({{"amount", 0.5}, {"speed_ms", 0}});
    half.sing(69.3);
    EXPECT_NEAR(half.decision.correction(), -0.15, 1e-4);
}

TEST(PitchDecision, AddedVibratoFadesInAfterItsDelay) {
    // 50 cents is a ±0.5 semitone swing at 5 Hz. It is silent until 200 ms and fully in by 500 ms,
    // and the peaks are read after 1 s.
    Decider d({{"vib_depth", 50}, {"vib_rate_hz", 5}, {"vib_delay_ms", 200}});
    float early = 0.0f, late_high = -1.0f, late_low = 1.0f;
    for (int i = 0; i < 400; ++i) {
        const double t = i * kStep;
        const float shift = d.sing(69.0).total_shift;
        // The sung note sits exactly on A4, so the correction is zero and the whole shift is the
        // added vibrato.
        if (t < 0.2) early = std::max(early, std::fabs(shift));
        if (t > 1.0) {
            late_high = std::max(late_high, shift);
            late_low = std::min(late_low, shift);
        }
    }
    EXPECT_LT(early, 1e-4f);
    EXPECT_NEAR(late_high, 0.5f, 0.01f);
    EXPECT_NEAR(late_low, -0.5f, 0.01f);
}

TEST(PitchDecision, ClampsThePitchRatioAndTheFormantFactor) {
    struct Case {
        Options options;
        float ratio, formant;
    };
    // Formant values are in semitones. Following multiplies the formant by the pitch ratio, so ±12
    // with ±12 would give 4 or 0.25 before the clamp to 2 or 0.5.
    const Case cases[] = {
        {{{"transpose", 12}}, 2.0f, 1.0f},
        {{{"transpose", -12}}, 0.5f, 1.0f},
        {{{"transpose", 7}, {"formant_follow", 1}}, std::pow(2.0f, 7.0f / 12.0f), std::pow(2.0f, 7.0f / 12.0f)},
        {{{"transpose", 12}, {"formant", 12}, {"formant_follow", 1}}, 2.0f, 2.0f},
        {{{"transpose", -12}, {"formant", -12}, {"formant_follow", 1}}, 0.5f, 0.5f},
        {{{"formant", 5}}, 1.0f, std::pow(2.0f, 5.0f / 12.0f)},
    };
    for (const Case& c : cases) {
        Decider d(c.options);
        const PitchShift s = d.sing(69.0, 1.0);
        EXPECT_NEAR(s.ratio, c.ratio, 2e-4) << c.options.begin()->first;
        EXPECT_NEAR(s.formant, c.formant, 2e-4) << c.options.begin()->first;
    }
    // Shifts past the limits, with a deep added vibrato: the ratio stays in [0.45, 2.3].
    for (const double transpose : {12.0, -12.0}) {
        // The fine setting pushes the same way as the transpose, and 200 cents of vibrato adds ±2
        // semitones. The peaks go beyond the 0.45…2.3 limits and must land exactly on them.
        Decider d({{"transpose", transpose},
                   {"fine", transpose > 0 ? 100 : -100},
                   {"vib_depth", 200},
                   {"vib_delay_ms", 0},
                   {"vib_rate_hz", 9}});
        float highest = 0.0f, lowest = 10.0f;
        for (int i = 0; i < 400; ++i) {
            const float r = d.sing(69.0).ratio;
            highest = std::max(highest, r);
            lowest = std::min(lowest, r);
        }
        EXPECT_EQ(transpose > 0 ? highest : lowest, transpose > 0 ? 2.3f : 0.45f);
        EXPECT_LE(highest, 2.3f);
        EXPECT_GE(lowest, 0.45f);
    }
}

}  // namespace
}  // namespace korvane::dsp
