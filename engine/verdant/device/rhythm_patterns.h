#pragma once
// The rhythm patterns of the chord arpeggiator: where in a four-beat bar the
// whole chord is struck, for how long and how hard.
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace korvane::verdant {

struct PatternHit {
    float position = 0.0f;  // beats into the bar
    float length = 0.0f;    // beats
    float velocity = 1.0f;  // factor of the base velocity
};

struct RhythmPattern {
    std::string_view key;
    std::string_view label;
    std::string_view description;
    std::array<PatternHit, 8> hit_storage{};
    std::size_t hit_count = 0;
    std::span<const PatternHit> hits() const { return {hit_storage.data(), hit_count}; }
};

inline constexpr std::size_t kRhythmPatternCount = 20;
// Row i is the "arp_pattern" value i.
extern const std::array<RhythmPattern, kRhythmPatternCount> rhythm_patterns;

}  // namespace korvane::verdant
