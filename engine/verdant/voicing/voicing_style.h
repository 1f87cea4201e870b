#pragma once
// The built-in voicing styles (each chord set names one as its producer
// voicing) and the settings a chord is voiced with.
#include <array>
#include <cstdint>
#include <string_view>

namespace korvane::verdant {

enum class SpreadKind : std::uint8_t { Close, Open, Spread, Drop2, Drop3, Shell, Quartal };

struct VoicingStyle {
    std::string_view key;
    std::string_view description;
    std::uint8_t voices = 4;          // chord voices besides the bass
    std::uint8_t register_note = 60;  // the MIDI note chords centre on
    std::uint8_t range_lo = 48;
    std::uint8_t range_hi = 84;
    std::uint8_t bass = 1;  // 0 none, 1 or 2 octaves below
    SpreadKind spread = SpreadKind::Close;
    bool rootless = false;  // the root is left to the bass
};

inline constexpr std::size_t kVoicingStyleCount = 16;
extern const std::array<VoicingStyle, kVoicingStyleCount> voicing_styles;

// The row of that exact key; any other text gives the piano row.
const VoicingStyle& voicing_style_info(std::string_view key);

struct VoicingSettings {
    bool rootless = false;
    bool lead = true;  // voice leading from the previous voicing
    SpreadKind spread = SpreadKind::Close;
    std::uint8_t voices = 4;
    std::uint8_t range_lo = 48;
    std::uint8_t range_hi = 84;
    std::uint8_t register_note = 60;
    std::uint8_t bass = 1;
    std::uint8_t top = 0;  // chord tone on top: 0 any, 1 root, 3, 5, 7, 9 the highest tension, else that degree
};

// A style's own settings: voice leading on, any tone on top.
VoicingSettings style_voicing_settings(const VoicingStyle& style);

}  // namespace korvane::verdant
