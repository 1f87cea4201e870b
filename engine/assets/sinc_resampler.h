#pragma once
// Fixed-ratio windowed-sinc rate converter working on fixed input chunks.
// 128 taps, cut-off at 0.95 of the lower Nyquist frequency, a sinc table
// oversampled 128 times with linear interpolation between its rows, and a
// squared Blackman-Harris window.
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace korvane::assets {

inline constexpr std::size_t kSincLength = 128;
inline constexpr std::size_t kSincOversampling = 128;
inline constexpr double kSincCutoff = 0.95;
inline constexpr std::size_t kResampleChunk = 4096;

class SincResampler {
public:
    // None for a ratio that is not finite and positive, or no channels.
    static std::optional<SincResampler> create(double ratio, std::size_t channels, std::size_t chunk = kResampleChunk);

    // Output frames by which the output trails the input; output frame
    // delay() + j lies at input time j / ratio exactly.
    std::size_t delay() const { return delay_; }
    std::size_t chunk() const { return chunk_; }
    double ratio() const { return ratio_; }

    // Consumes `chunk()` frames of every channel and appends the output frames
    // that the input so far determines.
    void process(const float* const* input, std::vector<float>* output);

private:
    SincResampler(double ratio, std::size_t channels, std::size_t chunk);

    double ratio_;
    std::size_t channels_;
    std::size_t chunk_;
    std::size_t history_;
    std::size_t delay_;
    std::vector<float> table_;                // (oversampling + 1) rows of kSincLength taps
    std::vector<std::vector<float>> buffer_;  // history_ frames of past input, then one chunk
    std::size_t chunks_done_ = 0;
    std::size_t next_output_ = 0;
};

// Brings channels from one rate to another; returns them unchanged when the
// rates are within half a hertz or no converter can be made.
std::vector<std::vector<float>> resample_buffer(std::vector<std::vector<float>> channels, double from_rate,
                                                double to_rate);

}  // namespace korvane::assets
