#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/catalogue/param_row.h"

namespace korvane::catalogue {

// Device kinds of the catalogue (not the plug-in row numbering).
inline constexpr std::uint8_t kEffect = 0;
inline constexpr std::uint8_t kInstrument = 1;

struct BuiltinRow {
    std::string_view key;
    std::string_view display_name;
    std::string_view description;
    std::span<const ParamRow> params;
    std::uint8_t kind = kEffect;

    bool is_instrument() const { return kind == kInstrument; }
};

}  // namespace korvane::catalogue
