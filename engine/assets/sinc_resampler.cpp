/*
 * Converts audio between sample rates with a windowed-sinc kernel. The constructor precomputes
 * kernel rows at fractional offsets, and process interpolates between two neighbouring rows for
 * each output frame. Each process call appends one chunk after history_ frames kept from earlier
 * calls. It then emits every output frame whose last tap is already in the buffer, and moves the
 * newest history_ frames to the front for the next call. resample_buffer drives one converter over
 * whole in-memory channels, zero-pads the tail and drops the leading delay frames.
 */
#include "engine/assets/sinc_resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvane::assets {
namespace {

constexpr double kPi = std::numbers::pi;

// Window over the kernel's whole span, with x = 0 and x = 1 as its two ends; the constructor
// squares it.
double blackman_harris(double x) {  // x in [0, 1]
    return 0.35875 - 0.48829 * std::cos(2 * kPi * x) + 0.14128 * std::cos(4 * kPi * x) -
           0.01168 * std::cos(6 * kPi * x);
}

// Normalized sinc with zeros at every nonzero integer; the x == 0 case avoids dividing zero by
// zero.
double sinc(double x) { return x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x); }

// Eight running sums so the loop maps onto vector lanes without reassociation.
float dot(const float* a, const float* b) {
    float acc[8] = {};
    // kSincLength must be a multiple of 8, since each pass reads eight elements.
    for (std::size_t j = 0; j < kSincLength; j += 8) {
        for (std::size_t k = 0; k < 8; ++k) acc[k] += a[j + k] * b[j + k];
    }
    return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}

}  // namespace

std::optional<SincResampler> SincResampler::create(double ratio, std::size_t channels, std::size_t chunk) {
    // A zero, negative, infinite or NaN ratio, zero channels or a zero chunk all give no
    // converter.
    if (!std::isfinite(ratio) || ratio <= 0.0 || channels == 0 || chunk == 0) return std::nullopt;
    // The history must hold the earliest taps of the first outputs of a chunk.
    if (1.0 / ratio > 1e6 || ratio > 1e6) return std::nullopt;
    return SincResampler(ratio, channels, chunk);
}

SincResampler::SincResampler(double ratio, std::size_t channels, std::size_t chunk)
    : ratio_(ratio), channels_(channels), chunk_(chunk) {
    constexpr std::size_t half = kSincLength / 2;
    // Output frames until the first kernel centred on stream frame 0: 64 input frames in output
    // frames, rounded up; at ratio 0.91875 (48 kHz to 44.1 kHz) it is ceil(58.8) = 59.
    delay_ = static_cast<std::size_t>(std::ceil(static_cast<double>(half) * ratio_));
    // The first output's earliest tap lies about 127 + 1/ratio_ frames before stream frame 0; the
    // extra ceil(1/ratio_) + 2 frames keep it inside the buffer. At ratio 0.5: delay 32, t = -64,
    // first tap at -64 - 64 + 1 + 132 = 5.
    history_ = kSincLength + static_cast<std::size_t>(std::ceil(1.0 / ratio_)) + 2;

    // Row p holds the kernel for a read position p / oversampling past the
    // sample at tap half - 1; tap j sits at distance p/os + half - 1 - j.
    const double cutoff = kSincCutoff * std::min(1.0, ratio_);
    // One row more than the oversampling count, so that row + 1 exists for the largest row process
    // uses.
    table_.resize((kSincOversampling + 1) * kSincLength);
    for (std::size_t p = 0; p <= kSincOversampling; ++p) {
        for (std::size_t j = 0; j < kSincLength; ++j) {
            const double u = static_cast<double>(p) / kSincOversampling + static_cast<double>(half) - 1.0 -
                             static_cast<double>(j);
            // Shifting u by half maps every tap into [0, 1]: row 0 tap 127 gives 0, and row 128
            // tap 0 gives 1.
            const double w = blackman_harris((u + static_cast<double>(half)) / static_cast<double>(kSincLength));
            // Scaling by cutoff keeps the DC gain near one as the passband narrows below ratio 1.
            table_[p * kSincLength + j] = static_cast<float>(cutoff * sinc(cutoff * u) * w * w);
        }
    }
    // Zeros stand for input before stream frame 0, which the first outputs' taps reach into.
    buffer_.assign(channels_, std::vector<float>(history_ + chunk_, 0.0f));
}

void SincResampler::process(const float* const* input, std::vector<float>* output) {
    constexpr std::ptrdiff_t half = kSincLength / 2;
    for (std::size_t c = 0; c < channels_; ++c) {
        std::copy(input[c], input[c] + chunk_, buffer_[c].begin() + static_cast<std::ptrdiff_t>(history_));
    }
    // Stream frame s sits at buffer index s - chunk_start + history_.
    const auto chunk_start = static_cast<std::ptrdiff_t>(chunks_done_ * chunk_);
    const auto chunk_end = chunk_start + static_cast<std::ptrdiff_t>(chunk_);
    const auto offset = static_cast<std::ptrdiff_t>(history_) - chunk_start;
    for (;;) {
        // Input time of this output frame, negative while next_output_ is below delay_.
        const double t = (static_cast<double>(next_output_) - static_cast<double>(delay_)) / ratio_;
        const double base = std::floor(t);
        const auto n0 = static_cast<std::ptrdiff_t>(base);
        // The last tap reads stream frame n0 + half; once that frame is not here yet, next_output_
        // waits for the next call.
        if (n0 + half > chunk_end - 1) break;
        const double phase = (t - base) * kSincOversampling;
        // Clamping keeps row + 1 inside the table if phase reaches the oversampling count.
        const auto row = std::min(static_cast<std::size_t>(phase), kSincOversampling - 1);
        // For example, phase 37.25 gives row 37 and frac 0.25.
        const auto frac = static_cast<float>(phase - static_cast<double>(row));
        const float* lo = &table_[row * kSincLength];
        const float* hi = lo + kSincLength;
        // The 128 taps cover stream frames n0 - 63 through n0 + 64.
        const std::ptrdiff_t first = n0 - half + 1 + offset;
        if (channels_ == 1) {
            const float* x = buffer_[0].data() + first;
            // dot is linear, so blending two dot products equals one dot with the blended kernel,
            // which then need not be built.
            const float a = dot(x, lo), b = dot(x, hi);
            output[0].push_back(a + (b - a) * frac);
        } else {
            // With several channels one interpolated kernel serves them all.
            alignas(32) float kernel[kSincLength];
            for (std::size_t j = 0; j < kSincLength; ++j) kernel[j] = lo[j] + (hi[j] - lo[j]) * frac;
            for (std::size_t c = 0; c < channels_; ++c) output[c].push_back(dot(buffer_[c].data() + first, kernel));
        }
        ++next_output_;
    }
    for (auto& buf : buffer_) {
        // Moves the newest history_ frames to the front; the earliest tap any later output needs
        // falls within them.
        std::copy(buf.end() - static_cast<std::ptrdiff_t>(history_), buf.end(), buf.begin());
    }
    ++chunks_done_;
}

std::vector<std::vector<float>> resample_buffer(std::vector<std::vector<float>> channels, double from_rate,
                                                double to_rate) {
    if (std::abs(from_rate - to_rate) < 0.5) return channels;
    auto converter = SincResampler::create(to_rate / from_rate, channels.size());
    // Also fails for no channels, so front() below always has a channel.
    if (!converter) return channels;

    const std::size_t n = channels.front().size();
    // Output length of the same duration: 44100 frames from 44100 to 48000 Hz give 48000.
    const auto wanted = static_cast<std::size_t>(std::round(static_cast<double>(n) * to_rate / from_rate));
    const std::size_t d = converter->delay();
    const std::size_t chunk = converter->chunk();

    std::vector<std::vector<float>> out(channels.size());
    const auto per_chunk = static_cast<std::size_t>(std::ceil(static_cast<double>(chunk) * converter->ratio())) + 1;
    // Covers the last call's output past the target, about chunk * ratio frames per call.
    for (auto& ch : out) ch.reserve(d + wanted + per_chunk);
    std::vector<std::vector<float>> staging(channels.size(), std::vector<float>(chunk, 0.0f));
    std::vector<const float*> heads(channels.size());
    // Chunks past a channel's end are all zeros and flush the kernel's tail into the output.
    for (std::size_t k = 0; out.front().size() < d + wanted; ++k) {
        for (std::size_t c = 0; c < channels.size(); ++c) {
            const auto& src = channels[c];
            const std::size_t from = std::min(k * chunk, src.size());
            const std::size_t to = std::min(from + chunk, src.size());
            // process always consumes a full chunk, so the rest is zero-filled.
            std::fill(std::copy(src.begin() + static_cast<std::ptrdiff_t>(from),
                                src.begin() + static_cast<std::ptrdiff_t>(to), staging[c].begin()),
                      staging[c].end(), 0.0f);
            heads[c] = staging[c].data();
        }
        converter->process(heads.data(), out.data());
    }
    for (auto& ch : out) {
        // Dropping the delay lines output frame 0 up with input frame 0.
        ch.erase(ch.begin(), ch.begin() + static_cast<std::ptrdiff_t>(d));
        ch.resize(wanted);
    }
    return out;
}

}  // namespace korvane::assets
