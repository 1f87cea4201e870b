/*
 * Tests the synthesiser through a device rig and, in a few cases, directly. The tests check
 * parameter positions and kinds, clamping, control smoothing, latency, pitches found by spectral
 * peak, noise colour, modulation depth, output bounds, note priority, glide curves, pattern clock
 * behaviour, silence detection, restoration of the floating-point mode, independence from block
 * size, and that audio calls neither allocate nor lock. Most tests build a device with quill_rig,
 * feed timed notes through DeviceRig::run in fixed or random block sizes, then inspect the output,
 * the meters, or the synth's accessors through quill_of.
 */
#include "engine/dsp/quill/quill_synth.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "clap-plugins/params/param_list.h"
#include "clap-plugins/rows/plugin_rows.h"
#include "engine/catalogue/find_row.h"
#include "engine/catalogue/param_choices.h"
#include "engine/catalogue/param_index.h"
#include "engine/device/create_device.h"
#include "engine/device/device_meters.h"
#include "engine/dsp/synth/instrument_test_support.h"
#include "engine/testing/device_checks.h"
#include "engine/testing/device_rig.h"
#include "engine/testing/measure.h"

namespace korvane::dsp {
namespace {

using test::Changes;
using testing::BlockSizes;
using testing::DeviceRig;
using testing::StereoBuffer;
using testing::TimedNote;

constexpr float kRate = 48000.0f;

// Builds a rig for the "quill" key with the given parameter changes at the given rate.
DeviceRig quill_rig(Changes changes = {}, float rate = kRate) { return test::rig_with("quill", changes, rate); }

// The cast assumes the rig's device is a QuillSynth, which holds for rigs made by quill_rig.
QuillSynth& quill_of(DeviceRig& rig) { return static_cast<QuillSynth&>(rig.device()); }

// A single note-on at frame `on` that is never released.
std::vector<TimedNote> held(std::uint8_t key, std::uint64_t on = 0, std::uint8_t velocity = 100) {
    return {{on, testing::note_on(key, velocity)}};
}

TEST(QuillRows, TheNamedPositionsAreTheCataloguesRows) {
    // Pairs index constants with catalogue names, from the simple rows through strided oscillator,
    // LFO, matrix and step rows.
    const std::pair<std::size_t, const char*> named[] = {
        {kLevelDb, "level_db"},
        {kEnvTrigger, "env_trigger"},
        {kOsc1 + kOscFine, "osc1_fine"},
        {kOsc1 + 2 * kOscStride + kOscWave, "osc3_wave"},
        {kNoiseType, "noise_type"},
        {kFeedback, "feedback"},
        {kFilterVelocity, "filter_velocity"},
        {kAmpEnv + kEnvVelocity, "aenv_velocity"},
        {kLfo2 + kLfoRetrig, "lfo2_retrig"},
        {kMatrix + 5 * kMatrixStride + kModWheel, "mod6_wheel"},
        {kArpLatch, "arp_latch"},
        {kSeqLatch, "seq_latch"},
        {kSteps + 15 * kStepStride + kStepGlide, "seq_s16_glide"},
        {kSpringTone, "spring_tone"},
    };
    for (const auto& [index, name] : named) EXPECT_EQ(catalogue::quill_param_index(name), index) << name;
    EXPECT_EQ(quill_param_rows().size(), kQuillParamCount);
    // The last step's glide row sits at index 183.
    EXPECT_EQ(catalogue::quill_param_index("seq_s16_glide"), 183u);
    // Lookup is by exact name, so "Cutoff" is not found.
    EXPECT_FALSE(catalogue::quill_param_index("Cutoff").has_value());
    // The third oscillator's wave has 6 choices and the first oscillator's 7; a continuous row
    // such as cutoff has none.
    EXPECT_EQ(catalogue::quill_param_choices(kOsc1 + 2 * kOscStride + kOscWave)->size(), 6u);
    EXPECT_EQ(catalogue::quill_param_choices(kOsc1 + kOscWave)->size(), 7u);
    EXPECT_FALSE(catalogue::quill_param_choices(kCutoff).has_value());
}

TEST(QuillRows, RowKindsAgreeWithTheKindsTheHostSees) {
    const rows::PluginRow* row = nullptr;
    for (const rows::PluginRow& r : rows::builtin_plugin_rows())
        if (r.key == "quill") row = &r;
    ASSERT_NE(row, nullptr);
    const params::ParamList list = params::build_param_list(*row);
    std::size_t checked = 0;
    // Only entries with a row index are compared, and there must be exactly one per parameter.
    for (const params::ParamInfo& info : list.infos) {
        if (!info.row_index) continue;
        EXPECT_EQ(quill_row_kind(*info.row_index), info.kind) << info.name;
        ++checked;
    }
    EXPECT_EQ(checked, kQuillParamCount);
    EXPECT_EQ(quill_row_kind(kTranspose), kRowStepped);
    EXPECT_EQ(quill_row_kind(kTune), kRowContinuous);
    EXPECT_EQ(quill_row_kind(kArpOctaves), kRowStepped);
    EXPECT_EQ(quill_row_kind(kSeqLength), kRowStepped);
    EXPECT_EQ(quill_row_kind(kOsc2Sync), kRowSwitch);
    EXPECT_EQ(quill_row_kind(kSlope), kRowChoice);
    // Indices past the table read as continuous.
    for (std::size_t past : {std::size_t{195}, std::size_t{196}, std::size_t{100000}})
        EXPECT_EQ(quill_row_kind(past), kRowContinuous) << past;
}

// The alias has no catalogue row of its own, so the every-device table does not list it.
TEST(QuillRows, TheBrindleAliasPassesEveryDeviceCheck) {
    testing::DeviceUnderTest device = testing::device_for_key("brindle");
    ASSERT_EQ(device.row, catalogue::find_row("quill"));
    // Soak length for the long-running device checks.
    device.soak_seconds = 10.0;
    for (const testing::DeviceCheck& check : testing::device_checks())
        for (const std::string& failure : check.run(device)) ADD_FAILURE() << check.name << ": " << failure;
}

TEST(QuillParams, ValuesAreClampedRoundedByKindAndNanReadsAsTheDefault) {
    struct Case {
        const char* name;
        double given;
        float stored;
    };
    // Expected results: transpose 2.4 rounds to 2, osc1_semi -0.5 rounds away from zero to -1,
    // tune stays continuous, cutoff clamps to 20..20000, delay_feedback to 0.95, level_db to -36,
    // a NaN cutoff reads as its default of 1200, and a step note clamps to 24.
    const Case cases[] = {
        {"transpose", 2.4, 2.0f},     {"osc1_semi", -0.5, -1.0f},        {"tune", 12.7, 12.7f},
        {"cutoff", 5.0, 20.0f},       {"cutoff", 1e9, 20000.0f},         {"arp_octaves", 2.5, 3.0f},
        {"slope", 1.49, 1.0f},        {"osc2_sync", 0.7, 1.0f},          {"delay_feedback", 2.0, 0.95f},
        {"level_db", -1e300, -36.0f}, {"cutoff", std::nan(""), 1200.0f}, {"seq_s3_note", 30.0, 24.0f},
    };
    for (const Case& c : cases) {
        const std::size_t index = *catalogue::quill_param_index(c.name);
        // Each case goes through both set_param and apply_options, which must store the same
        // value.
        QuillSynth through_set;
        through_set.prepare(kRate, 1024);
        through_set.apply_options({});
        EXPECT_TRUE(through_set.set_param(index, c.given));
        EXPECT_FLOAT_EQ(through_set.value(index), c.stored) << c.name << " = " << c.given << " through set_param";
        QuillSynth through_apply;
        through_apply.apply_options({{c.name, c.given}});
        EXPECT_FLOAT_EQ(through_apply.value(index), c.stored) << c.name << " = " << c.given << " through apply";
    }
    // An empty map gives every default; a missing name its default.
    QuillSynth q;
    q.apply_options({{"cutoff", 500.0}});
    const auto rows = quill_param_rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].name != "cutoff") {
            EXPECT_FLOAT_EQ(q.value(i), static_cast<float>(rows[i].default_value)) << rows[i].name;
        }
    }
    EXPECT_FLOAT_EQ(q.value(kCutoff), 500.0f);
    // Past the table: handled, nothing changes.
    std::vector<float> before;
    for (std::size_t i = 0; i < kQuillParamCount; ++i) before.push_back(q.value(i));
    // Indices past the table are accepted but leave every stored value as it was.
    EXPECT_TRUE(q.set_param(195, 3.0));
    EXPECT_TRUE(q.set_param(1u << 20, 3.0));
    for (std::size_t i = 0; i < kQuillParamCount; ++i) EXPECT_EQ(q.value(i), before[i]) << i;
}

TEST(QuillParams, TheControlBlockSnapsOnceAndThenGlides) {
    QuillSynth q;
    q.prepare(kRate, 1024);
    q.apply_options({{"cutoff", 4000.0}, {"level_db", 0.0}});
    // The first apply snaps the smoothed cutoff straight to log2(4000 / 261.6256).
    EXPECT_FLOAT_EQ(q.controls()[0], std::log2(4000.0f / 261.6256f));
    EXPECT_FLOAT_EQ(q.controls()[13], 1.0f);
    q.apply_options({{"cutoff", 250.0}, {"level_db", 0.0}});
    EXPECT_FLOAT_EQ(q.controls()[0], std::log2(4000.0f / 261.6256f));  // a later apply only sets targets
    std::vector<float> l(48), r(48);
    const NoteEvent on = testing::note_on(60, 100);
    ProcessContext context;
    context.events = std::span(&on, 1);
    // One 48-sample block is 1 ms at 48 kHz, long enough for the smoothed cutoff to move only part
    // of the way.
    q.process(l, r, context);
    const float after_1ms = q.controls()[0];
    EXPECT_GT(after_1ms, std::log2(250.0f / 261.6256f));
    EXPECT_LT(after_1ms, std::log2(4000.0f / 261.6256f));
    std::vector<float> l2(4800), r2(4800);
    q.process(l2, r2, ProcessContext{});
    // After another 100 ms the cutoff is within 1e-3 octave of its new target.
    EXPECT_NEAR(q.controls()[0], std::log2(250.0f / 261.6256f), 1e-3);
    // Reset and prepare take the targets at once.
    q.apply_options({{"cutoff", 8000.0}});
    q.reset();
    EXPECT_FLOAT_EQ(q.controls()[0], std::log2(8000.0f / 261.6256f));
    q.apply_options({{"cutoff", 100.0}});
    q.prepare(44100.0f, 512);
    EXPECT_FLOAT_EQ(q.controls()[0], std::log2(100.0f / 261.6256f));
}

TEST(QuillParams, LatencyIs24AtEveryRate) {
    QuillSynth q;
    EXPECT_EQ(q.latency(), 24u);
    for (float rate : {1000.0f, 44100.0f, 48000.0f, 192000.0f}) {
        // prepare at any rate leaves the latency unchanged.
        q.prepare(rate, 1024);
        EXPECT_EQ(q.latency(), 24u) << rate;
    }
    ASSERT_TRUE(create_device("brindle"));
    EXPECT_EQ(create_device("brindle")->latency(), 24u);
    // The alias name resolves to the same catalogue row as "quill".
    EXPECT_EQ(catalogue::find_row("Brindle"), catalogue::find_row("quill"));
}

// A steady voice: no drift, the mod wheel (and so the default vibrato row) at rest.
double played_frequency(Changes changes, std::uint8_t key, float rate, double seconds, double lowest, double highest,
                        std::vector<TimedNote> extra = {}) {
    DeviceRig rig = quill_rig(changes, rate);
    std::vector<TimedNote> notes = held(key);
    notes.insert(notes.end(), extra.begin(), extra.end());
    const auto frames = static_cast<std::size_t>(seconds * rate);
    const StereoBuffer out = rig.run(StereoBuffer(frames), BlockSizes::fixed(512), notes);
    // The first eighth of the run is dropped so the onset does not affect the peak.
    const std::vector<float> settled(out.left.begin() + static_cast<std::ptrdiff_t>(frames / 8), out.left.end());
    return test::peak_frequency(settled, rate, lowest, highest);
}

TEST(QuillVoice, OscillatorsPlayTheirFootagesAndOffsets) {
    // A full bend up reaches 8191/8192 of the 2-semitone range, so the expected pitch is just
    // under 440 × 2^(2/12).
    const double bent = 440.0 * std::pow(2.0, 2.0 * 8191.0 / 8192.0 / 12.0);
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, double>> changes;
        double expected;
        std::vector<TimedNote> extra;
    };
    // Settings shared by most cases, so that only the first oscillator is heard, through an open
    // filter.
    const std::vector<std::pair<const char*, double>> only_osc1 = {{"age", 0}, {"mix_osc2", 0}, {"cutoff", 20000}};
    auto with = [&](std::vector<std::pair<const char*, double>> more) {
        std::vector<std::pair<const char*, double>> all = only_osc1;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const Case cases[] = {
        {"note 69 at 8'", with({}), 440.0, {}},
        {"note 69 at 16'", with({{"osc1_octave", 1}}), 220.0, {}},
        {"note 69 at 4'", with({{"osc1_octave", 3}}), 880.0, {}},
        {"a fifth up", with({{"osc1_semi", 7}}), 440.0 * std::pow(2.0, 7.0 / 12.0), {}},
        {"transpose +12", with({{"transpose", 12}}), 880.0, {}},
        {"master tune +100 cents", with({{"tune", 100}}), 440.0 * std::pow(2.0, 1.0 / 12.0), {}},
        {"sub -1 octave alone", with({{"mix_osc1", 0}, {"mix_sub", 1}, {"sub_wave", 1}}), 220.0, {}},
        {"sub -2 octaves alone", with({{"mix_osc1", 0}, {"mix_sub", 1}, {"sub_octave", 1}}), 110.0, {}},
        {"osc 2 alone, fine 0", {{"age", 0}, {"mix_osc1", 0}, {"osc2_fine", 0}, {"cutoff", 20000}}, 440.0, {}},
        {"osc 3 in audio range",
         {{"age", 0}, {"mix_osc1", 0}, {"mix_osc2", 0}, {"mix_osc3", 1}, {"osc3_fine", 0}, {"cutoff", 20000}},
         440.0,
         {}},
        {"bend fully up over 2 semitones", with({}), bent, {{100, testing::pitch_bend(16383)}}},
        {"bend centred", with({}), 440.0, {{100, testing::pitch_bend(8192)}}},
    };
    for (const Case& c : cases) {
        DeviceRig rig = quill_rig({}, kRate);
        Options o = rig.options();
        for (const auto& [name, value] : c.changes) o[name] = value;
        rig.apply_options(o);
        std::vector<TimedNote> notes = held(69);
        notes.insert(notes.end(), c.extra.begin(), c.extra.end());
        const StereoBuffer out = rig.run(StereoBuffer(80000), BlockSizes::fixed(512), notes);
        const std::vector<float> settled(out.left.begin() + 8000, out.left.end());
        // The tolerance is relative, about ±0.088 Hz at 440 Hz.
        EXPECT_NEAR(test::peak_frequency(settled, kRate, 50.0, 2000.0), c.expected, c.expected * 2e-4) << c.what;
    }
}

TEST(QuillVoice, Oscillator3InLowRangeRunsAtTwoHertz) {
    const Changes low = {{"age", 0},      {"mix_osc1", 0},      {"mix_osc2", 0},  {"mix_osc3", 1},
                         {"osc3_lfo", 1}, {"osc3_keytrack", 0}, {"osc3_fine", 0}, {"osc3_octave", 2}};
    // Nine seconds at 8 kHz hold 18 cycles of a 2 Hz tone, enough for the peak search.
    EXPECT_NEAR(played_frequency(low, 69, 8000.0f, 9.0, 0.5, 20.0), 2.0, 0.01);
    // Keytracked, an octave up the keyboard doubles it.
    const Changes tracked = {{"age", 0},      {"mix_osc1", 0},      {"mix_osc2", 0}, {"mix_osc3", 1},
                             {"osc3_lfo", 1}, {"osc3_keytrack", 1}, {"osc3_fine", 0}};
    EXPECT_NEAR(played_frequency(tracked, 72, 8000.0f, 9.0, 0.5, 20.0), 4.0, 0.02);
}

TEST(QuillVoice, HardSyncLocksOscillator2ToOscillator1) {
    for (double sync : {0.0, 1.0}) {
        DeviceRig rig = quill_rig(
            {{"age", 0}, {"mix_osc1", 0}, {"osc2_semi", 7}, {"osc2_fine", 0}, {"cutoff", 20000}, {"osc2_sync", sync}});
        const StereoBuffer out = rig.run(StereoBuffer(48000), BlockSizes::fixed(512), held(57));
        const std::span<const float> settled = std::span(out.left).subspan(8000);
        // The free oscillator's fifth above 220 Hz is about 329.6 Hz.
        const double own = testing::measure_tone(settled, 220.0 * std::pow(2.0, 7.0 / 12.0), kRate).db();
        const double master = testing::measure_tone(settled, 220.0, kRate).db();
        if (sync > 0.0) {
            // Each case expects the winning line to be more than 30 dB above the other.
            EXPECT_GT(master, own + 30.0) << "synced, the line at the master's pitch carries it";
        } else {
            EXPECT_GT(own, master + 30.0) << "free, oscillator 2 plays its own fifth";
        }
    }
}

// Octave-band powers: white noise gains 3 dB per octave, pink none.
TEST(QuillVoice, PinkNoiseHasEqualPowerPerOctave) {
    for (double type : {0.0, 1.0}) {
        DeviceRig rig = quill_rig({{"mix_osc1", 0},
                                   {"mix_osc2", 0},
                                   {"mix_noise", 1},
                                   {"noise_type", type},
                                   {"cutoff", 20000},
                                   {"drive", 0},
                                   {"resonance", 0},
                                   {"env_amount", 0}});
        const StereoBuffer out = rig.run(StereoBuffer(1 << 17), BlockSizes::fixed(512), held(60));
        std::vector<std::complex<double>> x(1 << 16);
        // The first 4096 samples are skipped before taking a 65536-point transform.
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = out.left[i + 4096];
        test::fft_in_place(x);
        auto band_db = [&](double low_hz) {
            double power = 0.0;
            // Bin width is 48000 / 65536 ≈ 0.73 Hz; each band runs from low_hz up to twice low_hz.
            const double bin = kRate / static_cast<double>(x.size());
            for (auto k = static_cast<std::size_t>(low_hz / bin); k < static_cast<std::size_t>(2 * low_hz / bin); ++k)
                power += std::norm(x[k]);
            return 10.0 * std::log10(power);
        };
        const double rise = band_db(3200.0) - band_db(200.0);  // four octaves up
        // Four octaves at 3 dB each give white noise a 12 dB rise; pink should stay flat within
        // 1.5 dB.
        EXPECT_NEAR(rise, type > 0.0 ? 0.0 : 12.0, 1.5) << (type > 0.0 ? "pink" : "white");
    }
}

TEST(QuillVoice, MatrixVelocityOnAmpAtFullDepthSilencesAFullVelocityNote) {
    // With the first matrix row at full negative depth, a velocity-127 note must be exactly
    // silent, while velocity 64 still sounds.
    DeviceRig rig = quill_rig({{"mod1_src", 7}, {"mod1_dst", 7}, {"mod1_amount", -1}, {"mod1_wheel", 0}});
    const StereoBuffer out = rig.run(StereoBuffer(9600), BlockSizes::fixed(256), held(60, 0, 127));
    EXPECT_EQ(testing::peak(out.left), 0.0);
    DeviceRig softer = quill_rig({{"mod1_src", 7}, {"mod1_dst", 7}, {"mod1_amount", -1}, {"mod1_wheel", 0}});
    EXPECT_GT(testing::peak(softer.run(StereoBuffer(9600), BlockSizes::fixed(256), held(60, 0, 64)).left), 0.01);
}

TEST(QuillVoice, TheOutputNeverPassesFullScale) {
    // Every gain, feedback and effect is pushed to its top so the output limit is tested at its
    // hardest; the peak must stay at or below 1 yet exceed 0.9.
    DeviceRig rig = quill_rig({{"level_db", 12},
                               {"drive", 1},
                               {"out_drive", 1},
                               {"feedback", 1},
                               {"resonance", 1},
                               {"mix_osc3", 1},
                               {"mix_sub", 1},
                               {"mix_noise", 1},
                               {"delay_on", 1},
                               {"delay_feedback", 0.95},
                               {"delay_mix", 1},
                               {"spring_on", 1},
                               {"spring_mix", 1},
                               {"spring_decay", 1}});
    const StereoBuffer out =
        rig.run(StereoBuffer(96000), BlockSizes::fixed(256), testing::held_notes(30, 4, 127, 0, 0, 7));
    EXPECT_LE(testing::peak(out.left), 1.0);
    EXPECT_LE(testing::peak(out.right), 1.0);
    EXPECT_GT(testing::peak(out.left), 0.9);
}

TEST(QuillNotes, DuoPutsTheLowerNoteOnPitchAAndPriorityPicksTheMonoNote) {
    DeviceRig duo = quill_rig({{"voicing", 1}});
    duo.run(StereoBuffer(256), BlockSizes::fixed(256),
            {{{0, testing::note_on(48, 100)}, {10, testing::note_on(55, 100)}}});
    // Duo with 48 then 55 held puts 48 on pitch A and 55 on pitch B.
    EXPECT_EQ(quill_of(duo).pitch_a(), 48.0f);
    EXPECT_EQ(quill_of(duo).pitch_b(), 55.0f);
    // Striking 52 while 48 and 55 are held pairs the two newest keys, 55 and 52, so A becomes 52
    // and B stays 55.
    duo.run(StereoBuffer(256), BlockSizes::fixed(256), held(52));
    EXPECT_EQ(quill_of(duo).pitch_a(), 52.0f);
    EXPECT_EQ(quill_of(duo).pitch_b(), 55.0f);
    EXPECT_EQ(duo.device().meters()->value(QuillSynth::kSlotSounding), 2.0f);

    struct Case {
        double priority;
        float expected;
        float after_release;
    };
    // With 48, 64 and 55 held, priorities 0, 1 and 2 pick 55, 48 and 64. Releasing the picked key
    // leaves 64 as the newest, 55 as the lowest or 55 as the highest.
    for (const Case c : {Case{0, 55, 64}, Case{1, 48, 55}, Case{2, 64, 55}}) {
        DeviceRig mono = quill_rig({{"priority", c.priority}});
        mono.run(StereoBuffer(256), BlockSizes::fixed(256),
                 {{{0, testing::note_on(48, 100)}, {1, testing::note_on(64, 100)}, {2, testing::note_on(55, 100)}}});
        EXPECT_EQ(quill_of(mono).pitch_a(), c.expected) << c.priority;
        mono.run(StereoBuffer(256), BlockSizes::fixed(256),
                 {{{0, testing::note_off(c.expected == 48 ? 48 : (c.expected == 64 ? 64 : 55))}}});
        EXPECT_EQ(quill_of(mono).pitch_a(), c.after_release) << c.priority;
    }
}

// One-frame blocks, so each entry is pitch A after one more sample.
std::vector<float> pitch_track(DeviceRig& rig, std::size_t frames) {
    std::vector<float> pitch;
    std::vector<float> l(1), r(1);
    for (std::size_t i = 0; i < frames; ++i) {
        rig.process_block(l, r);
        pitch.push_back(quill_of(rig).pitch_a());
    }
    return pitch;
}

TEST(QuillNotes, GlidesFollowTheirCurves) {
    // Linear: straight in pitch over the glide time. Exponential: 1 % left after it.
    for (double curve : {0.0, 1.0}) {
        DeviceRig rig = quill_rig({{"glide_ms", 100}, {"glide_curve", curve}});
        rig.run(StereoBuffer(256), BlockSizes::fixed(256), held(60));
        // Strikes 72 in a single frame while 60 is still held, starting a 100 ms glide of 4800
        // samples.
        rig.run(StereoBuffer(1), BlockSizes::fixed(1), held(72));
        const std::vector<float> p = pitch_track(rig, 9600);
        if (curve == 0.0) {
            // Linear: about halfway, at 66, after 2400 samples, and exactly on 72 by sample 4800.
            EXPECT_NEAR(p[2400 - 2], 66.0, 0.01);
            EXPECT_EQ(p[4800], 72.0f);
        } else {
            // Exponential: 1 % of the 12-semitone distance, 0.12, remains after one glide time.
            EXPECT_NEAR(p[4800 - 2], 72.0 - 0.12, 0.005);
            EXPECT_NEAR(p[2400 - 2], 72.0 - 1.2, 0.01);  // 10 % after half the time
        }
    }
    // Legato mode glides only between overlapping notes.
    DeviceRig legato = quill_rig({{"glide_ms", 100}, {"glide_mode", 1}});
    legato.run(StereoBuffer(256), BlockSizes::fixed(256),
               {{{0, testing::note_on(60, 100)}, {10, testing::note_off(60)}}});
    // 60 was released before 72 arrived, so in legato mode 72 is reached at once.
    legato.run(StereoBuffer(1), BlockSizes::fixed(1), held(72));
    EXPECT_EQ(quill_of(legato).pitch_a(), 72.0f);
}

TEST(QuillNotes, AFullArpeggioGateGlidesFor70Milliseconds) {
    // The glide time is 0, so any glide here comes from the full gate forcing 70 ms.
    DeviceRig rig = quill_rig({{"arp_on", 1}, {"arp_gate", 1}, {"arp_rate", 4}, {"glide_ms", 0}});
    rig.run(StereoBuffer(256), BlockSizes::fixed(256),
            {{{0, testing::note_on(60, 100)}, {0, testing::note_on(67, 100)}}});
    rig.run(StereoBuffer(6000 - 256 - 1), BlockSizes::fixed(256));
    EXPECT_EQ(quill_of(rig).pitch_a(), 60.0f);
    const std::vector<float> p = pitch_track(rig, 6000);  // the step at 6000 glides to 67
    // After 70 ms, 1 % of the 7-semitone step remains, so the pitch reads 66.93.
    EXPECT_NEAR(p[static_cast<std::size_t>(0.070 * kRate)], 67.0 - 0.07, 0.005);
}

TEST(QuillNotes, AllNotesOffStopsALatchedArpeggioAndReleases) {
    DeviceRig rig = quill_rig({{"arp_on", 1}, {"arp_latch", 1}});
    // The key is released after 100 frames, but the latched arpeggio keeps the clock running.
    rig.run(StereoBuffer(2048), BlockSizes::fixed(256),
            {{{0, testing::note_on(60, 100)}, {100, testing::note_off(60)}}});
    auto meters = rig.device().meters();
    EXPECT_EQ(meters->value(QuillSynth::kSlotClock), 1.0f);
    rig.run(StereoBuffer(256), BlockSizes::fixed(256), {{{0, testing::controller(123, 0)}}});
    EXPECT_EQ(meters->value(QuillSynth::kSlotClock), 0.0f);
    // After CC 123 the clock stops, the step meter reads -1, nothing is held and the tail reaches
    // exact zero.
    EXPECT_EQ(meters->value(QuillSynth::kSlotStep), -1.0f);
    EXPECT_EQ(meters->value(QuillSynth::kSlotHolding), 0.0f);
    const StereoBuffer tail = rig.run(StereoBuffer(48000), BlockSizes::fixed(256));
    EXPECT_EQ(tail.left.back(), 0.0f);
}

TEST(QuillNotes, TurningThePatternSectionOnReleasesKeysPlayedBeforeIt) {
    DeviceRig rig = quill_rig();
    // The key is struck before the arpeggiator is switched on, so its release later goes to the
    // clock.
    rig.run(StereoBuffer(2400), BlockSizes::fixed(256), held(60));
    rig.change_param("arp_on", 1.0);
    rig.run(StereoBuffer(256), BlockSizes::fixed(256), {{{0, testing::note_off(60)}}});
    const StereoBuffer after = rig.run(StereoBuffer(48000), BlockSizes::fixed(256));
    EXPECT_EQ(after.left.back(), 0.0f) << "the key released under the arpeggiator would otherwise hang";
}

TEST(QuillNotes, StrayReleasesAndLateOffsetsAreHarmless) {
    DeviceRig rig = quill_rig();
    rig.run(StereoBuffer(512), BlockSizes::fixed(512), {{{0, testing::note_on(60, 100)}, {10, testing::note_off(72)}}});
    EXPECT_EQ(quill_of(rig).notes().size(), 1u) << "a release of a key never struck changes nothing";
    // An event past the end of its block takes effect at the block's end.
    NoteEvent late = testing::note_on(64, 100);
    late.frame = 100000;
    std::vector<float> l(64), r(64);
    rig.process_block(l, r, std::span(&late, 1));
    EXPECT_EQ(quill_of(rig).notes().back().note, 64);
    EXPECT_EQ(quill_of(rig).pitch_a(), 64.0f);
}

TEST(QuillNotes, MetersCountNotesAndFollowTheClock) {
    DeviceRig rig = quill_rig({{"seq_on", 1}});
    auto meters = rig.device().meters();
    // Meters read 0 before any block runs, not the synth's initial last note of 60.
    EXPECT_EQ(meters->value(QuillSynth::kSlotLastNote), 0.0f);
    rig.run(StereoBuffer(6256), BlockSizes::fixed(256),
            {{{0, testing::note_on(50, 90)}, {5, testing::note_on(52, 90)}}});
    EXPECT_EQ(meters->value(QuillSynth::kSlotNoteOns), 2.0f);
    EXPECT_EQ(meters->value(QuillSynth::kSlotLastNote), 52.0f);
    EXPECT_EQ(meters->value(QuillSynth::kSlotClock), 1.0f);
    // After 6256 frames the clock has moved one step, and pitch A follows the newest key.
    EXPECT_EQ(meters->value(QuillSynth::kSlotStep), 1.0f);
    EXPECT_EQ(meters->value(QuillSynth::kSlotPitchA), 52.0f);
    EXPECT_EQ(meters->value(QuillSynth::kSlotSilent), 0.0f);
    const MeterRing& scope = meters->scope(0);
    // The scope advanced for every frame, since the synth never went silent.
    EXPECT_EQ(scope.position(), 6256u);
}

TEST(QuillSilence, AfterTheLastReleaseItFallsToExactZeros) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, double>> changes;
        double hold_seconds;  // below 1e-5 with the amp envelope idle, before it stops
    };
    const Case cases[] = {
        {"dry", {}, 0.05},
        {"with the delay", {{"delay_on", 1}}, 4.0},
        {"with the spring", {{"spring_on", 1}}, 4.0},
    };
    for (const Case& c : cases) {
        DeviceRig rig = quill_rig();
        Options o = rig.options();
        for (const auto& [name, value] : c.changes) o[name] = value;
        rig.apply_options(o);
        auto meters = rig.device().meters();
        const std::uint32_t off = 4800;
        constexpr std::size_t kBlockFrames = 256;
        const std::size_t frames = 12 * 48000;
        std::vector<float> out;
        std::size_t silent_from = 0;
        std::vector<float> l(kBlockFrames), r(kBlockFrames);
        for (std::size_t at = 0; at < frames; at += kBlockFrames) {
            std::vector<NoteEvent> events;
            if (at == 0) events.push_back(testing::note_on(60, 100));
            if (at <= off && off < at + kBlockFrames) {
                events.push_back(testing::note_off(60));
                // The release falls at frame 4800, placed inside whichever block contains it.
                events.back().frame = off - static_cast<std::uint32_t>(at);
            }
            rig.process_block(l, r, events);
            for (std::size_t i = 0; i < kBlockFrames; ++i) out.push_back(std::max(std::fabs(l[i]), std::fabs(r[i])));
            // Records the end of the first block whose meter reports silence.
            if (silent_from == 0 && meters->value(QuillSynth::kSlotSilent) == 1.0f) silent_from = at + kBlockFrames;
        }
        std::size_t last_loud = 0, last_sound = 0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (out[i] >= 1e-5f) last_loud = i;
            if (out[i] != 0.0f) last_sound = i;
        }
        // The amp envelope falls from full sustain by 100 dB, to idle, in 2.5 release times of 110 ms.
        const double idle = off + 2.5 * 0.110 * kRate;
        const double quiet_from = std::max(idle, static_cast<double>(last_loud));
        ASSERT_GT(silent_from, 0u) << c.what;
        // Silence must be declared within two blocks of the quiet point plus the case's hold time.
        EXPECT_NEAR(static_cast<double>(silent_from), quiet_from + c.hold_seconds * kRate, 2.0 * kBlockFrames)
            << c.what;
        // No nonzero sample may follow the point where silence is declared.
        EXPECT_LT(last_sound, silent_from) << c.what;
    }
}

TEST(QuillProcess, TheCallersFloatingPointModeComesBack) {
    QuillSynth q;
    q.prepare(kRate, 1024);
    q.apply_options({});
    std::vector<float> l(256), r(256);
    const NoteEvent on = testing::note_on(60, 100);
    ProcessContext context;
    context.events = std::span(&on, 1);
    const unsigned saved = _mm_getcsr();
    // 0x8040 covers the MXCSR flush-to-zero (0x8000) and denormals-are-zero (0x40) bits; the cases
    // are both clear, both set, and flush-to-zero alone.
    for (unsigned mode : {saved & ~0x8040u, saved | 0x8040u, (saved & ~0x8040u) | 0x8000u}) {
        _mm_setcsr(mode);
        q.process(l, r, context);
        const unsigned after = _mm_getcsr();
        _mm_setcsr(saved);
        // Whatever the caller set must still be set after process returns.
        EXPECT_EQ(after & 0x8040u, mode & 0x8040u) << std::hex << mode;
    }
}

TEST(QuillProcess, TheOutputDoesNotDependOnHowTheBlocksAreCut) {
    const Changes busy = {{"arp_on", 1},    {"arp_rate", 6},  {"arp_gate", 0.6}, {"arp_swing", 0.2}, {"delay_on", 1},
                          {"spring_on", 1}, {"glide_ms", 30}, {"voicing", 1},    {"out_drive", 0.4}};
    std::vector<TimedNote> notes = {{100, testing::note_on(48, 100)},     {3000, testing::note_on(55, 90)},
                                    {3001, testing::note_on(60, 80)},     {20000, testing::note_off(55)},
                                    {30000, testing::controller(1, 100)}, {40000, testing::note_off(48)},
                                    {50000, testing::note_off(60)}};
    auto render = [&](BlockSizes blocks) {
        DeviceRig rig = quill_rig(busy);
        // The first four notes play in the first 24000 frames; the parameters change between the
        // two runs.
        StereoBuffer first = rig.run(StereoBuffer(24000), blocks, std::span(notes).first(4));
        rig.change_param("delay_on", 0.0);  // the send then fades and the delay stops
        rig.change_param("cutoff", 3000.0);
        StereoBuffer second = rig.run(StereoBuffer(72000), blocks, [&] {
            std::vector<TimedNote> later(notes.begin() + 4, notes.end());
            // The later notes are shifted to be relative to the start of the second run.
            for (TimedNote& n : later) n.frame -= 24000;
            return later;
        }());
        first.left.insert(first.left.end(), second.left.begin(), second.left.end());
        first.right.insert(first.right.end(), second.right.begin(), second.right.end());
        return first;
    };
    const StereoBuffer reference = render(BlockSizes::fixed(1024));
    EXPECT_GT(testing::peak(reference.left), 0.01);
    for (BlockSizes blocks :
         {BlockSizes::fixed(1), BlockSizes::fixed(7), BlockSizes::fixed(64), BlockSizes::random(1, 1024, 9)}) {
        const StereoBuffer other = render(blocks);
        ASSERT_EQ(other.frames(), reference.frames());
        std::size_t first_difference = other.frames();
        for (std::size_t i = 0; i < other.frames(); ++i)
            if (other.left[i] != reference.left[i] || other.right[i] != reference.right[i]) {
                first_difference = i;
                break;
            }
        // Every block cutting must reproduce the 1024-frame reference bit for bit.
        EXPECT_EQ(first_difference, other.frames());
    }
}

TEST(QuillProcess, AudioThreadCallsNeitherAllocateNorLock) {
    DeviceRig rig = quill_rig({{"arp_on", 1}, {"delay_on", 1}, {"spring_on", 1}, {"osc2_sync", 1}, {"voicing", 1}});
    rig.run(StereoBuffer(48000), BlockSizes::random(1, 1024, 3), testing::rough_note_stream(48000, kRate));
    const auto params = quill_param_rows();
    for (std::size_t i = 0; i < params.size() + 2; ++i)
        for (double v : {-1e9, 1e9, std::nan(""), 0.5}) rig.set_param(i, v);
    rig.apply_options(rig.options());
    rig.run(StereoBuffer(4096), BlockSizes::fixed(256), testing::held_notes(40, 16, 127, 0, 2000));
    rig.reset();
    rig.run(StereoBuffer(4096), BlockSizes::fixed(256), testing::held_notes(40, 16, 127, 0, 2000));
    // The rig's counters must show no allocation or locking across all the calls above.
    EXPECT_TRUE(rig.counts().clean()) << rig.counts().describe();
}

TEST(QuillProcess, ExtremeRatesStayFiniteAndBounded) {
    for (float rate : {1000.0f, 1536000.0f}) {
        DeviceRig rig = quill_rig({{"delay_on", 1}, {"spring_on", 1}, {"resonance", 1}, {"arp_on", 1}}, rate);
        // One second at the low rate and an eighth of a second (192000 frames) at the high rate.
        const auto frames = static_cast<std::size_t>(rate < 2000.0f ? rate : rate / 8);
        const StereoBuffer out =
            rig.run(StereoBuffer(frames), BlockSizes::fixed(1024), testing::rough_note_stream(frames, rate));
        EXPECT_FALSE(testing::first_non_finite(out.left).has_value()) << rate;
        EXPECT_LE(testing::peak(out.left), 1.0) << rate;
    }
}

}  // namespace
}  // namespace korvane::dsp
