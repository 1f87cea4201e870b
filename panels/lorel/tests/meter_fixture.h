#pragma once
#include <cmath>
#include <cstddef>
#include <memory>

#include "engine/device/device_meters.h"

namespace korvane::lorel::testing {

// A vocoder-shaped meter block: ring 0 the voice, ring 1 the shaped carrier.
struct MeterFixture {
    std::shared_ptr<DeviceMeters> meters = DeviceMeters::make(2, 0);

    void push_voice(float v) { push(0, v); }
    void push_shaped(float v) { push(1, v); }
    void push(std::size_t ring, float v) {
        for (int i = 0; i < 32; ++i) meters->level(ring).write(v);
    }
    // A frame whose level_map is exactly `level` (0..1), across all bands.
    static float amplitude_for_level(float level) {
        return std::pow(10.0f, (level * 60.0f - 60.0f) / 20.0f);
    }
};

}  // namespace korvane::lorel::testing
