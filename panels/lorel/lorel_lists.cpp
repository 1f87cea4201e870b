#include "panels/lorel/lorel_lists.h"

namespace korvane::lorel {
namespace {

constexpr int kMajor[] = {0, 2, 4, 5, 7, 9, 11};
constexpr int kMinor[] = {0, 2, 3, 5, 7, 8, 10};
constexpr int kChromatic[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr int kDorian[] = {0, 2, 3, 5, 7, 9, 10};
constexpr int kPhrygian[] = {0, 1, 3, 5, 7, 8, 10};
constexpr int kLydian[] = {0, 2, 4, 6, 7, 9, 11};
constexpr int kMixolydian[] = {0, 2, 4, 5, 7, 9, 10};
constexpr int kLocrian[] = {0, 1, 3, 5, 6, 8, 10};
constexpr int kMajorPentatonic[] = {0, 2, 4, 7, 9};
constexpr int kMinorPentatonic[] = {0, 3, 5, 7, 10};
constexpr int kBlues[] = {0, 3, 5, 6, 7, 10};
constexpr int kHarmonicMinor[] = {0, 2, 3, 5, 7, 8, 11};
constexpr int kMelodicMinor[] = {0, 2, 3, 5, 7, 9, 11};

constexpr ScaleRow kScales[] = {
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
};

}  // namespace

std::span<const ScaleRow> lorel_scales() { return kScales; }

}  // namespace korvane::lorel
