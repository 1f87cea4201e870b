#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane {
class DeviceMeters;
class MeterRing;
}  // namespace korvane

namespace korvane::lorel {

inline constexpr std::size_t kMaxBands = 32;
inline constexpr std::size_t kEchoCount = 5;
inline constexpr std::string_view kPanelKey = "plugin";

// The panel's only memory between frames.
struct LorelPanelState {
    std::string key;
    std::vector<float> scratch;  // ring copies; meaningless between frames
    std::array<float, kMaxBands> voice_levels{};
    std::array<float, kMaxBands> shaped_levels{};
    float held_sung_note = 0.0f;
    float sung_hold = 0.0f;  // seconds the held note stays shown
};

// What one frame shows of the meter block.
struct LorelMeterView {
    std::size_t bands = 8;
    // echoes[m - 1] is E_m, m = 1..5: the shaped levels 4m meter ticks ago.
    std::array<std::array<float, kMaxBands>, kEchoCount> echoes{};
    float played_note = 0.0f;
    float sung_note = 0.0f;
    std::uint32_t note_mask = 0;
    bool gate_open = false;
    bool consonant = false;
};

// A band level as a 0..1 bar height over 60 dB.
float level_map(float v);

// The 32·frames values of a ring that end at its last multiple of 32 values
// written, oldest first; slots never written read as 0.
void copy_meter_ring_frames(const MeterRing& ring, std::size_t frames, std::vector<float>& out);

// One frame's step: resets a record of another key, smooths the stored
// levels towards the block's newest frames (instant rise, falling by
// min(14·dt, 1) of the gap), takes the echoes, holds the sung note for half a
// second and reads the lamps. meters may be null; bands_param is the "bands"
// parameter, used while the block gives no band count.
LorelMeterView update_lorel_meter_view(LorelPanelState& state, const DeviceMeters* meters,
                                       double bands_param, float dt);

}  // namespace korvane::lorel
