#pragma once
// After a loud burst, a long run of silence must give finite output that
// decays to zero, and the device must not go on computing with denormals
// there: a denormal stall is seen in what the device computes, not timed.
// Run the rig without flush-to-zero and the denormal-operand and underflow
// flags of the last blocks, and subnormal samples in their output, show a
// device that keeps denormals (in its output or in what it keeps between
// blocks) long after its input stopped. Flags raised while a tail decays
// through the denormal range on its way to zero are no fault, nor are those
// of a block now and then (a modulator's polynomial passing near zero): a
// kept denormal is computed with in block after block.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "engine/testing/device_rig.h"
#include "engine/testing/float_flags.h"

namespace korvane::testing {

struct SoakSettings {
    double burst_seconds = 1.0;
    double burst_dbfs = 0.0;  // white noise peak; instruments get 16 held notes instead
    double silence_seconds = 60.0;
    std::size_t block = 256;
    // What the silence is made of: every input sample this value, negated on
    // the right (a denormal here is denormal input).
    float silence_level = 0.0f;
    // The last tail_seconds must stay at or below decay_floor (by default the
    // smallest normal float, below which the framework writes zeros), give no
    // subnormal output, and raise the denormal-operand or underflow flag in
    // no more than flagged_share of their blocks.
    double tail_seconds = 1.0;
    double decay_floor = 0x1.0p-126;
    double flagged_share = 0.5;
    std::optional<bool> play_notes;  // default: the rig's device is an instrument
};

struct SoakResult {
    std::optional<std::size_t> first_non_finite;  // frame from the start of the silence
    double tail_peak = 0.0;
    std::size_t tail_blocks = 0;
    std::size_t flagged_tail_blocks = 0;  // tail blocks that raised a flag
    FloatFlags tail_flags;                // what they raised
    std::size_t subnormal_tail_samples = 0;
    // Where the last block of the silence that raised no flag ends, in
    // seconds into the silence (0 when every block raised one).
    double last_clean_second = 0.0;
    std::vector<std::string> failures;  // empty when the soak passed

    bool passed() const { return failures.empty(); }
};

SoakResult silence_soak(DeviceRig& rig, const SoakSettings& settings = {});

}  // namespace korvane::testing
