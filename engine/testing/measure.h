#pragma once
// Measurements on rendered audio, all in double: level and phase at one
// frequency, magnitude response (FFTW), RMS, peak, settling, delay and
// harmonic distortion. Levels in dB are relative to an amplitude of 1.
#include <complex>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace korvane::testing {

// Quieter than anything a float carries; what amplitude_db gives for 0.
inline constexpr double kSilenceDb = -400.0;

double amplitude_db(double amplitude);
double rms(std::span<const float> x);
double peak(std::span<const float> x);
// The first frame that is NaN or infinite, if any.
std::optional<std::size_t> first_non_finite(std::span<const float> x);

// x ≈ amplitude · sin(2π·hz·n / rate + phase), n counted from x's first frame.
struct Tone {
    double amplitude = 0.0;
    double phase = 0.0;  // radians, (-π, π]
    double db() const { return amplitude_db(amplitude); }
};

// Hann-windowed correlation at one frequency; give it many periods.
Tone measure_tone(std::span<const float> x, double hz, double sample_rate);

// Gain and phase shift from `input` to `output` at one frequency.
struct Transfer {
    double gain_db = 0.0;
    double phase = 0.0;  // radians, (-π, π]; negative is a lag
};
Transfer measure_transfer(std::span<const float> input, std::span<const float> output, double hz, double sample_rate);

// Output spectrum over input spectrum. Give the input followed by enough
// silence that the output's tail fits (an impulse, sweep or noise input).
class FrequencyResponse {
public:
    static FrequencyResponse measure(std::span<const float> input, std::span<const float> output, double sample_rate);

    // Interpolated between bins; NaN where the input held no energy.
    double magnitude_db(double hz) const;
    double phase(double hz) const;
    double bin_hz() const { return bin_hz_; }
    std::span<const std::complex<double>> bins() const { return ratio_; }

private:
    std::complex<double> at(double hz) const;

    std::vector<std::complex<double>> ratio_;
    std::vector<bool> valid_;
    double bin_hz_ = 0.0;
};

// The first frame from which every later sample lies within `tolerance` of
// `target`; none when the last sample does not.
std::optional<std::size_t> settling_frame(std::span<const float> x, double target, double tolerance);

// The frame of the largest magnitude (the first of equals).
std::size_t peak_frame(std::span<const float> x);
// Lag (0 or more frames) at which `output` best matches `input`, by FFT
// cross-correlation; for delays shorter than the output.
std::size_t delay_between(std::span<const float> input, std::span<const float> output);

struct Distortion {
    double fundamental_db = kSilenceDb;
    std::vector<double> harmonic_db;  // [0] is the 2nd harmonic; those at or past Nyquist are left out
    double thd = 0.0;                 // sqrt(sum of harmonic powers) / fundamental
    double thd_db() const { return amplitude_db(thd); }
};
Distortion measure_distortion(std::span<const float> x, double hz, double sample_rate, std::size_t harmonics = 9);

// Root mean square of each consecutive window (the last may be shorter).
std::vector<double> rms_envelope(std::span<const float> x, std::size_t window);

}  // namespace korvane::testing
