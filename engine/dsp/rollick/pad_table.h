#pragma once
// The 39 settings every pad carries, and the names kit.json may call them by.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "engine/catalogue/param_row.h"

namespace korvane::rollick {

inline constexpr std::size_t kPadSettingCount = 39;
// Rows 20 to 29 are the pad EQ, rows 30 to 34 the pad compressor.
using PadSettings = std::array<double, kPadSettingCount>;

std::span<const catalogue::ParamRow, kPadSettingCount> pad_param_rows();

PadSettings default_pad_settings();

// The row named exactly so, or none.
std::optional<std::size_t> pad_param_index(std::string_view name);

// The row a kit.json setting name means: Unicode white space trimmed, lower
// case, then an alias replaced by its row's name.
std::optional<std::size_t> read_pad_settings(std::string_view name);

}  // namespace korvane::rollick
