#include "engine/device_table/device_limits.h"

#include <utility>

namespace korvane::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer tree soaks for 10 s only: echoes and reverb tails at their
// default settings are then some 200 dB down, but not yet below the smallest float.
constexpr double kEchoTailFloor = 1e-9;
#else
constexpr double kEchoTailFloor = 0x1.0p-126;
#endif

// One line per key that departs from the defaults, with the reason.
const std::pair<std::string_view, DeviceLimits> kLimits[] = {
    // A metronome clicks on the playing transport with no input at all.
    {"click", {.ceiling_dbfs = 24.0, .sounds_from_silence = true}},
    // Their tails take longer than the sanitizer tree's soak to reach the smallest float.
    {"delay", {.tail_floor = kEchoTailFloor}},
    {"reverb", {.tail_floor = kEchoTailFloor}},
    // Four tone bands at +12 dB over the cabinet peak and a +12 dB level lift a clipped stage to about +34 dBFS.
    {"amp", {.ceiling_dbfs = 36.0}},
    // Its noise module (crackle, hiss or hum, on by default) plays while the transport runs.
    {"retro", {.ceiling_dbfs = 24.0, .sounds_from_silence = true}},
    // Its tank lines carry a 1e-20 offset, and its pitch-shifted feed keeps a tail 150 dB down alive for minutes.
    {"shimmer", {.tail_floor = 1e-5}},
    // Its all-pass stages carry a 1e-20 offset that leaves about 1e-18 in the output.
    {"shifter", {.tail_floor = 1e-15}},
    // The 1e-20 their filters take against denormals reaches the output, some 400 dB down.
    {"bassenh", {.tail_floor = 1e-18}},
    {"saturator", {.tail_floor = 1e-18}},
    {"tubeeq", {.tail_floor = 1e-18}},
    // The 1e-20 its gain stages add against denormals leaves a steady residue near 2e-19 (-374 dBFS).
    {"mosaic", {.tail_floor = 1e-15}},
    // They play what their text loads: a kit, a recording, an instrument.
    {"rollick", {.silent_unloaded = true}},
    {"chop", {.silent_unloaded = true}},
    {"sampled", {.silent_unloaded = true}},
    // The chord device sends notes only; its settings are computed on the main thread and arrive as messages.
    {"verdant", {.note_effect = true, .options_as_messages = true}},
};

}  // namespace

DeviceLimits limits_for_key(std::string_view key) {
    for (const auto& [k, limits] : kLimits)
        if (k == key) return limits;
    return {};
}

}  // namespace korvane::testing
