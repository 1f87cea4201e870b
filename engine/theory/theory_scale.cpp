/*
 * Holds the table of twelve named scales with their semitone steps, and parses key text such as
 * "F# dorian" into a MusicKey. parse_key_text reads the note prefix, then treats the remaining
 * trimmed text as a scale name. That name is lower-cased, has underscores turned into spaces, gets
 * at most one alias substitution, and is looked up exactly in theory_scales. scale_pitch_mask and
 * key_pitch_mask turn a scale and tonic into a 12-bit set of pitch classes. A failed parse returns
 * an Error message.
 */
#include "engine/theory/theory_scale.h"

#include <string>

#include "engine/theory/text_trim.h"
#include "engine/theory/unicode_text.h"

namespace korvane::theory {
namespace {

// constexpr so the scale table can be built from literal lists; count records how many entries of
// steps are filled.
constexpr TheoryScale row(std::string_view name, std::string_view label, std::initializer_list<int> steps) {
    TheoryScale s{name, label, {}, 0};
    for (int step : steps) s.steps[s.count++] = static_cast<std::uint8_t>(step);
    return s;
}

struct ScaleAlias {
    std::string_view alias;
    std::string_view name;
};

// The empty alias maps to "major", so a key with no scale text, such as "Eb", reads as a major
// key.
constexpr ScaleAlias kAliases[] = {
    {"", "major"},
    {"maj", "major"},
    {"ionian", "major"},
    {"m", "minor"},
    {"min", "minor"},
    {"aeolian", "minor"},
    {"natural minor", "minor"},
    {"harmonic", "harmonic minor"},
    {"melodic", "melodic minor"},
    {"pentatonic", "major pentatonic"},
    {"major pent", "major pentatonic"},
    {"minor pent", "minor pentatonic"},
};

// Joins every scale name in table order, separated by commas, for the error message.
std::string scale_names() {
    std::string names;
    for (const TheoryScale& s : theory_scales) {
        if (!names.empty()) names += ", ";
        names += s.name;
    }
    return names;
}

}  // namespace

const std::array<TheoryScale, kTheoryScaleCount> theory_scales = {
    row("major", "Major", {0, 2, 4, 5, 7, 9, 11}),
    row("minor", "Minor", {0, 2, 3, 5, 7, 8, 10}),
    row("harmonic minor", "Harmonic minor", {0, 2, 3, 5, 7, 8, 11}),
    row("melodic minor", "Melodic minor", {0, 2, 3, 5, 7, 9, 11}),
    row("dorian", "Dorian", {0, 2, 3, 5, 7, 9, 10}),
    row("phrygian", "Phrygian", {0, 1, 3, 5, 7, 8, 10}),
    row("lydian", "Lydian", {0, 2, 4, 6, 7, 9, 11}),
    row("mixolydian", "Mixolydian", {0, 2, 4, 5, 7, 9, 10}),
    row("major pentatonic", "Major pentatonic", {0, 2, 4, 7, 9}),
    row("minor pentatonic", "Minor pentatonic", {0, 3, 5, 7, 10}),
    row("blues", "Blues", {0, 3, 5, 6, 7, 10}),
    row("locrian", "Locrian", {0, 1, 3, 5, 6, 8, 10}),
};

// An index past the table falls back to entry 0, "major".
const TheoryScale& theory_scale(std::size_t index) { return theory_scales[index < kTheoryScaleCount ? index : 0]; }

std::uint16_t scale_pitch_mask(std::size_t scale, int tonic_pitch_class) {
    std::uint16_t mask = 0;
    for (std::uint8_t step : theory_scale(scale).semitones())
        mask = static_cast<std::uint16_t>(mask | (1u << ((((tonic_pitch_class + step) % 12) + 12) % 12)));
    return mask;
}

std::uint16_t key_pitch_mask(const MusicKey& key) { return scale_pitch_mask(key.scale, pitch_class(key.tonic)); }

std::optional<std::uint8_t> parse_theory_scale(std::string_view text) {
    std::string name = lower_case(trim_space(text));
    for (char& c : name)
        if (c == '_') c = ' ';
    for (const ScaleAlias& a : kAliases) {
        // Only the first matching alias is applied, and the result is not looked up in the alias
        // table again.
        if (name == a.alias) {
            name = a.name;
            break;
        }
    }
    for (std::size_t i = 0; i < theory_scales.size(); ++i)
        if (theory_scales[i].name == name) return static_cast<std::uint8_t>(i);
    return std::nullopt;
}

Result<MusicKey> parse_key_text(std::string_view text) {
    const std::string_view trimmed = trim_space(text);
    const auto note = parse_note_prefix(trimmed);
    // Fails when the trimmed text does not start with a letter A to G, including when it is empty.
    if (!note) return Error{"'" + std::string(trimmed) + "' is not a key (try \"A minor\", \"F# dorian\", \"Eb\")"};
    // length counts bytes, so multi-byte accidentals are skipped whole. Trimming lets "F#dorian"
    // and "F# dorian" read the same.
    const std::string_view rest = trim_space(trimmed.substr(note->length));
    std::optional<std::uint8_t> scale;
    // "-" has no alias entry, so it is checked here together with "m" and "min". "Am" reads as A,
    // then "m" as minor.
    if (rest == "m" || rest == "-" || rest == "min")
        scale = 1;
    else
        scale = parse_theory_scale(rest);
    // Empty rest text never reaches this error, because the empty alias already maps it to major.
    if (!scale) return Error{"unknown scale '" + std::string(rest) + "'. Scales: " + scale_names()};
    return MusicKey{*scale, note->note};
}

}  // namespace korvane::theory
