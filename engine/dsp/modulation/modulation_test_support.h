#pragma once
// Test-only helpers for the modulation devices.
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "engine/device/options.h"
#include "engine/testing/device_rig.h"

namespace korvane::dsp::test {

using Changes = std::vector<std::pair<const char*, double>>;

// The key's device activated at the rate and then set to its defaults with
// these changes, its smoothers and clock started from there as after a reset.
inline testing::DeviceRig settled_rig(const char* key, float sample_rate, const Changes& changes,
                                      testing::Transport transport = {}) {
    testing::RigSettings settings;
    settings.sample_rate = sample_rate;
    settings.transport = transport;
    auto rig = testing::DeviceRig::for_key(key, settings);
    Options o = rig->options();
    for (const auto& [name, value] : changes) o[name] = value;
    rig->apply_options(o);
    rig->reset();
    rig->clear_records();
    return std::move(*rig);
}

inline std::vector<float> constant(float value, std::size_t frames) { return std::vector<float>(frames, value); }

inline double to_db(double amplitude) { return 20.0 * std::log10(amplitude); }

// z^-1 at a frequency.
inline std::complex<double> unit_delay(double hz, double sample_rate) {
    return std::polar(1.0, -2.0 * std::numbers::pi * hz / sample_rate);
}

// A first-order all-pass (a + z^-1) / (1 + a z^-1) with its 90 degree point at `break_hz`.
inline std::complex<double> first_order_allpass(double break_hz, double sample_rate, double hz) {
    const double t = std::tan(std::numbers::pi * break_hz / sample_rate), a = (t - 1.0) / (t + 1.0);
    const std::complex<double> z1 = unit_delay(hz, sample_rate);
    return (a + z1) / (1.0 + a * z1);
}

}  // namespace korvane::dsp::test
