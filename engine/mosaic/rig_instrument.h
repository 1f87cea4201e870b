#pragma once
// Which instrument a rig is for: it picks the voicing table, the tone-stack
// frequencies and the cabinet.

#include <cstdint>

namespace korvane::mosaic {

enum class RigInstrument : std::uint8_t { guitar = 0, bass = 1 };

}  // namespace korvane::mosaic
