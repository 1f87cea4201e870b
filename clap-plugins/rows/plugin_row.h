#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace korvane::rows {

// Plug-in kinds (not the catalogue numbering).
inline constexpr std::uint8_t kInstrumentRow = 0;
inline constexpr std::uint8_t kAudioEffectRow = 1;
inline constexpr std::uint8_t kNoteEffectRow = 2;

// One exported plug-in; its key names a device row of the catalogue.
struct PluginRow {
    std::string_view key;
    std::string_view code;  // four characters, the AUv2 subtype
    std::span<const std::string_view> features;  // without the kind word
    std::string_view vst3_category;
    std::uint8_t kind = kAudioEffectRow;
};

}  // namespace korvane::rows
