#pragma once
// The built-in voicings that shape a rig's gain stages, and the cabinet
// curves of the default rigs.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/filters/eq_curve.h"
#include "engine/mosaic/rig_instrument.h"

namespace korvane::mosaic {

struct Voicing {
    std::string_view name;   // the key a Rig names
    std::string_view label;  // shown to users and used in rig names
    std::string_view about;
    std::uint64_t stages = 0;      // 0 to 3
    std::array<float, 3> split{};  // share of the stage gain per stage
    std::array<float, 3> bias{};
    std::array<float, 3> hard{};  // blend toward the cubic soft clip per stage
    float hp_hz = 0.0f;           // inter-stage coupling high-pass
    float lp_hz = 0.0f;           // inter-stage coupling low-pass
    float limit = 0.0f;           // output soft-limit factor; 0 = none
};

const Voicing& linear_voicing();
// The instrument's rows in table order (guitar 5, bass 3).
std::span<const Voicing> voicing_table(RigInstrument instrument);

// "linear" for either instrument, else the row of that name (exact bytes) in
// the instrument's table, else the table's third row (guitar crunch, bass
// driven).
const Voicing& find_voicing(RigInstrument instrument, std::string_view name);

// The six sections the default rigs' cabinet curve is drawn from.
std::span<const dsp::CurveSection, 6> cabinet_shaping(RigInstrument instrument);

}  // namespace korvane::mosaic
