/*
 * Tests voice_chord, sounding_notes and has_chord_tone through the voicing style table. Chords
 * come from parse_chord_symbol and pack_chord, and settings from style_voicing_settings, adjusted
 * per case by a small function. Fixed cases pin exact notes and bass. A seeded random sweep checks
 * invariants over thousands of chords and settings. A final test counts allocations, frees and
 * locks while voicing a led sequence.
 */
#include "engine/verdant/voicing/chord_voicing.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/testing/realtime_counter.h"
#include "engine/verdant/theory/chord_symbol.h"

namespace korvane::verdant {
namespace {

// Parses and packs a symbol. value() is taken directly, so every symbol used here must parse.
PackedChord packed(const char* symbol) { return pack_chord(parse_chord_symbol(symbol).value()); }

VoicingSettings style(const char* key) { return style_voicing_settings(voicing_style_info(key)); }

std::vector<int> notes_of(const ChordVoicing& v) { return {v.list().begin(), v.list().end()}; }

// The table has sixteen rows in this order, and each key reaches the same row object. Lookup is
// exact, so a change of case, a trailing space or an unknown key all give the piano row.
TEST(VoicingStyle, TableRowsAndTheFallback) {
    ASSERT_EQ(voicing_styles.size(), 16u);
    const char* keys[] = {"stab", "piano", "organ", "neo",  "gospel", "pop",     "rock", "guitar",
                          "trap", "keys",  "jazz",  "lush", "anthem", "strings", "funk", "quartal"};
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(voicing_styles[i].key, keys[i]);
        EXPECT_EQ(&voicing_style_info(keys[i]), &voicing_styles[i]);
        EXPECT_LT(voicing_styles[i].range_lo, voicing_styles[i].range_hi);
        EXPECT_FALSE(voicing_styles[i].description.empty());
    }
    for (const char* unknown : {"", "Piano", "piano ", "drop3"}) EXPECT_EQ(voicing_style_info(unknown).key, "piano");
    const VoicingSettings neo = style("neo");
    EXPECT_TRUE(neo.rootless);
    EXPECT_TRUE(neo.lead);
    EXPECT_EQ(neo.spread, SpreadKind::Drop2);
    EXPECT_EQ(neo.voices, 5);
    EXPECT_EQ(neo.register_note, 64);
    EXPECT_EQ(neo.range_lo, 52);
    EXPECT_EQ(neo.range_hi, 86);
    EXPECT_EQ(neo.bass, 1);
    EXPECT_EQ(neo.top, 0);
    EXPECT_EQ(style("trap").bass, 0);
}

// One fixed case: a style, a change applied to its settings, the expected notes, and the expected
// separate bass (0 for none).
struct VoicingCase {
    const char* label;
    const char* chord;
    const char* style;
    void (*change)(VoicingSettings&);
    std::vector<int> notes;
    int bass;
};

void keep(VoicingSettings&) {}
void no_bass(VoicingSettings& s) { s.bass = 0; }
void shell(VoicingSettings& s) { s.spread = SpreadKind::Shell; }
void drop3_no_bass(VoicingSettings& s) { s.spread = SpreadKind::Drop3, s.bass = 0; }
void drop2_no_bass(VoicingSettings& s) { s.spread = SpreadKind::Drop2, s.bass = 0; }
void top_third(VoicingSettings& s) { s.top = 3; }
void top_root(VoicingSettings& s) { s.top = 1; }
void high_range(VoicingSettings& s) { s.range_lo = 100, s.range_hi = 104; }
void two_voices(VoicingSettings& s) { s.voices = 2; }
void no_voices(VoicingSettings& s) { s.voices = 0; }
void one_voice(VoicingSettings& s) { s.voices = 1; }
void six_voices(VoicingSettings& s) { s.voices = 6; }
void many_voices(VoicingSettings& s) { s.voices = 200; }
void two_octaves_down(VoicingSettings& s) { s.bass = 2; }

TEST(VoiceChord, StyleResults) {
    // Two traced rows. With two voices, C chooses E then G, cuts to E to make room for the root,
    // and sounds {60, 64}. Cmaj9 with six voices has only four entries (third, seventh, 9 and
    // fifth), so only four notes sound.
    const VoicingCase cases[] = {
        {"triad", "C", "piano", keep, {60, 64, 67}, 48},
        {"triad without bass", "C", "piano", no_bass, {60, 64, 67}, 0},
        {"root left to the bass", "Cmaj7", "piano", keep, {59, 64, 67}, 48},
        {"no bass, root kept", "Cmaj7", "trap", keep, {55, 59, 60, 64}, 0},
        {"power chord", "C5", "rock", keep, {55, 60}, 48},
        {"drop2, five voices", "Dm9", "neo", keep, {57, 64, 65, 72}, 50},
        {"stab", "Dm9", "stab", keep, {64, 65, 69, 72}, 50},
        {"five-note upper structure", "G13", "gospel", keep, {64, 65, 69, 71, 74}, 43},
        {"shell", "G13", "piano", shell, {59, 64, 65}, 43},
        {"slash bass joins the notes", "C/E", "piano", no_bass, {52, 60, 64, 67}, 0},
        {"bass plays the slash bass", "C/E", "piano", keep, {60, 64, 67}, 52},
        {"diminished seventh keeps its root", "Bdim7", "stab", keep, {62, 65, 68, 71}, 47},
        {"third dropped under the 11th", "F11", "piano", keep, {60, 63, 67, 70}, 41},
        {"quartal", "Cmaj7", "quartal", keep, {59, 64, 67}, 48},
        {"open, lowest voice doubled", "C", "pop", keep, {52, 60, 64, 67}, 36},
        {"spread, lowest voice doubled", "C", "anthem", keep, {52, 60, 64, 67}, 36},
        {"drop3", "Cmaj7", "piano", drop3_no_bass, {52, 60, 67, 71}, 0},
        {"drop2", "Cmaj7", "piano", drop2_no_bass, {55, 60, 64, 71}, 0},
        {"third on top", "C", "piano", top_third, {55, 60, 64}, 48},
        {"root on top", "C", "piano", top_root, {64, 67, 72}, 48},
        {"no candidate in range: the nearest", "C", "piano", high_range, {96, 100, 103}, 48},
        {"two voices: third and root", "C", "piano", two_voices, {60, 64}, 48},
        {"no voices work as two", "C", "piano", no_voices, {60, 64}, 48},
        {"one voice works as two", "C", "piano", one_voice, {60, 64}, 48},
        {"six voices still four notes", "Cmaj9", "piano", six_voices, {59, 62, 64, 67}, 48},
        {"more than six work as six", "Cmaj9", "piano", many_voices, {59, 62, 64, 67}, 48},
        {"bass two octaves down", "C", "piano", two_octaves_down, {60, 64, 67}, 36},
    };
    // Each case starts from the style's settings and is voiced with no previous voicing. Slots
    // past the count must stay 0.
    for (const VoicingCase& c : cases) {
        VoicingSettings s = style(c.style);
        c.change(s);
        const ChordVoicing v = voice_chord(packed(c.chord), s, ChordVoicing{});
        EXPECT_EQ(notes_of(v), c.notes) << c.label;
        EXPECT_EQ(v.bass, c.bass) << c.label;
        for (std::size_t i = v.count; i < v.notes.size(); ++i) EXPECT_EQ(v.notes[i], 0) << c.label;
    }
}

// Dm9 is led from Cmaj7 {59, 64, 67}. With lead off, the previous voicing must make no difference
// at all.
TEST(VoiceChord, LeadsFromThePreviousVoicing) {
    const VoicingSettings piano = style("piano");
    const ChordVoicing first = voice_chord(packed("Cmaj7"), piano, ChordVoicing{});
    ASSERT_EQ(notes_of(first), (std::vector<int>{59, 64, 67}));
    const ChordVoicing led = voice_chord(packed("Dm9"), piano, first);
    EXPECT_EQ(notes_of(led), (std::vector<int>{60, 64, 65, 69}));
    EXPECT_EQ(led.bass, 50);
    // Without voice leading the previous voicing plays no part.
    VoicingSettings unled = piano;
    unled.lead = false;
    EXPECT_EQ(voice_chord(packed("Dm9"), unled, first), voice_chord(packed("Dm9"), unled, ChordVoicing{}));
}

// A packed chord with count 0 sounds only its root, D at 62. The piano bass is 50, the highest D
// not above 57 - 12 + 7 = 52.
TEST(VoiceChord, AChordWithoutTonesSoundsItsRoot) {
    PackedChord d;
    d.root_pc = 2;
    d.low_pc = 2;
    const ChordVoicing v = voice_chord(d, style("piano"), ChordVoicing{});
    EXPECT_EQ(notes_of(v), (std::vector<int>{62}));
    EXPECT_EQ(v.bass, 50);
}

// A bass equal to a note, and a repeated note, each sound once.
TEST(SoundingNotes, BassFirstEachNoteOnceAscending) {
    ChordVoicing v;
    v.notes = {48, 52, 55};
    v.count = 3;
    v.bass = 48;
    const SoundingNotes s = sounding_notes(v);
    EXPECT_EQ(std::vector<int>(s.list().begin(), s.list().end()), (std::vector<int>{48, 52, 55}));

    v.bass = 36;
    v.notes = {60, 60, 64, 67, 0, 0, 0, 0, 0, 0, 0, 0};
    v.count = 4;
    const SoundingNotes t = sounding_notes(v);
    EXPECT_EQ(std::vector<int>(t.list().begin(), t.list().end()), (std::vector<int>{36, 60, 64, 67}));

    // The twelve notes are written descending, 70 down to 59. With the bass taking a slot only the
    // first eleven fit, 70 down to 60, so 59 is lost; the result is sorted anyway.
    ChordVoicing full;
    for (std::uint8_t i = 0; i < 12; ++i) full.notes[i] = static_cast<std::uint8_t>(70 - i);
    full.count = 12;
    full.bass = 30;
    const SoundingNotes u = sounding_notes(full);
    ASSERT_EQ(u.count, 12);
    EXPECT_EQ(u.notes.front(), 30);  // the bass, then the first eleven notes
    EXPECT_EQ(u.notes[1], 60);
    EXPECT_EQ(u.notes.back(), 70);
    EXPECT_TRUE(std::is_sorted(u.notes.begin(), u.notes.end()));
}

// The match is on exact degree and alteration: C7b9 holds b9 and b7 but not 9 or 7.
TEST(HasChordTone, LooksAtTheStoredTones) {
    const PackedChord c = packed("C7b9");
    EXPECT_TRUE(has_chord_tone(c, 9, -1));
    EXPECT_TRUE(has_chord_tone(c, 7, -1));
    EXPECT_FALSE(has_chord_tone(c, 9, 0));
    EXPECT_FALSE(has_chord_tone(c, 7, 0));
    EXPECT_TRUE(has_chord_tone(packed("Cdim7"), 7, -2));
}

// 32-bit xorshift, as the devices use.
struct Random {
    // A fixed seed means every run draws the same rounds, so a failure repeats.
    std::uint32_t state = 0x9E3779B9u;
    std::uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // The next draw modulo n, giving 0..n-1. n must be positive.
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
};

// Six thousand random symbols, styles and settings, each checked against rules that must hold for
// any voicing.
TEST(VoiceChord, InvariantsOverRandomChordsStylesAndSettings) {
    const char* roots[] = {"C", "C#", "Db", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B", "Cb", "E#"};
    const char* qualities[] = {"",
                               "m",
                               "dim",
                               "aug",
                               "sus4",
                               "sus2",
                               "5",
                               "6",
                               "m6",
                               "6/9",
                               "7",
                               "maj7",
                               "m7",
                               "mMaj7",
                               "dim7",
                               "m7b5",
                               "7#5",
                               "7b5",
                               "9",
                               "maj9",
                               "m9",
                               "11",
                               "m11",
                               "13",
                               "m13",
                               "maj13",
                               "7sus4",
                               "9sus4",
                               "13sus4",
                               "7b9",
                               "7#9",
                               "7#11",
                               "13#11",
                               "7alt",
                               "add9",
                               "madd9",
                               "add11",
                               "no3",
                               "7no5",
                               "5add9",
                               "7b9#9#11b13add13",
                               "maj9#11",
                               "m11b5",
                               "+maj7"};
    const char* basses[] = {"", "/E", "/G", "/Bb", "/F#", "/C", "/D"};
    const std::uint8_t tops[] = {0, 1, 3, 5, 7, 9, 11, 13, 2};
    Random rng;
    int checked = 0;
    for (int round = 0; round < 6000; ++round) {
        // The draw bounds match the array sizes: 15 roots, 44 qualities and 7 basses.
        const std::string symbol = std::string(roots[rng.below(15)]) + qualities[rng.below(44)] + basses[rng.below(7)];
        const auto chord = parse_chord_symbol(symbol);
        ASSERT_TRUE(chord.ok()) << symbol;
        const PackedChord p = pack_chord(chord.value());
        VoicingSettings s = style_voicing_settings(voicing_styles[static_cast<std::size_t>(rng.below(16))]);
        // Half the rounds replace the style's spread with one of the seven shapes.
        if (rng.below(2) == 0) s.spread = static_cast<SpreadKind>(rng.below(7));
        // Voices 0..8 go past the clamp on both sides.
        s.voices = static_cast<std::uint8_t>(rng.below(9));
        s.bass = static_cast<std::uint8_t>(rng.below(3));
        s.top = tops[rng.below(9)];
        s.lead = rng.below(4) != 0;
        s.rootless = rng.below(2) == 0;
        s.range_lo = static_cast<std::uint8_t>(36 + rng.below(25));
        // range_hi runs from range_lo + 36 up to 100, since below(65 - lo) adds 0..64 - lo. For
        // example, lo 60 gives hi 96..100.
        s.range_hi = static_cast<std::uint8_t>(s.range_lo + 36 + rng.below(100 - s.range_lo - 35));
        s.register_note = static_cast<std::uint8_t>(40 + rng.below(50));
        ChordVoicing previous;
        // A random previous voicing of 0..6 sorted notes, possibly repeated, exercises both
        // leading branches.
        previous.count = static_cast<std::uint8_t>(rng.below(7));
        for (std::size_t i = 0; i < previous.count; ++i)
            previous.notes[i] = static_cast<std::uint8_t>(40 + rng.below(50));
        std::sort(previous.notes.begin(), previous.notes.begin() + previous.count);

        const ChordVoicing v = voice_chord(p, s, previous);
        const std::string where = symbol + " style " + std::to_string(round);
        ASSERT_GE(v.count, 1) << where;
        ASSERT_LE(v.count, 12) << where;
        // At most two notes beyond the clamped voices: the doubled lowest voice and a joined slash
        // bass.
        EXPECT_LE(v.count, std::clamp<int>(s.voices, 2, 6) + 2) << where;
        for (std::size_t i = 1; i < v.count; ++i) EXPECT_LT(v.notes[i - 1], v.notes[i]) << where;  // ascending, unique
        for (std::size_t i = v.count; i < v.notes.size(); ++i) EXPECT_EQ(v.notes[i], 0) << where;
        // Every note is a chord tone, or the slash bass that joined them.
        std::uint16_t allowed = static_cast<std::uint16_t>(1u << p.low_pc);
        for (std::size_t i = 0; i < p.count; ++i)
            allowed |= static_cast<std::uint16_t>(1u << ((p.root_pc + p.semitones[i]) % 12));
        allowed |= static_cast<std::uint16_t>(1u << p.root_pc);
        for (std::uint8_t n : v.list()) EXPECT_TRUE((allowed >> (n % 12)) & 1) << where << " note " << int(n);
        // A separate bass must be of the bass class and lie below every note.
        if (s.bass != 0) {
            EXPECT_EQ(v.bass % 12, p.low_pc) << where;
            EXPECT_LT(v.bass, v.notes[0]) << where;
        } else {
            EXPECT_EQ(v.bass, 0) << where;
        }
        // Quartal skips the range check. The range is widened the same way voice_chord widens it.
        if (s.spread != SpreadKind::Quartal) {
            const int lo = std::min<int>(s.range_lo, std::max(s.range_hi - 6, 0));
            const int hi = std::max<int>(s.range_lo + 6, s.range_hi);
            // The bass-less slash bass may join below the range; the chord voices stay inside.
            const bool joined =
                s.bass == 0 && p.slash != 0 && v.notes[0] % 12 == p.low_pc && v.count >= 2 && v.notes[0] < lo;
            EXPECT_GE(joined ? v.notes[1] : v.notes[0], lo) << where;
            EXPECT_LE(v.notes[v.count - 1], hi) << where;
        }
        // Voicing the same inputs again must give an equal result.
        EXPECT_EQ(voice_chord(p, s, previous), v) << where;  // deterministic
        ++checked;
    }
    EXPECT_EQ(checked, 6000);
}

// The counter covers only the voicing loop, since the chords are parsed and packed before it
// starts. Lush and six-voice quartal alternate, each led from the voicing before it.
TEST(VoiceChord, RunsWithoutAllocating) {
    const PackedChord chords[] = {packed("Cmaj9"), packed("F#m11/E"), packed("Bb13#11"), packed("G7alt"), packed("D5")};
    const VoicingSettings lush = style("lush");
    VoicingSettings quartal = style("quartal");
    quartal.voices = 6;
    ChordVoicing previous;
    int total = 0;
    korvane::testing::RealtimeCounter counter;
    for (int i = 0; i < 200; ++i) {
        previous = voice_chord(chords[i % 5], i % 2 ? lush : quartal, previous);
        total += sounding_notes(previous).count;
    }
    const auto counts = counter.counts();
    // A positive total shows the loop really produced notes.
    EXPECT_GT(total, 0);
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.locks, 0);
}

}  // namespace
}  // namespace korvane::verdant
