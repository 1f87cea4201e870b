#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/dsp/vocoder/carrier_notes.h"

namespace korvane::dsp {
namespace {

// Masks written out by pitch class, C = 0.
ScaleMask mask_of(std::initializer_list<int> classes) {
    ScaleMask mask{};
    for (int p : classes) mask[static_cast<std::size_t>(p)] = 1;
    return mask;
}
const ScaleMask kCMajor = mask_of({0, 2, 4, 5, 7, 9, 11});
const ScaleMask kChromatic = mask_of({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
const ScaleMask kCPentatonic = mask_of({0, 2, 4, 7, 9});

std::vector<std::int32_t> notes_of(const CarrierChord& c) { return {c.notes.begin(), c.notes.begin() + c.count}; }

TEST(CarrierNotes, ScaleMasksComeFromTheKeyAndScale) {
    EXPECT_EQ(scale_mask(0, 0), kCMajor);
    EXPECT_EQ(scale_mask(1, 7), mask_of({7, 9, 10, 0, 2, 3, 5}));  // G minor
    EXPECT_EQ(scale_mask(2, 5), kChromatic);
    EXPECT_EQ(scale_mask(8, 0), kCPentatonic);
}

TEST(CarrierNotes, ChordsStackTheKeysOwnNotes) {
    struct Case {
        std::int32_t note;
        ChordKind kind;
        const ScaleMask* mask;
        std::vector<std::int32_t> notes;
    };
    const Case cases[] = {
        {60, ChordKind::triad, &kCMajor, {60, 64, 67}},    {62, ChordKind::triad, &kCMajor, {62, 65, 69}},
        {71, ChordKind::triad, &kCMajor, {71, 74, 77}},    {60, ChordKind::seventh, &kCMajor, {60, 64, 67, 71}},
        {60, ChordKind::open, &kCMajor, {60, 67, 76}},     {61, ChordKind::triad, &kCMajor, {61, 64, 67}},
        {62, ChordKind::triad, &kChromatic, {62, 66, 69}}, {62, ChordKind::seventh, &kChromatic, {62, 66, 69, 73}},
        {62, ChordKind::open, &kChromatic, {62, 69, 78}},  {60, ChordKind::triad, &kCPentatonic, {60, 64, 69}},
        {57, ChordKind::unison, &kCMajor, {57}},           {57, ChordKind::octave, &kCMajor, {57, 69}},
        {57, ChordKind::fifth, &kCMajor, {57, 64, 69}},    {60, static_cast<ChordKind>(9), &kCMajor, {60}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(notes_of(build_carrier_chord(c.note, c.kind, *c.mask)), c.notes)
            << c.note << " kind " << static_cast<int>(c.kind);
}

TEST(CarrierNotes, SnapTakesTheNearestKeyNoteAndTheLowerOnATie) {
    struct Case {
        float pitch;
        std::int32_t snapped;
    };
    for (const Case c : {Case{61.0f, 60}, Case{61.6f, 62}, Case{64.5f, 64}, Case{66.5f, 67}, Case{60.2f, 60},
                         Case{-1.0f, -1}, Case{-2.4f, -3}})
        EXPECT_EQ(snap_to_scale(c.pitch, kCMajor), c.snapped) << c.pitch;
    EXPECT_EQ(snap_to_scale(61.4f, ScaleMask{}), 61);
}

// A locked tracker result for a MIDI pitch: the period at 12 kHz.
float period_of(double pitch) { return static_cast<float>(12000.0 / (440.0 * std::exp2((pitch - 69.0) / 12.0))); }

constexpr float kRate = 48000.0f;
constexpr std::uint64_t kPerMs = 48;

void sing(CarrierNotes& notes, double pitch) { notes.track_sung_note(true, period_of(pitch), 12000.0f, kRate); }

TEST(CarrierNotes, HarmonyPicksTheWeightiestChordHoldingTheSungNote) {
    CarrierNotes notes;
    notes.settings.source = NoteSource::harmony;
    notes.settings.mask = kCMajor;
    notes.settings.root = 48;
    sing(notes, 64.0);  // E: the triads of C, E and A hold it; C weighs most
    EXPECT_TRUE(notes.base_chosen);
    EXPECT_EQ(notes.base_note, 48);
    EXPECT_NEAR(notes.detected_pitch, 64.0, 1e-3);

    // D, held long enough: D 0.5, G 0.8 + 0.05 for the shared G, B diminished 0.1; G is placed under the root.
    notes.clock += 100 * kPerMs;
    sing(notes, 62.0);
    notes.clock += 139 * kPerMs;
    sing(notes, 62.0);
    EXPECT_EQ(notes.base_note, 48) << "the sung note has held only 139 ms";
    notes.clock += 400 * kPerMs;
    sing(notes, 62.0);
    EXPECT_EQ(notes.base_note, 43);

    // A note of the present chord never moves it.
    for (const double held : {67.0, 71.0, 74.0}) {
        notes.clock += 2000 * kPerMs;
        sing(notes, held);
        sing(notes, held);
        EXPECT_EQ(notes.base_note, 43);
    }
    notes.track_sung_note(false, 0.0f, 12000.0f, kRate);
    EXPECT_EQ(notes.detected_pitch, 0.0f);
}

TEST(CarrierNotes, FollowMovesTheBaseOnlyWhenTheVoiceHasClearlyMoved) {
    CarrierNotes notes;
    notes.settings.source = NoteSource::follow;
    notes.settings.mask = kCMajor;
    sing(notes, 64.0);
    ASSERT_EQ(notes.base_note, 64);
    // 64.55 snaps to F but lies only 0.55 from E: not more than 0.45 + 0.2.
    notes.clock += 500 * kPerMs;
    sing(notes, 64.55);
    notes.clock += 500 * kPerMs;
    sing(notes, 64.55);
    EXPECT_EQ(notes.base_note, 64);
    // At 64.8 F is taken once it has been the snapped note for 45 ms.
    sing(notes, 64.0);
    notes.clock += 1000 * kPerMs;
    sing(notes, 64.8);
    notes.clock += 40 * kPerMs;
    sing(notes, 64.8);
    EXPECT_EQ(notes.base_note, 64);
    notes.clock += 5 * kPerMs;
    sing(notes, 64.8);
    EXPECT_EQ(notes.base_note, 65);

    // 8 semitones up waits 45 ms, 9 or more 120 ms.
    struct Move {
        double to;
        std::uint64_t wait_ms;
    };
    for (const Move m : {Move{72.0, 45}, Move{81.0, 120}, Move{72.0, 120}}) {
        const std::int32_t from = notes.base_note;
        notes.clock += 1000 * kPerMs;
        sing(notes, m.to);
        notes.clock += (m.wait_ms - 1) * kPerMs;
        sing(notes, m.to);
        EXPECT_EQ(notes.base_note, from) << m.to;
        notes.clock += kPerMs;
        sing(notes, m.to);
        EXPECT_EQ(notes.base_note, static_cast<std::int32_t>(m.to));
    }

    CarrierNotes half;
    half.settings.source = NoteSource::follow;
    half.settings.mask = kCMajor;
    half.settings.snap = 0.5f;
    sing(half, 64.0);
    sing(half, 64.4);
    EXPECT_EQ(half.base_note, 64);
    EXPECT_NEAR(half.base_note + half.follow_offset, 64.2, 1e-3);
}

NoteEvent note_on(std::uint8_t note, std::uint8_t velocity = 127) { return {0, 0x93, note, velocity, 3}; }

TEST(CarrierNotes, MidiNotesTakeFreeVoicesThenTheOldest) {
    CarrierNotes notes;
    notes.settings.source = NoteSource::midi;
    for (std::uint8_t n = 60; n < 68; ++n) notes.handle_midi(note_on(n));
    for (std::size_t v = 0; v < kCarrierVoices; ++v) EXPECT_EQ(notes.voices[v].note, 60 + v);
    notes.update_voices(kRate);
    // A repeated note-on reuses its voice; the ninth note steals the oldest note-on.
    notes.handle_midi(note_on(63, 64));
    EXPECT_EQ(notes.voices[3].age, 9u);
    EXPECT_NEAR(notes.voices[3].gate, 0.5f + 0.5f * 64.0f / 127.0f, 1e-6);
    notes.handle_midi(note_on(70));
    EXPECT_EQ(notes.voices[0].note, 70);
    EXPECT_NE(notes.voices[0].pitch, 70.0f) << "a sounding voice glides";
    EXPECT_EQ(notes.voices[0].target, 70.0f);
    // Note-off by velocity 0; then the next note-on finds that voice free but still sounding.
    notes.handle_midi({0, 0x90, 61, 0, 3});
    EXPECT_EQ(notes.voices[1].note, kNoNote);
    EXPECT_EQ(notes.voices[1].gate, 0.0f);
    notes.handle_midi(note_on(50));
    EXPECT_EQ(notes.voices[1].note, 50);
    // All notes off; a silent voice starts on its note.
    notes.handle_midi({0, 0xB0, 123, 0, 3});
    for (const CarrierVoice& v : notes.voices) EXPECT_EQ(v.note, kNoNote);
    for (int i = 0; i < 2000; ++i) notes.update_voices(kRate);
    notes.handle_midi(note_on(40));
    EXPECT_EQ(notes.voices[0].pitch, 40.0f);
    // Outside midi mode note events are ignored.
    notes.settings.source = NoteSource::chord;
    notes.handle_midi(note_on(41));
    EXPECT_EQ(notes.voices[1].note, kNoNote);
}

TEST(CarrierNotes, ChordModeSoundsTheSnappedRootChordAndTheMeterSetsFollow) {
    CarrierNotes notes;
    notes.settings.source = NoteSource::chord;
    notes.settings.mask = kCMajor;
    notes.settings.root = 49;  // snaps to 48 for a triad
    notes.settings.octave = 1;
    notes.assign_chord_voices();
    notes.update_voices(kRate);
    EXPECT_EQ(notes.voices[0].target, 60.0f);
    EXPECT_EQ(notes.voices[1].target, 64.0f);
    EXPECT_EQ(notes.voices[2].target, 67.0f);
    EXPECT_EQ(notes.voices[3].gate, 0.0f);
    EXPECT_EQ(notes.pitch_classes, (1u << 0) | (1u << 4) | (1u << 7));
    EXPECT_EQ(notes.lowest_pitch, 60.0f);
    // The attack's 4 ms: after one 16-sample tick of 1/3 ms the level is 1 - exp(-1/12).
    EXPECT_NEAR(notes.voices[0].level, 1.0 - std::exp(-1.0 / 12.0), 1e-5);
}

TEST(CarrierNotes, OscillatorsAreBandLimitedSaws) {
    // The polyBLEP residual is continuous and the saw falls from +1 to -1 smoothly across a wrap.
    const float step = 0.01f;
    EXPECT_NEAR(blep_saw(0.5f, step), 0.0f, 1e-6);
    EXPECT_NEAR(blep_saw(1.0f - step, step), 1.0f - 2.0f * step, 1e-5);
    EXPECT_NEAR(blep_saw(0.0f, step), 0.0f, 1e-6);  // the jump's midpoint
    EXPECT_NEAR(blep_saw(step, step), -1.0f + 2.0f * step, 1e-5);
    EXPECT_EQ(oscillator_spread(CarrierWave::super, 0.5f).count, 5u);
    EXPECT_NEAR(oscillator_spread(CarrierWave::super, 0.5f).cents, 28.0f, 1e-5);
    EXPECT_EQ(oscillator_spread(CarrierWave::saw, 0.0f).count, 1u);
    EXPECT_EQ(oscillator_spread(CarrierWave::pulse, 0.5f).count, 3u);
    EXPECT_NEAR(oscillator_spread(CarrierWave::pulse, 0.5f).cents, 11.0f, 1e-5);

    // A held saw's period in samples is the note's.
    CarrierNotes notes;
    notes.settings.source = NoteSource::chord;
    notes.settings.chord = ChordKind::unison;
    notes.settings.wave = CarrierWave::saw;
    notes.settings.detune = 0.0f;
    notes.settings.root = 57;  // 220 Hz
    std::vector<float> out;
    for (int tick = 0; tick < 3000; ++tick) {
        notes.assign_chord_voices();
        notes.update_voices(kRate);
        for (int i = 0; i < 16; ++i) out.push_back(notes.render());
    }
    std::vector<std::size_t> wraps;
    for (std::size_t i = 24000; i + 1 < out.size(); ++i)
        if (out[i] > 0.0f && out[i + 1] < 0.0f && out[i] - out[i + 1] > 0.1f) wraps.push_back(i);
    ASSERT_GT(wraps.size(), 10u);
    const double period = double(wraps.back() - wraps.front()) / double(wraps.size() - 1);
    EXPECT_NEAR(period, 48000.0 / 220.0, 0.05);
}

}  // namespace
}  // namespace korvane::dsp
