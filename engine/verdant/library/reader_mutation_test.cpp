// Mutated texts through every reader of the chord theory: none may crash, read
// past its text or give anything but a value or a lower-case message. Bounded
// and seeded, so it runs the same in every tree (and finds most under the
// sanitizers).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engine/theory/note_name.h"
#include "engine/theory/theory_scale.h"
#include "engine/theory/unicode_text.h"
#include "engine/verdant/library/chord_library.h"
#include "engine/verdant/library/set_lookup.h"
#include "engine/verdant/theory/chord_name.h"
#include "engine/verdant/theory/chord_notes.h"
#include "engine/verdant/theory/chord_quality.h"
#include "engine/verdant/theory/chord_symbol.h"
#include "engine/verdant/theory/complexity.h"
#include "engine/verdant/theory/packed_chord.h"
#include "engine/verdant/voicing/chord_voicing.h"

namespace korvane::verdant {
namespace {

// A 32-bit xorshift generator: each next() applies three shift-and-xor steps to the whole state
// and returns it, so a given starting state always yields the same sequence; a state of zero would
// stay zero.
struct Random {
    std::uint32_t state;
    std::uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // Reduces next() modulo n to a value in [0, n); n of zero gives 0 rather than dividing by
    // zero, which lets callers pass an empty text's size.
    std::size_t below(std::size_t n) { return n == 0 ? 0 : next() % n; }
};

// Pieces that mutate() inserts: accidentals, slashes, extension numbers, quality words, brackets,
// separators, white space, numeral letters, numeric words and raw byte sequences, each aimed at a
// different branch of the readers.
const char* const kFragments[] = {
    "#",
    "b",
    "bb",
    "\xE2\x99\xAD",
    "\xE2\x99\xAF",
    "/",
    "9",
    "6/9",
    "maj",
    "m",
    "M",
    "(",
    ")",
    ",",
    " ",
    "\xC2\xB0",
    "\xC3\xB8",
    "\xCE\x94",
    "\xE2\x88\x92",
    "+",
    "-",
    "add",
    "sus",
    "omit",
    "no",
    "alt",
    "13",
    "11",
    "7",
    "5",
    "2",
    "\xFF",
    "\xE2\x99",
    "\xC3",
    "\x80",
    "!",
    "|",
    "@",
    ":",
    "\n",
    "\r\n",
    "\t",
    "I",
    "V",
    "i",
    "v",
    "E",
    "x",
    "0",
    "99999999999",
    "inf",
    "nan",
    "e",
    ".",
    "\xE2\x80\x83",
    "dim",
    "aug",
    "mi",
    "omit3",
    "C",
    "ø7",
    "-5",
    "/b",
    "/#",
    "/+",
};

// Applies one to four edits in turn, each at a position in [0, size] so that every std::string
// call below stays in range; later edits work on the text that earlier ones left.
std::string mutate(std::string text, Random& rng) {
    const std::size_t ops = 1 + rng.below(4);
    for (std::size_t i = 0; i < ops; ++i) {
        const std::size_t at = rng.below(text.size() + 1);
        // Case 0 inserts a fragment, 1 erases up to three bytes (erase clips the count at the
        // end), 2 overwrites one byte with any value, 3 copies up to five bytes of the text to the
        // position, and the rest truncate there.
        switch (rng.below(5)) {
            case 0:
                text.insert(at, kFragments[rng.below(std::size(kFragments))]);
                break;
            case 1:
                text.erase(at, rng.below(4));
                break;
            case 2:
                // Skipped on an empty text, where there is no byte to overwrite.
                if (!text.empty()) text[rng.below(text.size())] = static_cast<char>(rng.next() & 0xFF);
                break;
            case 3:
                // substr returns a separate string before insert runs, so the source bytes do not
                // move under it; a start equal to the size gives an empty piece.
                text.insert(at, text.substr(rng.below(text.size() + 1), rng.below(6)));
                break;
            default:
                text.resize(at);
                break;
        }
    }
    return text;
}

// A heap copy of exactly the text's bytes, so that a read past its end is caught.
struct ExactText {
    // At least one byte is allocated so that an empty text still has a buffer; no terminator is
    // added, and view() spans only size bytes, so a reader that looks for a terminator or one byte
    // further leaves the allocation.
    explicit ExactText(const std::string& text)
        : bytes(new char[std::max<std::size_t>(text.size(), 1)]), size(text.size()) {
        std::memcpy(bytes.get(), text.data(), text.size());
    }
    std::string_view view() const { return {bytes.get(), size}; }
    std::unique_ptr<char[]> bytes;
    std::size_t size;
};

// A failure message must be non-empty and start with a lower-case ASCII letter or an apostrophe;
// ASSERT_FALSE returns only from this helper, so the test goes on with its next check.
void expect_message(const std::string& message, std::string_view text) {
    ASSERT_FALSE(message.empty()) << text;
    const char first = message.front();
    EXPECT_TRUE((first >= 'a' && first <= 'z') || first == '\'') << message;
}

// Checks a chord that a reader returned: its tones strictly increasing (sorted, with no equal
// neighbours), one spelling per tone, at most 12 pitch classes and at most 8 packed notes, and
// that every complexity level from 0 to 4 gives a chord that voices to at least one note.
void exercise_chord(const Chord& chord, const MusicKey& key, Random& rng, std::string_view text) {
    ASSERT_FALSE(chord.tones.empty()) << text;
    EXPECT_TRUE(std::is_sorted(chord.tones.begin(), chord.tones.end())) << text;
    EXPECT_EQ(std::adjacent_find(chord.tones.begin(), chord.tones.end()), chord.tones.end()) << text;
    EXPECT_EQ(spell_chord_tones(chord).size(), chord.tones.size());
    EXPECT_LE(chord_pitch_classes(chord).count, 12);
    (void)format_chord_name(chord.tones);
    const PackedChord packed = pack_chord(chord);
    EXPECT_LE(packed.count, 8);
    ChordVoicing previous;
    for (std::uint8_t level = 0; level <= 4; ++level) {
        const Chord changed = apply_complexity(chord, key, level);
        ASSERT_FALSE(changed.tones.empty()) << text;
        // A random style and any spread value from 0 to 6 at each level, so the voicer meets
        // combinations that the built-in sets never ask for.
        VoicingSettings s = style_voicing_settings(voicing_styles[rng.below(voicing_styles.size())]);
        s.spread = static_cast<SpreadKind>(rng.below(7));
        // Each level is voiced against the previous level's voicing, starting from a default one,
        // so the voice-leading path runs across changing chords.
        previous = voice_chord(pack_chord(changed), s, previous);
        EXPECT_GE(previous.count, 1) << text;
        EXPECT_LE(sounding_notes(previous).count, 12);
    }
}

TEST(ReaderMutation, EveryReaderTakesMutatedTexts) {
    // Literals split in two keep a following character that is a hex digit, such as '7' or 'a',
    // out of the escape before it; the seeds cover chord symbols, slash chords, roman numerals,
    // keys, numbers and genre names.
    std::vector<std::string> seeds = {"Am7",
                                      "C6/9/E",
                                      "F#m7b5/E",
                                      "Bb13#11",
                                      "Cmaj7alt",
                                      "C5add9",
                                      "Cm(maj7)",
                                      "G7(b9, #11)",
                                      "Cdim7",
                                      "E\xE2\x99\xAD"
                                      "maj9",
                                      "Cadd9/D",
                                      "I/bbb3",
                                      "V7/ii",
                                      "#iv\xC2\xB0"
                                      "7",
                                      "bIII+",
                                      "vii\xC3\xB8"
                                      "7",
                                      "A dorian",
                                      "F# harmonic minor",
                                      "Eb",
                                      "CM",
                                      "C4",
                                      "e5",
                                      "1e3",
                                      "-inf",
                                      "Deep House",
                                      "R&B",
                                      "Lo-fi!",
                                      "Caf\xC3\xA9 2"};
    // Every chord text in each built-in set's main, colour and rich rows becomes a further seed.
    for (const ChordSet& set : chord_library())
        for (const auto* row : {&set.main, &set.colour, &set.rich}) seeds.insert(seeds.end(), row->begin(), row->end());
    // Keys with a plain, a sharp, a double-flat and a double-sharp tonic; value() on each relies
    // on these texts parsing.
    const MusicKey keys[] = {theory::parse_key_text("C").value(), theory::parse_key_text("F# minor").value(),
                             theory::parse_key_text("Cbb locrian").value(),
                             theory::parse_key_text("B## blues").value()};
    // A fixed seed makes the 8000 mutants the same on every run, so a failure reproduces.
    Random rng{0x1234567u};
    int chords = 0;
    for (int round = 0; round < 8000; ++round) {
        // The ExactText lives to the end of the round, so text stays valid for every reader below;
        // mutate takes its own copy of the seed and leaves seeds unchanged.
        const ExactText mutant(mutate(seeds[rng.below(seeds.size())], rng));
        const std::string_view text = mutant.view();
        const MusicKey& key = keys[rng.below(std::size(keys))];

        // A prefix reading must consume at least one byte and no more than the text, and carry at
        // most a double accidental.
        if (const auto note = theory::parse_note_prefix(text)) {
            EXPECT_GE(note->length, 1u);
            EXPECT_LE(note->length, text.size());
            EXPECT_LE(std::abs(note->note.accidental), 2);
        }
        if (const auto pc = theory::parse_note_name(text)) {
            EXPECT_TRUE(*pc >= 0 && *pc < 12);
        }
        (void)theory::parse_note_with_octave(text);
        if (const auto scale = theory::parse_theory_scale(text)) {
            EXPECT_LT(*scale, theory::kTheoryScaleCount);
        }
        // Here and below, a failed reading must carry a message of the checked form; a success
        // needs no further check.
        if (const auto parsed = theory::parse_key_text(text); !parsed) expect_message(parsed.error(), text);
        std::string dashed;
        theory::dash_non_alphanumeric(text, dashed);
        (void)normalize_set_name(text);
        (void)normalize_genre(text);
        // The remainder after the numeral must be a tail of the text; ends_with compares bytes, so
        // a rest built from other bytes fails.
        if (const auto degree = roman_numeral_degree(text)) {
            EXPECT_TRUE(text.ends_with(degree->rest));
        }

        if (const auto quality = parse_chord_quality(text); !quality) expect_message(quality.error(), text);
        // Three readers of the same text, two of them against the round's key; each success is
        // checked and counted, and each failure must give a message.
        const Result<Chord> readings[] = {parse_chord_symbol(text), parse_roman_chord(text, key),
                                          parse_chord_token(text, key)};
        for (const Result<Chord>& reading : readings) {
            if (!reading) {
                expect_message(reading.error(), text);
                continue;
            }
            exercise_chord(reading.value(), key, rng, text);
            ++chords;
        }
    }
    EXPECT_GT(chords, 1000);  // the mutants still reach the chord code
}

// Mutates the built-in sets text and parses it: the result must be a failure whose message names a
// line or a set, or sets of the sizes that the chord layout needs.
TEST(ReaderMutation, SetTextsFailWithALineOrASetName) {
    const std::string builtin(builtin_chord_sets_text());
    Random rng{0xC0FFEEu};
    int parsed = 0;
    for (int round = 0; round < 150; ++round) {
        std::string text = builtin;
        // One to three edits, each replacing a window of up to 40 bytes at a random position with
        // a mutated copy of that window, so the rest of the text is left as it was and parsing can
        // get far before it meets an edit.
        const std::size_t edits = 1 + rng.below(3);
        for (std::size_t i = 0; i < edits; ++i) {
            // below(size) keeps the start inside a non-empty text; the window end is clipped to
            // the text's size.
            const std::size_t at = rng.below(text.size());
            const std::size_t end = std::min(text.size(), at + 40);
            text.replace(at, end - at, mutate(text.substr(at, end - at), rng));
        }
        const ExactText exact(text);
        const auto result = parse_chord_sets(exact.view());
        if (!result) {
            const std::string& m = result.error();
            EXPECT_TRUE(m.starts_with("sets.txt line ") || m.starts_with("set '")) << m;
            continue;
        }
        ++parsed;
        for (const ChordSet& set : result.value()) {
            // Every parsed set has 7 main and 5 colour chords and a rich row that is either empty
            // or 7 long; collect_set_chords must give 7 rich chords in both cases.
            EXPECT_EQ(set.main.size(), 7u);
            EXPECT_EQ(set.colour.size(), 5u);
            EXPECT_TRUE(set.rich.empty() || set.rich.size() == 7u);
            ASSERT_NE(set.voicing, nullptr);
            const SetChords chords = collect_set_chords(set);
            EXPECT_EQ(chords.rich.size(), 7u);
        }
    }
    // At least one mutant must parse, or the size checks above would never run.
    EXPECT_GT(parsed, 0);
}

}  // namespace
}  // namespace korvane::verdant
