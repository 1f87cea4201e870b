/*
 * Maps scale names to the device scale indices 0 to 13 and decides which key and scale a device
 * uses. read_key_scale_options either rounds and clamps the device's own "key" and "scale" options
 * or, when following the project, parses the song's key and scale text. with_project_key writes
 * the parsed song values into a copy of the options under "_pkey" and "_pscale". Unparsable song
 * text falls back to -1 for the key and to chromatic for the scale.
 */
#include "engine/theory/key_scale.h"

#include <cmath>
#include <string>

#include "engine/theory/note_name.h"
#include "engine/theory/text_trim.h"
#include "engine/theory/unicode_text.h"

namespace korvane::theory {
namespace {

struct ScaleName {
    std::string_view name;
    unsigned index;
};

// Several names share one index. Lookup is a linear scan for an exact match of the folded text.
constexpr ScaleName kScaleNames[] = {
    {"major", 0},
    {"ionian", 0},
    {"minor", 1},
    {"aeolian", 1},
    {"natural_minor", 1},
    {"chromatic", 2},
    {"dorian", 3},
    {"phrygian", 4},
    {"lydian", 5},
    {"mixolydian", 6},
    {"locrian", 7},
    {"major_pentatonic", 8},
    {"pentatonic_major", 8},
    {"pentatonic", 8},
    {"minor_pentatonic", 9},
    {"pentatonic_minor", 9},
    {"blues", 10},
    {"minor_blues", 10},
    {"harmonic_minor", 11},
    {"melodic_minor", 12},
    {"custom", 13},
};

// The option as a 32-bit float, rounded and limited to [0, top]; 0 when absent.
unsigned read_index(const Options& options, std::string_view name, unsigned top) {
    auto it = options.find(name);
    if (it == options.end()) return 0;
    // The double is narrowed to float before rounding, and rounding goes half away from zero: 12.6
    // gives 13 and 4.4 gives 4.
    const float value = std::round(static_cast<float>(it->second));
    // Written as a negated comparison so that NaN, which compares false, joins the negatives and
    // zero at 0.
    if (!(value > 0.0f)) return 0;  // also NaN
    if (value >= static_cast<float>(top)) return top;
    return static_cast<unsigned>(value);
}

}  // namespace

std::optional<unsigned> parse_scale_name(std::string_view text) {
    // Each space or dash becomes one underscore, so "major  pentatonic" becomes
    // "major__pentatonic" and matches no name.
    std::string folded = lower_case(trim_space(text));
    for (char& c : folded)
        if (c == ' ' || c == '-') c = '_';
    for (const ScaleName& s : kScaleNames)
        if (s.name == folded) return s.index;
    return std::nullopt;
}

KeyScale read_key_scale_options(const Options& options, std::string_view song_key,
                                std::string_view song_scale) {
    const KeyScale own{read_index(options, "key", 11), read_index(options, "scale", 13)};
    auto follow = options.find("follow_project");
    // The option must be strictly above 0.5 to follow the song; exactly 0.5 counts as off.
    const bool following =
        follow == options.end() || static_cast<float>(follow->second) > 0.5f;
    if (!following) return own;
    const auto key = parse_note_name(song_key);
    const auto scale = parse_scale_name(song_scale);
    // The key falls back to the device's own key, but the scale falls back to chromatic, not to
    // the device's own scale. With key 5, scale 1 and empty song text, the result is {5, 2}.
    return {key ? static_cast<unsigned>(*key) : own.key, scale ? *scale : kChromaticScale};
}

Options with_project_key(const Options& options, std::string_view song_key,
                         std::string_view song_scale) {
    Options copy = options;
    const auto key = parse_note_name(song_key);
    const auto scale = parse_scale_name(song_scale);
    // insert_or_assign overwrites any existing "_pkey". -1 marks a song key that did not parse.
    copy.insert_or_assign("_pkey", key ? static_cast<double>(*key) : -1.0);
    copy.insert_or_assign("_pscale", static_cast<double>(scale ? *scale : kChromaticScale));
    return copy;
}

}  // namespace korvane::theory
