#pragma once
// Turning a packed chord into concrete MIDI notes: which tones sound, in what
// shape and register, over which bass, led smoothly from the chord before.
// Everything here works on fixed arrays: it runs on the audio thread.
#include <array>
#include <cstdint>
#include <span>

#include "engine/verdant/theory/packed_chord.h"
#include "engine/verdant/voicing/voicing_style.h"

namespace korvane::verdant {

struct ChordVoicing {
    std::array<std::uint8_t, 12> notes{};  // ascending; 0 past the count
    std::uint8_t count = 0;
    std::uint8_t bass = 0;  // played below the notes; 0 for none
    std::span<const std::uint8_t> list() const { return {notes.data(), count}; }
    bool operator==(const ChordVoicing&) const = default;
};

// The voicing of a chord; `previous` is the voicing played before it (one
// without notes when there is none). Allocates nothing.
ChordVoicing voice_chord(const PackedChord& chord, const VoicingSettings& settings, const ChordVoicing& previous);

bool has_chord_tone(const PackedChord& chord, std::uint8_t degree, std::int8_t alteration);

struct SoundingNotes {
    std::array<std::uint8_t, 12> notes{};
    std::uint8_t count = 0;
    std::span<const std::uint8_t> list() const { return {notes.data(), count}; }
};

// The bass and the notes of a voicing, each once, at most 12, ascending.
SoundingNotes sounding_notes(const ChordVoicing& voicing);

}  // namespace korvane::verdant
