/*
 * Sinc-interpolating rate conversion for running a model chain at its own rate. Each direction
 * writes input into a power-of-two ring and makes an output whenever the filter window for the
 * next output position lies inside what was written, taking coefficients from 256 table phases
 * interpolated linearly. The pair's offsets make the up and down delays add to latency host
 * samples.
 */
#include "engine/mosaic/chain/resampler.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

namespace korvane::mosaic {
namespace {

constexpr std::size_t phases = 256;

double bessel_i0(double z) {
    double sum = 1.0, term = 1.0;
    for (int m = 1;; ++m) {
        const double r = z / (2.0 * m);
        term *= r * r;
        sum += term;
        // Stops once a term adds under 1e-12 of the sum; a NaN term also ends it.
        if (!(term > 1e-12 * sum)) return sum;
    }
}

std::size_t unsigned_ceil(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(std::ceil(v));
}

std::int64_t floor_index(double pos) {
    if (std::isnan(pos)) return 0;
    return static_cast<std::int64_t>(std::floor(pos));
}

// Output p sits at p x step - offset input samples, so a positive offset delays it by offset input
// samples.
double position(const ModelResampler& r) { return static_cast<double>(r.produced) * r.step - r.offset; }

float interpolate(ModelResampler& r) {
    const double pos = position(r);
    const std::int64_t whole = floor_index(pos);
    // phi is the fraction scaled to 0..256: k_row picks the table row and a the remainder, used to
    // move toward row k_row + 1 through steps.
    const double phi = std::isnan(pos) ? 0.0 : (pos - std::floor(pos)) * static_cast<double>(phases);
    const std::size_t k_row = std::min<std::size_t>(static_cast<std::size_t>(phi), phases - 1);
    const float a = static_cast<float>(phi - static_cast<double>(k_row));
    const std::size_t taps = 2 * r.half_width;
    const float* row = &r.table->rows[k_row * taps];
    const float* step = &r.table->steps[k_row * taps];
    const std::int64_t first = whole - static_cast<std::int64_t>(r.half_width) + 1;
    float sum = 0.0f;
    for (std::size_t k = 0; k < taps; ++k) {
        const std::int64_t index = first + static_cast<std::int64_t>(k);
        if (index < 0) continue;
        const float c = step[k] * a + row[k];
        sum += c * r.ring[static_cast<std::uint64_t>(index) & r.mask];
    }
    ++r.produced;
    return sum;
}

// Whether the next output's window ends inside what has been written.
bool due(const ModelResampler& r) {
    // At equal rates with R = 16 and offset 16, output 0 sits at -16 and is due once one sample is
    // written; output 1 waits for the second, one out per in.
    return floor_index(position(r)) + static_cast<std::int64_t>(r.half_width) < static_cast<std::int64_t>(r.written);
}

void store(ModelResampler& r, float x) { r.ring[r.written++ & r.mask] = x; }

void clear(ModelResampler& r) {
    std::fill(r.ring.begin(), r.ring.end(), 0.0f);
    r.written = 0;
    r.produced = 0;
}

void copy_state(ModelResampler& to, const ModelResampler& from) {
    if (to.ring.size() != from.ring.size()) return;
    std::copy(from.ring.begin(), from.ring.end(), to.ring.begin());
    to.written = from.written;
    to.produced = from.produced;
}

}  // namespace

std::size_t sinc_half_width(double ratio) {
    // A ratio of 2 gives 32; anything at or below 1 gives 16.
    const double f = std::isnan(ratio) ? 1.0 : std::max(ratio, 1.0);
    return unsigned_ceil(16.0 * f);
}

SincTable make_sinc_table(double ratio) {
    // When downsampling, f widens the sinc so its cutoff falls at the output's Nyquist.
    const double f = std::isnan(ratio) ? 1.0 : std::max(ratio, 1.0);
    SincTable t;
    t.half_width = sinc_half_width(ratio);
    const std::size_t taps = 2 * t.half_width;
    const double r = static_cast<double>(t.half_width);
    const double i0_beta = bessel_i0(9.0);
    t.rows.resize((phases + 1) * taps);
    std::vector<double> row(taps);
    for (std::size_t k = 0; k <= phases; ++k) {
        double total = 0.0;
        for (std::size_t n = 0; n < taps; ++n) {
            const double h = static_cast<double>(n) - r + 1.0 - static_cast<double>(k) / static_cast<double>(phases);
            const double x = h / r;
            double w = std::fabs(x) < 1.0 ? bessel_i0(9.0 * std::sqrt(1.0 - x * x)) / i0_beta : 0.0;
            const double arg = std::numbers::pi * h / f;
            if (std::fabs(h / f) >= 1e-9) w *= std::sin(arg) / arg;
            row[n] = w / f;
            total += row[n];
        }
        // Dividing by the row total gives every phase unit gain at DC.
        for (std::size_t n = 0; n < taps; ++n) t.rows[k * taps + n] = static_cast<float>(row[n] / total);
    }
    t.steps.resize(phases * taps);
    // Row 256 only feeds steps[255], so interpolation never indexes past row 255.
    for (std::size_t i = 0; i < phases * taps; ++i) t.steps[i] = t.rows[i + taps] - t.rows[i];
    return t;
}

ModelResampler make_resampler(double from_rate, double to_rate, double offset) {
    ModelResampler r;
    r.step = from_rate / to_rate;
    r.table = std::make_shared<const SincTable>(make_sinc_table(r.step));
    r.half_width = r.table->half_width;
    r.ring.assign(std::bit_ceil(4 * r.half_width + 8), 0.0f);
    r.mask = r.ring.size() - 1;
    r.offset = offset;
    return r;
}

ResamplerPair make_resampler_pair(float host_rate, float model_rate) {
    const double h = host_rate;
    const double m = model_rate;
    const std::size_t r_up = sinc_half_width(h / m);
    const std::size_t r_down = sinc_half_width(m / h);
    ResamplerPair pair;
    // At equal rates R is 16 both ways and latency is ceil(17 + 16) = 33.
    const std::size_t latency = unsigned_ceil(static_cast<double>(r_down + 1) * h / m + static_cast<double>(r_up));
    pair.latency =
        static_cast<std::uint32_t>(std::min<std::size_t>(latency, std::numeric_limits<std::uint32_t>::max()));
    pair.up = make_resampler(h, m, static_cast<double>(r_up));
    // The up direction delays by r_up host samples and the down one by latency - r_up, converted
    // to model samples: 16 plus 17 at equal rates.
    pair.down = make_resampler(m, h, (static_cast<double>(pair.latency) - static_cast<double>(r_up)) * m / h);
    return pair;
}

std::size_t resample_up(ResamplerPair& pair, float x, float* out) {
    store(pair.up, x);
    std::size_t count = 0;
    while (count < max_model_samples_per_host && due(pair.up)) out[count++] = interpolate(pair.up);
    return count;
}

float resample_down(ResamplerPair& pair, const float* results, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) store(pair.down, results[i]);
    return due(pair.down) ? interpolate(pair.down) : 0.0f;
}

void clear_resampler_pair(ResamplerPair& pair) {
    clear(pair.up);
    clear(pair.down);
}

void copy_resampler_state(ResamplerPair& to, const ResamplerPair& from) {
    copy_state(to.up, from.up);
    copy_state(to.down, from.down);
}

}  // namespace korvane::mosaic
