#pragma once
// The built-in rigs: the device's starting rig (guitar "crunch") and its
// fallback for any text it cannot play.

#include <string_view>

#include "engine/mosaic/rig.h"

namespace korvane::mosaic {

// A complete rig for the voicing that name selects (find_voicing): gain
// staging by the row, the instrument's cabinet curve, no report, target or
// networks. A name no row has gives the instrument's third row.
Rig rig_from_voicing(RigInstrument instrument, std::string_view name);

}  // namespace korvane::mosaic
