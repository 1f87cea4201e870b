#pragma once
// Everything the chord device plays from, computed once on the main thread
// so that the audio thread only copies it: 24 chords in packed form, the
// key's scale and every performance setting, read, rounded and clamped.
#include <array>
#include <cstdint>
#include <type_traits>

#include "engine/device/options.h"
#include "engine/verdant/settings/chord_selection.h"
#include "engine/verdant/settings/chord_set_build.h"
#include "engine/verdant/theory/packed_chord.h"
#include "engine/verdant/voicing/voicing_style.h"

namespace korvane::verdant {

struct ChordOptions {
    std::array<PackedChord, kMappedChords> chords{};  // in chord-index order
    std::array<SpreadKind, kMappedChords> spreads{};
    std::uint8_t count = 0;
    double arp_rate = 0.25;  // beats
    double arp_gate = 0.6;
    std::uint8_t arp_pattern = 6;
    float accent = 0.0f;
    float strum_ms = 0.0f;
    float humanize_ms = 0.0f;
    float humanize_vel = 0.0f;
    std::uint16_t scale_mask = 0xFFF;  // bit n: pitch class n is in the key's scale
    VoicingSettings voicing;
    bool pads = false;
    bool scale_lock_only = false;
    bool latch = false;
    std::uint8_t tonic = 0;  // pitch class
    std::uint8_t base_note = 48;
    std::uint8_t outside = 1;    // 0 ignored, 1 passed through, 2 snapped into the key
    std::uint8_t velocity = 0;   // 0 as played
    std::uint8_t strum_dir = 0;  // 0 up, 1 down, 2 alternate
    std::uint8_t arp = 0;        // 0 off, 1 up, 2 down, 3 up-down, 4 random, 5 repeat, 6 rhythm pattern
    std::uint8_t arp_octaves = 1;
};
// Installed on the audio thread by a plain copy.
static_assert(std::is_trivially_copyable_v<ChordOptions>);

// Builds the chord set (allocates): main thread only.
ChordOptions read_chord_options(const Options& options, const ChordSelection& selection);

}  // namespace korvane::verdant
