/*
 * Measures rendered float audio in double precision. measure_tone correlates the signal with a
 * Hann-windowed complex exponential at one frequency, and measure_transfer and measure_distortion
 * are built from it. FrequencyResponse and delay_between transform both signals with one RealFft,
 * sized to the power of two at or above twice the longer signal. FrequencyResponse keeps the
 * output-over-input ratio of each bin, along with a mask of the bins where the input had energy;
 * at() interpolates only between valid bins.
 */
#include "engine/testing/measure.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "engine/fft/real_fft.h"

namespace korvane::testing {
namespace {

constexpr double kPi = std::numbers::pi;

double wrap_phase(double p) {
    p = std::remainder(p, 2.0 * kPi);
    // std::remainder gives [-π, π]; moving -π to +π gives the (-π, π] range that Tone promises.
    return p <= -kPi ? p + 2.0 * kPi : p;
}

std::vector<double> to_double(std::span<const float> x) { return {x.begin(), x.end()}; }

std::vector<std::complex<double>> spectrum_of(fft::RealFft& fft, std::span<const float> x) {
    std::vector<std::complex<double>> s(fft.bins());
    fft.forward(to_double(x), s);
    return s;
}

}  // namespace

double amplitude_db(double amplitude) {
    amplitude = std::abs(amplitude);
    // Negative amplitudes use their magnitude. 0.5 gives -6.02 dB, and anything quieter than
    // kSilenceDb, such as 1e-30 at -600 dB, is clamped to it.
    return amplitude > 0.0 ? std::max(20.0 * std::log10(amplitude), kSilenceDb) : kSilenceDb;
}

double rms(std::span<const float> x) {
    if (x.empty()) return 0.0;
    double sum = 0.0;
    // Squares are summed in double so that long float signals keep their precision.
    for (float v : x) sum += static_cast<double>(v) * v;
    return std::sqrt(sum / static_cast<double>(x.size()));
}

double peak(std::span<const float> x) {
    double p = 0.0;
    for (float v : x) p = std::max(p, static_cast<double>(std::abs(v)));
    return p;
}

std::optional<std::size_t> first_non_finite(std::span<const float> x) {
    for (std::size_t i = 0; i < x.size(); ++i)
        if (!std::isfinite(x[i])) return i;
    return std::nullopt;
}

Tone measure_tone(std::span<const float> x, double hz, double sample_rate) {
    const std::size_t n = x.size();
    // With one sample the only Hann weight is 0, so the result would divide by zero.
    if (n < 2) return {};
    const double w = 2.0 * kPi * hz / sample_rate;
    std::complex<double> sum;
    // Dividing by the window's total weight undoes its attenuation, and doubling undoes the
    // halving in the correlation, so a sine of amplitude 0.25 measures 0.25.
    double weight = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // A periodic Hann window, dividing by n rather than n - 1.
        const double win = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(n));
        // Reducing the angle modulo 2π keeps cos and sin accurate far into a long signal.
        const double t = std::fmod(w * static_cast<double>(i), 2.0 * kPi);
        sum += win * static_cast<double>(x[i]) * std::complex<double>(std::cos(t), -std::sin(t));
        weight += win;
    }
    // A cos(wn + p) correlates to A/2 e^{jp}; a sine is that cosine a quarter turn later.
    return {2.0 * std::abs(sum) / weight, wrap_phase(std::arg(sum) + kPi / 2.0)};
}

Transfer measure_transfer(std::span<const float> input, std::span<const float> output, double hz, double sample_rate) {
    const Tone in = measure_tone(input, hz, sample_rate);
    const Tone out = measure_tone(output, hz, sample_rate);
    // A tone of amplitude 1 in and 0.1 out gives -20 dB; a silent input reads as kSilenceDb, so
    // the gain stays finite.
    return {amplitude_db(out.amplitude) - amplitude_db(in.amplitude), wrap_phase(out.phase - in.phase)};
}

FrequencyResponse FrequencyResponse::measure(std::span<const float> input, std::span<const float> output,
                                             double sample_rate) {
    fft::RealFft fft(fft::next_power_of_two(2 * std::max(input.size(), output.size())));
    const auto in = spectrum_of(fft, input);
    const auto out = spectrum_of(fft, output);
    double strongest = 0.0;
    for (const auto& v : in) strongest = std::max(strongest, std::abs(v));
    FrequencyResponse r;
    // Bin spacing: 48000 Hz over a 262144-point transform is about 0.183 Hz.
    r.bin_hz_ = sample_rate / static_cast<double>(fft.size());
    r.ratio_.resize(in.size());
    r.valid_.resize(in.size());
    for (std::size_t k = 0; k < in.size(); ++k) {
        // A bin is usable only above a millionth (-120 dB) of the strongest input bin; the others
        // hold 0 and are refused by at().
        r.valid_[k] = std::abs(in[k]) > strongest * 1e-6;
        r.ratio_[k] = r.valid_[k] ? out[k] / in[k] : std::complex<double>{};
    }
    return r;
}

std::complex<double> FrequencyResponse::at(double hz) const {
    const double pos = hz / bin_hz_;
    // The negated test also catches a NaN frequency.
    if (!(pos >= 0.0) || ratio_.empty()) return {std::numeric_limits<double>::quiet_NaN(), 0.0};
    // Linear interpolation between neighbouring bins: at 0.183 Hz spacing, 1000 Hz falls at
    // 5461.33, so it takes 0.67 of bin 5461 and 0.33 of bin 5462.
    const auto k = static_cast<std::size_t>(pos);
    // The last bin has no upper neighbour, so it answers alone if valid; past it the answer is
    // NaN.
    if (k + 1 >= ratio_.size()) {
        if (k < ratio_.size() && valid_[k]) return ratio_[k];
        return {std::numeric_limits<double>::quiet_NaN(), 0.0};
    }
    // Both neighbours must be valid, so a NaN marks any frequency next to a bin without input
    // energy.
    if (!valid_[k] || !valid_[k + 1]) return {std::numeric_limits<double>::quiet_NaN(), 0.0};
    const double f = pos - static_cast<double>(k);
    return ratio_[k] * (1.0 - f) + ratio_[k + 1] * f;
}

double FrequencyResponse::magnitude_db(double hz) const {
    const auto v = at(hz);
    // at() marks a missing answer with a NaN real part, which is passed on in place of a level.
    return std::isnan(v.real()) ? v.real() : amplitude_db(std::abs(v));
}

double FrequencyResponse::phase(double hz) const {
    const auto v = at(hz);
    return std::isnan(v.real()) ? v.real() : std::arg(v);
}

std::optional<std::size_t> settling_frame(std::span<const float> x, double target, double tolerance) {
    std::size_t from = x.size();
    while (from > 0 && std::abs(static_cast<double>(x[from - 1]) - target) <= tolerance) --from;
    // Empty input, or a last sample outside tolerance, leaves from at the size and gives no
    // answer.
    if (from == x.size()) return std::nullopt;
    return from;
}

std::size_t peak_frame(std::span<const float> x) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < x.size(); ++i)
        if (std::abs(x[i]) > std::abs(x[best])) best = i;
    return best;
}

std::size_t delay_between(std::span<const float> input, std::span<const float> output) {
    fft::RealFft fft(fft::next_power_of_two(2 * std::max(input.size(), output.size())));
    auto in = spectrum_of(fft, input);
    const auto out = spectrum_of(fft, output);
    // Multiplying conj(in) by out in frequency gives the cross-correlation in time, whose highest
    // lag is the delay.
    for (std::size_t k = 0; k < in.size(); ++k) in[k] = std::conj(in[k]) * out[k];
    std::vector<double> correlation(fft.size());
    fft.inverse(in, correlation);
    std::size_t best = 0;
    // Only lags from 0 to output.size() - 1 are searched, and lag 0 wins ties.
    for (std::size_t lag = 1; lag < output.size(); ++lag)
        if (correlation[lag] > correlation[best]) best = lag;
    return best;
}

Distortion measure_distortion(std::span<const float> x, double hz, double sample_rate, std::size_t harmonics) {
    Distortion d;
    const double fundamental = measure_tone(x, hz, sample_rate).amplitude;
    d.fundamental_db = amplitude_db(fundamental);
    double power = 0.0;
    for (std::size_t k = 2; k <= harmonics + 1; ++k) {
        const double f = hz * static_cast<double>(k);
        // The first harmonic at or above Nyquist ends the list: 5000 Hz at 48000 keeps 10, 15 and
        // 20 kHz and stops at 25 kHz.
        if (f >= sample_rate / 2.0) break;
        const double a = measure_tone(x, f, sample_rate).amplitude;
        d.harmonic_db.push_back(amplitude_db(a));
        power += a * a;
    }
    // A silent fundamental gives a THD of 0 rather than a division by zero.
    d.thd = fundamental > 0.0 ? std::sqrt(power) / fundamental : 0.0;
    return d;
}

std::vector<double> rms_envelope(std::span<const float> x, std::size_t window) {
    std::vector<double> out;
    // A window of 0 would never advance i, so it gives nothing.
    if (window == 0) return out;
    // The last window takes what is left: 1000 samples in windows of 300 give 300, 300, 300 and
    // 100.
    for (std::size_t i = 0; i < x.size(); i += window) out.push_back(rms(x.subspan(i, std::min(window, x.size() - i))));
    return out;
}

}  // namespace korvane::testing
