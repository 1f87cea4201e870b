#pragma once
// The twelve standard drum pads and the General MIDI drum notes that stand for them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane::rollick {

struct DrumPad {
    std::string_view key;
    std::string_view label;
    std::uint8_t note;   // General MIDI
    std::uint8_t group;  // 0 kick, 1 snare, 2 hats, 3 toms, 4 cymbals, 5 perc
};

inline constexpr std::size_t kDrumPadCount = 12;

inline constexpr std::array<DrumPad, kDrumPadCount> kDrumPads = {{
    {"kick", "Kick", 36, 0},
    {"snare", "Snare", 38, 1},
    {"clap", "Clap", 39, 1},
    {"rim", "Rim", 37, 1},
    {"hat", "Closed Hat", 42, 2},
    {"open_hat", "Open Hat", 46, 2},
    {"tom_low", "Low Tom", 41, 3},
    {"tom_mid", "Mid Tom", 45, 3},
    {"tom_high", "High Tom", 48, 3},
    {"crash", "Crash", 49, 4},
    {"ride", "Ride", 51, 4},
    {"perc", "Perc", 56, 5},
}};

// The pad of a General MIDI drum note (35..59), or none.
inline std::optional<std::size_t> general_midi_pad(int note) {
    // Index into kDrumPads for notes 35..59; -1 where General MIDI has no standard pad.
    constexpr std::array<std::int8_t, 25> kPadOfNote = {0, 0, 3, 1,  2,  1,  6,  4,  6,  4, 7,  5, 7,
                                                        8, 9, 8, 10, -1, 10, -1, -1, 11, 9, -1, 10};
    if (note < 35 || note > 59) return std::nullopt;
    const int pad = kPadOfNote[static_cast<std::size_t>(note - 35)];
    if (pad < 0) return std::nullopt;
    return static_cast<std::size_t>(pad);
}

}  // namespace korvane::rollick
