#pragma once
// The scales and modes of the chord theory, and keys such as "A dorian".
// Row order is the chord device's scale numbering; it is not the order of the
// pitch-aware devices' scale names (parse_scale_name).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "engine/json/result.h"
#include "engine/theory/note_spelling.h"

namespace korvane::theory {

struct TheoryScale {
    std::string_view name;   // lower case: read and quoted in messages
    std::string_view label;  // for display
    std::array<std::uint8_t, 7> steps{};
    std::uint8_t count = 0;
    std::span<const std::uint8_t> semitones() const { return {steps.data(), count}; }
};

inline constexpr std::size_t kTheoryScaleCount = 12;
extern const std::array<TheoryScale, kTheoryScaleCount> theory_scales;

// A row index; a number past the table reads as major.
const TheoryScale& theory_scale(std::size_t index);

struct MusicKey {
    std::uint8_t scale = 0;  // index into theory_scales
    NoteSpelling tonic;
    bool operator==(const MusicKey&) const = default;
};

// Bit n set for pitch class n of the scale built on a pitch class.
std::uint16_t scale_pitch_mask(std::size_t scale, int tonic_pitch_class);
std::uint16_t key_pitch_mask(const MusicKey& key);

// "Harmonic_Minor", " dorian ", "M", "" ... -> a row index; none otherwise.
std::optional<std::uint8_t> parse_theory_scale(std::string_view text);

// "A minor", "F#dorian", "Eb" (major), "CM" (C minor) -> the key, or a message.
Result<MusicKey> parse_key_text(std::string_view text);

}  // namespace korvane::theory
