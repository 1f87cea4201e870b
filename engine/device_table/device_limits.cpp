#include "engine/device_table/device_limits.h"

#include <utility>

namespace korvane::testing {
namespace {

// One line per key that departs from the defaults, with the reason.
const std::pair<std::string_view, DeviceLimits> kLimits[] = {
    // A metronome clicks on the playing transport with no input at all.
    {"click", {.ceiling_dbfs = 24.0, .sounds_from_silence = true}},
    // Its noise module (crackle, hiss or hum, on by default) plays while the transport runs.
    {"retro", {.ceiling_dbfs = 24.0, .sounds_from_silence = true}},
    // The 1e-20 its gain stages add against denormals leaves a steady residue near 2e-19 (-374 dBFS).
    {"mosaic", {.ceiling_dbfs = 24.0, .tail_floor = 1e-15}},
};

}  // namespace

DeviceLimits limits_for_key(std::string_view key) {
    for (const auto& [k, limits] : kLimits)
        if (k == key) return limits;
    return {};
}

}  // namespace korvane::testing
