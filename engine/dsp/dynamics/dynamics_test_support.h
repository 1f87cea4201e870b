#pragma once
// Test-only references and small signal helpers for the dynamics devices.
#include <cmath>
#include <complex>
#include <cstddef>
#include <initializer_list>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "engine/device/device_options.h"
#include "engine/device/options.h"
#include "engine/testing/device_rig.h"

namespace korvane::dsp::test {

// Response of one Audio EQ Cookbook low-pass or high-pass section at f, in double.
inline std::complex<double> cookbook_pass(bool high, double fs, double f0, double q, double f) {
    const double w0 = 2.0 * std::numbers::pi * f0 / fs;
    const double c = std::cos(w0), alpha = std::sin(w0) / (2.0 * q);
    const double b0 = high ? (1.0 + c) / 2.0 : (1.0 - c) / 2.0;
    const double b1 = high ? -(1.0 + c) : 1.0 - c;
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * f / fs), z2 = z1 * z1;
    return (b0 + b1 * z1 + b0 * z2) / ((1.0 + alpha) - 2.0 * c * z1 + (1.0 - alpha) * z2);
}

inline double to_db(double amplitude) { return 20.0 * std::log10(amplitude); }
inline double from_db(double db) { return std::pow(10.0, db / 20.0); }

// The catalogue defaults of a key with some values replaced.
inline Options defaults_with(const char* key, std::initializer_list<std::pair<const char*, double>> changes) {
    Options o = default_options(key);
    for (const auto& [name, value] : changes) o[name] = value;
    return o;
}

// Constant magnitude, sign flipping every `half_period` frames.
inline std::vector<float> square(double amplitude, std::size_t frames, std::size_t half_period = 50) {
    std::vector<float> s(frames);
    for (std::size_t i = 0; i < frames; ++i)
        s[i] = static_cast<float>((i / half_period) % 2 == 0 ? amplitude : -amplitude);
    return s;
}

// The key's device built, activated at the rate and given these options.
inline testing::DeviceRig rig_for(const char* key, float sample_rate, const Options& options) {
    testing::RigSettings settings;
    settings.sample_rate = sample_rate;
    auto rig = testing::DeviceRig::for_key(key, settings);
    rig->apply_options(options);
    return std::move(*rig);
}

}  // namespace korvane::dsp::test
