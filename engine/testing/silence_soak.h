#pragma once
// After a loud burst, a long run of silence must give finite output that
// decays to zero without the cost per block rising: a denormal stall shows as
// silent blocks costing more than twice the burst's.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "engine/testing/device_rig.h"

namespace korvane::testing {

struct SoakSettings {
    double burst_seconds = 1.0;
    double burst_dbfs = 0.0;  // white noise peak; instruments get 16 held notes instead
    double silence_seconds = 60.0;
    std::size_t block = 256;
    // The last tail_seconds must stay at or below decay_floor: by default the
    // smallest normal float, below which the framework writes zeros.
    double tail_seconds = 1.0;
    double decay_floor = 0x1.0p-126;
    // Cost is compared as medians over windows of silence against the
    // burst's median; rises smaller than min_cost_rise seconds per block are
    // timer noise, not a stall.
    double window_seconds = 0.5;
    double max_cost_ratio = 2.0;
    double min_cost_rise = 1e-6;
    std::optional<bool> play_notes;  // default: the rig's device is an instrument
    // A twin of the rig's device that keeps playing the burst, one block after
    // each silent one: silent blocks are then measured against blocks of the
    // same moment, so a machine whose load changes during the soak is not
    // taken for a stall. Without one, they are measured against the burst.
    DeviceRig* reference = nullptr;
};

struct SoakResult {
    std::optional<std::size_t> first_non_finite;  // frame from the start of the silence
    double tail_peak = 0.0;
    double burst_cost = 0.0;            // median thread CPU seconds per block
    double worst_cost = 0.0;            // the window median during silence with the largest ratio
    double worst_reference = 0.0;       // what it was measured against
    double worst_window_seconds = 0.0;  // where it starts in the silence
    double cost_ratio = 0.0;
    std::vector<std::string> failures;  // empty when the soak passed

    bool passed() const { return failures.empty(); }
};

// Runs in the caller's floating-point mode plus the rig's own setting.
SoakResult silence_soak(DeviceRig& rig, const SoakSettings& settings = {});

// The middle value (the mean of the two middle values for an even count).
double median(std::vector<double> values);

}  // namespace korvane::testing
