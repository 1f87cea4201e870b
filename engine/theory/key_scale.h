#pragma once
#include <optional>
#include <string_view>

#include "engine/device/options.h"

namespace korvane::theory {

// Scale indices of the pitch-aware devices.
inline constexpr unsigned kChromaticScale = 2;
inline constexpr unsigned kCustomScale = 13;

// "Major Pentatonic", "major-pentatonic", " pentatonic " ... -> scale index 0 to 13.
std::optional<unsigned> parse_scale_name(std::string_view text);

struct KeyScale {
    unsigned key = 0;
    unsigned scale = 0;
    bool operator==(const KeyScale&) const = default;
};

// The key and scale a device uses: its own "key" and "scale" options, or the
// song's when "follow_project" is on (or absent).
KeyScale read_key_scale_options(const Options& options, std::string_view song_key,
                                std::string_view song_scale);

// A copy of the options with "_pkey" (the song key, or -1) and "_pscale" (the
// song scale, or chromatic) set.
Options with_project_key(const Options& options, std::string_view song_key,
                         std::string_view song_scale);

}  // namespace korvane::theory
