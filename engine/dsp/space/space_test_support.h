#pragma once
// Test-only helpers for the delay and the reverb: a rig started cleanly at
// given values, taps of an impulse response, band filtering through FFTW and
// the Schroeder decay time.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <initializer_list>
#include <limits>
#include <numeric>
#include <span>
#include <utility>
#include <vector>

#include "engine/dsp/dynamics/dynamics_test_support.h"
#include "engine/fft/real_fft.h"
#include "engine/testing/device_rig.h"

namespace korvane::dsp::test {

using Changes = std::initializer_list<std::pair<const char*, double>>;

inline constexpr double kRate = 48000.0;
inline constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// The key's device at the catalogue defaults with some values replaced, reset
// so that every smoothed value starts at its target.
inline testing::DeviceRig settled_rig(const char* key, Changes changes, double tempo = 120.0,
                                      float sample_rate = 48000.0f) {
    testing::RigSettings settings;
    settings.sample_rate = sample_rate;
    settings.transport.tempo = tempo;
    auto rig = testing::DeviceRig::for_key(key, settings);
    rig->apply_options(defaults_with(key, changes));
    rig->reset();
    return std::move(*rig);
}

// A run of consecutive samples above a threshold: where its weight lies and
// how much there is of it.
struct Tap {
    double frame = 0.0;   // centroid
    double amount = 0.0;  // sum of the samples
};

inline std::vector<Tap> taps(std::span<const float> x, double threshold = 1e-4) {
    std::vector<Tap> found;
    for (std::size_t i = 0; i < x.size();) {
        if (std::fabs(x[i]) <= threshold) {
            ++i;
            continue;
        }
        double sum = 0.0, moment = 0.0;
        for (; i < x.size() && std::fabs(x[i]) > threshold; ++i) {
            sum += x[i];
            moment += x[i] * static_cast<double>(i);
        }
        found.push_back({moment / sum, sum});
    }
    return found;
}

// x with every FFT bin outside [low, high] Hz removed.
inline std::vector<double> band(std::span<const float> x, double low, double high, double rate) {
    const std::size_t n = fft::next_power_of_two(x.size());
    fft::RealFft fft(n);
    std::vector<double> in(x.begin(), x.end()), out(n);
    std::vector<std::complex<double>> bins(fft.bins());
    fft.forward(in, bins);
    for (std::size_t k = 0; k < bins.size(); ++k) {
        const double hz = static_cast<double>(k) * rate / static_cast<double>(n);
        if (hz < low || hz > high) bins[k] = 0.0;
    }
    fft.inverse(bins, out);
    out.resize(x.size());
    return out;
}

// Time to fall 60 dB from the straight-line fit of the backward-integrated
// energy between `from_db` and `to_db`.
inline double schroeder_rt60(std::span<const double> x, double rate, double from_db = -5.0, double to_db = -25.0) {
    std::vector<double> energy(x.size());
    double tail = 0.0;
    for (std::size_t i = x.size(); i-- > 0;) {
        tail += x[i] * x[i];
        energy[i] = tail;
    }
    double st = 0, sd = 0, stt = 0, std_ = 0, count = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double db = 10.0 * std::log10(energy[i] / energy[0]);
        if (db > from_db) continue;
        if (db < to_db) break;
        const double t = static_cast<double>(i) / rate;
        st += t;
        sd += db;
        stt += t * t;
        std_ += t * db;
        ++count;
    }
    const double slope = (count * std_ - st * sd) / (count * stt - st * st);
    return -60.0 / slope;
}

}  // namespace korvane::dsp::test
