/*
 * Fixed colours for the picker controls, built at compile time with rgb_hex and kept as Rgb8;
 * pickers.cpp turns them into toolkit colours whenever it paints fills, outlines and labels.
 */
#pragma once
#include "panels/controls/colour_mix.h"

namespace korvane::panels::palette {

inline constexpr Rgb8 kUnlitFill = rgb_hex(0x2a2e33);
inline constexpr Rgb8 kHoveredFill = rgb_hex(0x363b42);
inline constexpr Rgb8 kOutline = rgb_hex(0x0a0b0c);
inline constexpr Rgb8 kChoiceBackground = rgb_hex(0x121315);
inline constexpr Rgb8 kUnlitText = rgb_hex(0x9aa0a9);
inline constexpr Rgb8 kHoveredText = rgb_hex(0xd9dce1);
inline constexpr Rgb8 kDropdownText = rgb_hex(0xd9dce1);
inline constexpr Rgb8 kDropdownArrow = rgb_hex(0x9aa0a9);
inline constexpr Rgb8 kWhite = rgb_hex(0xffffff);

}  // namespace korvane::panels::palette
