/*
 * Fixed colours shared by the panel's painting and note grid code. Most are built with hex(); the
 * rest spell out all four channels, with the last one below 255.
 */
#pragma once
#include "panels/lorel/lorel_shapes.h"

namespace korvane::lorel::palette {

inline constexpr Rgba kBackground = hex(0x070a12);
inline constexpr Rgba kTitle = hex(0xe6eaf2);
inline constexpr Rgba kAccent = hex(0xee8fc6);  // wave mark, played note, knob accents
inline constexpr Rgba kSentence = hex(0x8c97ab);
inline constexpr Rgba kSung = hex(0xb9c4d8);
inline constexpr Rgba kQuiet = hex(0x566176);  // headings and quiet text
inline constexpr Rgba kFormant = hex(0xd96ad8);
inline constexpr Rgba kFreeze = hex(0x6fe3cc);
inline constexpr Rgba kSeparator = hex(0x1a2233);

inline constexpr Rgba kDisplayFill = hex(0x0c111d);
inline constexpr Rgba kSplitLine = hex(0x2a364d);
// Spelled out so the fourth channel can be partial. to_color hands all four channels to the
// toolkit as premultiplied values.
inline constexpr Rgba kGridLine{21, 27, 41, 204};
inline constexpr Rgba kVoiceHeading{129, 137, 151, 178};
inline constexpr Rgba kShapedHeading{196, 97, 192, 229};
inline constexpr Rgba kGateLamp = hex(0x58b98a);
// Has the same value as kFreeze, but changing one leaves the other unchanged.
inline constexpr Rgba kConsonantLamp = hex(0x6fe3cc);

inline constexpr Rgba kCellAllowed = hex(0x121929);

}  // namespace korvane::lorel::palette
