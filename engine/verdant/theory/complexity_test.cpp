/*
 * Checks apply_complexity and add_tensions against chord names and tone lists written as text. The
 * first test walks every level of the common chords in C major. The second shows how the key
 * changes which tensions are chosen. The third builds every diatonic triad and seventh chord of
 * every scale on every tonic, and checks that add_tensions adds only key tones and never more than
 * asked. Results are compared through chord_text and tone_text, so a name check also pins the
 * suffix spelling that the result carries.
 */
#include "engine/verdant/theory/complexity.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/verdant/theory/chord_notes.h"
#include "engine/verdant/theory/chord_symbol.h"
#include "engine/verdant/theory/test_text.h"

namespace korvane::verdant {
namespace {

using testing::chord_text;
using testing::tone_text;

// Parses a key name such as "C major". The result is unwrapped with value(), so every name used in
// these tests has to parse.
MusicKey key_named(const char* text) { return theory::parse_key_text(text).value(); }
Chord parsed_symbol(const std::string& text) { return parse_chord_symbol(text).value(); }

// Each row gives the expected names at levels 0, 1, 3 and 4. Level 2 is not listed because it must
// return the chord exactly as parsed, name and tones both.
TEST(Complexity, EveryLevelOfTheCommonChordsInCMajor) {
    struct Case {
        const char* chord;
        const char* level0;
        const char* level1;
        const char* level3;
        const char* level4;
    };
    // Names as the result spells them: a chord left as it was keeps its written suffix.
    const Case cases[] = {
        {"C", "C", "C", "Cmaj7", "Cmaj9"},
        {"Cm", "Cm", "Cm", "Cm7", "Cm9"},
        {"C7", "C", "C7", "C9", "C13"},
        {"Cmaj7", "C", "Cmaj7", "Cmaj9", "Cmaj13"},
        {"Cm7", "Cm", "Cm7", "Cm9", "Cm11"},
        {"Cdim", "Cdim", "Cdim", "Cm7b5", "Cm11b5"},
        {"Cdim7", "C\xC2\xB0", "Cdim7", "Cdim7", "Cdim7"},
        {"Cm7b5", "C\xC2\xB0", "Cm7b5", "Cm11b5", "Cm11b5"},
        {"C+", "C+", "C+", "C+", "C+"},
        {"Csus4", "Csus4", "Csus4", "Cmaj7sus4", "Cmaj9sus4"},
        {"Csus2", "Csus2", "Csus2", "Cmaj7sus2", "Cmaj11sus2"},  // a sus chord takes the natural 11
        {"C9", "C", "C7", "C13", "C13"},
        {"C6/9", "C", "C6", "C6/9", "C6/9"},  // the 13 joins without changing the name
        {"C6", "C", "C6", "C6/9", "C6/9"},
        {"Cm6", "Cm", "Cm6", "Cm6/9", "Cm6/9add11"},
        {"C5", "C5", "C5", "C", "C"},
        {"Cm13", "Cm", "Cm7", "Cm13", "Cm13"},
        {"C7alt", "C", "C7", "C7alt", "C7alt"},
        {"C7b9", "C", "C7", "C13b9", "C13b9"},
        {"C/E", "C/E", "C/E", "Cmaj7/E", "Cmaj9/E"},
        {"C7sus4", "Csus4", "C7sus4", "C9sus4", "C13sus4"},
        {"C+7", "C+", "C+7", "C9#5", "C13#5"},
        {"Cmaj7#11", "C", "Cmaj7", "Cmaj9#11", "Cmaj13#11"},
    };
    const MusicKey c_major = key_named("C major");
    for (const Case& c : cases) {
        const Chord chord = parsed_symbol(c.chord);
        EXPECT_EQ(chord_text(apply_complexity(chord, c_major, 0)), c.level0) << c.chord;
        EXPECT_EQ(chord_text(apply_complexity(chord, c_major, 1)), c.level1) << c.chord;
        // Level 2 is the identity: the name and the full tone list must both match the parsed
        // chord, not just the name.
        EXPECT_EQ(chord_text(apply_complexity(chord, c_major, 2)), chord_text(chord)) << c.chord;
        EXPECT_EQ(tone_text(apply_complexity(chord, c_major, 2).tones), tone_text(chord.tones)) << c.chord;
        EXPECT_EQ(chord_text(apply_complexity(chord, c_major, 3)), c.level3) << c.chord;
        EXPECT_EQ(chord_text(apply_complexity(chord, c_major, 4)), c.level4) << c.chord;
        // Any level above 4 behaves as 4, so 255 must give the level-4 name.
        EXPECT_EQ(chord_text(apply_complexity(chord, c_major, 255)), c.level4) << c.chord;
    }
    // Where the name alone does not show it.
    EXPECT_EQ(tone_text(apply_complexity(parsed_symbol("C7alt"), c_major, 0).tones), "1 3");
    // The 13 joins C6/9 at level 3 while the name stays C6/9, so only the tone list shows it.
    EXPECT_EQ(tone_text(apply_complexity(parsed_symbol("C6/9"), c_major, 3).tones), "1 3 5 6 9 13");
    // At level 4, C6 ends with the same six tones that C6/9 has at level 3: the 9 and the 13 are
    // added above the 6.
    EXPECT_EQ(tone_text(apply_complexity(parsed_symbol("C6"), c_major, 4).tones), "1 3 5 6 9 13");
    // Caug is kept at every level, so its written suffix "aug" survives instead of being
    // respelled.
    EXPECT_EQ(apply_complexity(parsed_symbol("Caug"), c_major, 4).suffix, "aug");
}

// Each row gives a key, a chord and the expected names at levels 3 and 4, where the added tones
// depend on the scale chosen for that chord in that key.
TEST(Complexity, TensionsComeFromAScaleThatFitsTheChord) {
    struct Case {
        const char* key;
        const char* chord;
        const char* level3;
        const char* level4;
    };
    const Case cases[] = {
        {"C major", "D", "D7", "D9"},           // C lydian holds D F# A
        {"C major", "E", "Emaj7", "Emaj9"},     // no mode on C holds G#: E's own major
        {"C major", "Bb", "Bbmaj7", "Bbmaj9"},  // C mixolydian
        {"C major", "Fm", "Fm7", "Fm9"},        // C minor
        {"C major", "Em", "Em7", "Em11"},       // F# is not in C major: the 9 is skipped
        {"C major", "Fmaj7", "Fmaj9", "Fmaj9#11"},
        {"C major", "Gsus2", "G7sus2", "G11sus2"},
        {"C major", "G", "G7", "G9"},
        {"C major", "Bdim", "Bm7b5", "Bm11b5"},
        {"A minor", "E7", "E7b9", "E7b9b13"},  // A harmonic minor has F and C, not F# and C#
        {"A minor", "A", "A7", "A9"},          // A mixolydian
        {"A minor", "B", "B7", "B9"},          // A lydian
        {"A minor", "Dm", "Dm7", "Dm9"},
        {"A minor", "G#dim",
         "G#\xC2\xB0"
         "7",
         "G#\xC2\xB0"
         "7"},                          // A harmonic minor: the diminished seventh
        {"C major", "A5", "Am", "Am"},  // a power chord takes its third from the key
        {"C major", "G5", "G", "G"},
        {"E phrygian", "F", "Fmaj7", "Fmaj9"},
        {"D dorian", "G", "G7", "G9"},
    };
    for (const Case& c : cases) {
        const Chord chord = parsed_symbol(c.chord);
        EXPECT_EQ(chord_text(apply_complexity(chord, key_named(c.key), 3)), c.level3) << c.chord << " in " << c.key;
        EXPECT_EQ(chord_text(apply_complexity(chord, key_named(c.key), 4)), c.level4) << c.chord << " in " << c.key;
    }
    // A5 gains only a third at level 3. In C major that third is C, three semitones above A, so it
    // is stored as a flat 3.
    EXPECT_EQ(tone_text(apply_complexity(parsed_symbol("A5"), key_named("C major"), 3).tones), "1 b3 5");
}

// The diatonic chords of a scale, found by stacking its own thirds, fifths and sevenths.
std::vector<Chord> diatonic_chords(const MusicKey& k) {
    // One bit per pitch class in the key. in_key wraps with % 12, so a test such as root + 7 above
    // B still reads the right class.
    const std::uint16_t mask = theory::key_pitch_mask(k);
    const auto in_key = [&](int pc) { return (mask >> (pc % 12)) & 1; };
    std::vector<Chord> chords;
    // Each of the twelve pitch classes is tried as a root, and only those in the key go on.
    for (int root = 0; root < 12; ++root) {
        if (!in_key(root)) continue;
        std::vector<ChordTone> t{{1, 0}};
        // A major third wins over a minor one when both are in the key. A root with neither yields
        // no chord at all.
        if (in_key(root + 4))
            t.push_back({3, 0});
        else if (in_key(root + 3))
            t.push_back({3, -1});
        else
            continue;
        // The fifth is tried perfect, then diminished, then augmented. A root with none of them in
        // the key is skipped.
        if (in_key(root + 7))
            t.push_back({5, 0});
        else if (in_key(root + 6))
            t.push_back({5, -1});
        else if (in_key(root + 8))
            t.push_back({5, 1});
        else
            continue;
        // The root letter index is root * 7 / 12, read against "CDEFGAB": root 2 gives 14 / 12 = 1
        // (D), and root 9 gives 63 / 12 = 5 (A). No bass is set.
        Chord triad{"", t, theory::spell_on_letter(root == 0 ? 0 : (root * 7 / 12), root), std::nullopt};
        chords.push_back(triad);
        // At most one seventh chord is made per root. The minor seventh (10 semitones) is tried
        // first, and the break keeps the major seventh from also being added when both are in the
        // key.
        for (const auto& [semitones, seventh] : {std::pair{10, -1}, std::pair{11, 0}}) {
            if (!in_key(root + semitones)) continue;
            Chord with_seventh = triad;
            with_seventh.tones.push_back({7, static_cast<std::int8_t>(seventh)});
            chords.push_back(with_seventh);
            break;
        }
    }
    return chords;
}

// Sweeps every tonic and every scale kind. On each diatonic chord it checks two rules of
// add_tensions: no result tone falls outside the key, and at most count tones are added.
TEST(Complexity, DiatonicChordsTakeTheirTensionsFromTheKey) {
    int checked = 0;
    for (int tonic = 0; tonic < 12; ++tonic) {
        for (std::uint8_t scale = 0; scale < theory::kTheoryScaleCount; ++scale) {
            // The tonic is spelled with the same letter rule as the chord roots in
            // diatonic_chords.
            const MusicKey k{scale, theory::spell_on_letter(tonic * 7 / 12, tonic)};
            const std::uint16_t mask = theory::key_pitch_mask(k);
            for (const Chord& chord : diatonic_chords(k)) {
                for (int count : {1, 2}) {
                    const Chord rich = add_tensions(chord, k, count);
                    // The pitch classes of the result as a 12-bit mask. Any bit outside the key
                    // mask fails the check.
                    const std::uint16_t notes = chord_pitch_classes(rich).mask();
                    EXPECT_EQ(notes & ~mask, 0) << tone_text(chord.tones) << " on " << int(chord.root.letter)
                                                << " in scale " << int(scale) << " on " << tonic;
                    // Fewer tones than asked are allowed, for example when a tension is skipped
                    // because it is not in the key.
                    EXPECT_LE(rich.tones.size(), chord.tones.size() + static_cast<std::size_t>(count));
                    ++checked;
                }
            }
        }
    }
    // Guards against the sweep silently checking too little, for example if diatonic_chords
    // returned nothing.
    EXPECT_GT(checked, 1000);
}

}  // namespace
}  // namespace korvane::verdant
