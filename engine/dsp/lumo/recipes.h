#pragma once
// Bank rows 52..159: each names one of 15 recipe kinds and six parameters,
// which the interpreter turns into the harmonic bins of one frame.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/dsp/lumo/mip_table.h"

namespace korvane::lumo {

struct RecipeRow {
    std::string_view name;
    std::string_view category;
    std::string_view description;
    std::string_view kind;
    std::uint32_t frames;
    std::array<float, 6> params;
};

inline constexpr std::size_t kRecipeRowCount = 108;
inline constexpr std::size_t kFirstRecipeIndex = 52;

std::span<const RecipeRow, kRecipeRowCount> recipe_rows();

// Adds (or, for the time-domain kinds, writes) the frame at position x into
// 1024 zeroed bins. An unknown kind leaves the bins alone and gives false.
bool render_recipe(std::string_view kind, const std::array<float, 6>& params, float x, std::span<Bin> bins);

}  // namespace korvane::lumo
