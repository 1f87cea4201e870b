#pragma once
// The meter feed of the devices on the LFO clock: level history 0 takes the
// input's peak and history 1 the output's, every sample; after each call
// meter value 0 is the clock's phase and value 1 its rate in Hz.
#include <algorithm>
#include <cmath>

#include "engine/device/device_base.h"
#include "engine/dsp/modulation/synced_lfo.h"

namespace korvane::dsp {

inline void push_stereo_levels(DeviceBase& base, float in_l, float in_r, float out_l, float out_r) {
    base.push_level(0, std::max(std::fabs(in_l), std::fabs(in_r)));
    base.push_level(1, std::max(std::fabs(out_l), std::fabs(out_r)));
}

inline void write_lfo_meters(DeviceMeters& meters, const SyncedLfoState& state, const LfoBlock& block) {
    meters.set_value(0, static_cast<float>(state.phase));
    meters.set_value(1, block.rate_hz);
}

}  // namespace korvane::dsp
