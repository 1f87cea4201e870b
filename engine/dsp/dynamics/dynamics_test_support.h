#pragma once
// Test-only references and small signal helpers for the dynamics devices.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <initializer_list>
#include <numbers>
#include <span>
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

// Gain reduction in dB of a level `over` dB above a threshold: a quadratic
// knee of full width k joining a straight line of slope s.
inline double knee_reduction(double over, double s, double k) {
    if (k > 0.0 && std::fabs(over) <= k / 2.0) return s * (over + k / 2.0) * (over + k / 2.0) / (2.0 * k);
    return over > 0.0 ? s * over : 0.0;
}

// A one-pole coefficient of a time in seconds, rounded to single precision
// as the devices keep theirs.
inline double f32_one_pole(double seconds, float rate) {
    return std::exp(-1.0f / (static_cast<float>(seconds) * rate));
}

// `loud` frames of a constant-magnitude square, then silence.
inline std::vector<float> passage(double amplitude, std::size_t loud, std::size_t frames) {
    std::vector<float> x = square(amplitude, frames);
    std::fill(x.begin() + static_cast<std::ptrdiff_t>(std::min(loud, frames)), x.end(), 0.0f);
    return x;
}

// Plays x on both channels through the rig and through a reference that
// steps the same samples, block by block. before(frame) runs ahead of each
// block; check(k) after the block that reaches checkpoint k.
template <class Reference, class Before, class Check>
void play_beside(testing::DeviceRig& rig, Reference& reference, std::span<const float> x, std::size_t block,
                 std::span<const std::size_t> checkpoints, Before&& before, Check&& check) {
    std::vector<float> l(x.begin(), x.end()), r = l;
    for (std::size_t at = 0, next = 0; at < x.size(); at += block) {
        before(at);
        const std::size_t n = std::min(block, x.size() - at);
        rig.process_block(std::span(l).subspan(at, n), std::span(r).subspan(at, n));
        reference.run(x.subspan(at, n));
        while (next < checkpoints.size() && at + n >= checkpoints[next]) check(next++);
    }
}

// Activated with these options, as a device built from a saved state: the
// first apply after prepare, which takes every setting at once.
inline testing::DeviceRig settled_rig(const char* key, float sample_rate, const Options& options) {
    auto rig = rig_for(key, sample_rate, options);
    rig.prepare(sample_rate);
    rig.clear_records();
    return rig;
}

// |H| at f of the first-order DC blocker y[n] = x[n] - x[n-1] + a y[n-1]
// with its corner at 5 Hz, in double.
inline double dc_blocker_gain(double fs, double f) {
    const double a = std::exp(-10.0 * std::numbers::pi / fs);
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * f / fs);
    return std::abs((1.0 - z1) / (1.0 - a * z1));
}

// The steady output of that DC blocker for an input alternating between
// `plus` and `minus` each sample, on a `plus` sample: the mean is gone and
// the swing scaled by |H| at the Nyquist frequency.
inline double dc_blocked_swing(double fs, double plus, double minus) {
    return 0.5 * (plus - minus) * dc_blocker_gain(fs, fs / 2.0);
}

}  // namespace korvane::dsp::test
