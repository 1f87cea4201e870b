/*
 * Holds the pitch-aware devices' scale table as fixed semitone arrays. Each row has an underscore
 * key and a display label. tune_scales exposes the rows in index order, which the tests tie to
 * parse_scale_name. mark_scale_notes reads the same rows to flag the pitch classes of a scale
 * built on a key.
 */
#include "engine/theory/tune_scale.h"

namespace korvane::theory {
namespace {

// Semitones above the key, rising, each below 12.
constexpr std::uint8_t kMajor[] = {0, 2, 4, 5, 7, 9, 11};
constexpr std::uint8_t kMinor[] = {0, 2, 3, 5, 7, 8, 10};
constexpr std::uint8_t kChromatic[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr std::uint8_t kDorian[] = {0, 2, 3, 5, 7, 9, 10};
constexpr std::uint8_t kPhrygian[] = {0, 1, 3, 5, 7, 8, 10};
constexpr std::uint8_t kLydian[] = {0, 2, 4, 6, 7, 9, 11};
constexpr std::uint8_t kMixolydian[] = {0, 2, 4, 5, 7, 9, 10};
constexpr std::uint8_t kLocrian[] = {0, 1, 3, 5, 6, 8, 10};
constexpr std::uint8_t kMajorPentatonic[] = {0, 2, 4, 7, 9};
constexpr std::uint8_t kMinorPentatonic[] = {0, 3, 5, 7, 10};
constexpr std::uint8_t kBlues[] = {0, 3, 5, 6, 7, 10};
constexpr std::uint8_t kHarmonicMinor[] = {0, 2, 3, 5, 7, 8, 11};
constexpr std::uint8_t kMelodicMinor[] = {0, 2, 3, 5, 7, 9, 11};

// Row position is the scale index. The custom row has an empty span, so it marks no notes.
constexpr TuneScale kScales[kTuneScaleCount] = {
    {"major", "Major", kMajor},
    {"minor", "Minor", kMinor},
    {"chromatic", "Chromatic", kChromatic},
    {"dorian", "Dorian", kDorian},
    {"phrygian", "Phrygian", kPhrygian},
    {"lydian", "Lydian", kLydian},
    {"mixolydian", "Mixolydian", kMixolydian},
    {"locrian", "Locrian", kLocrian},
    {"major_pentatonic", "Major pentatonic", kMajorPentatonic},
    {"minor_pentatonic", "Minor pentatonic", kMinorPentatonic},
    {"blues", "Blues", kBlues},
    {"harmonic_minor", "Harmonic minor", kHarmonicMinor},
    {"melodic_minor", "Melodic minor", kMelodicMinor},
    {"custom", "Custom", {}},
};

}  // namespace

std::span<const TuneScale> tune_scales() { return kScales; }

// Clears all twelve flags first, so the custom scale and an index past the table both leave every
// flag at 0.
void mark_scale_notes(std::size_t scale, unsigned key, std::span<std::uint8_t, 12> notes) {
    for (std::uint8_t& n : notes) n = 0;
    if (scale >= kTuneScaleCount) return;
    // The sum wraps by % 12: G major (key 7) with step 11 gives 18 % 12 = 6, which is F#.
    for (std::uint8_t s : kScales[scale].semitones) notes[(key + s) % 12] = 1;
}

}  // namespace korvane::theory
