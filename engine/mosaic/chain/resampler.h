#pragma once
// Runs a model chain at its own rate inside a host-rate channel: an up
// direction feeds the chain model-rate samples, a down direction turns its
// results back into host-rate samples, one out for every one in, delayed by a
// fixed whole number of host samples.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace korvane::mosaic {

// Kaiser-windowed sinc filters for 256 fractional positions (row 256 is row
// 0 moved by a whole sample), 2R taps a row, each row summing to 1.
struct SincTable {
    std::size_t half_width = 0;  // R, in input samples
    std::vector<float> rows;     // 257 rows of 2R
    std::vector<float> steps;    // 256 rows of 2R: row k + 1 less row k
};

// The half-width a conversion by `ratio` (input rate / output rate) needs:
// ceil(16 max(ratio, 1)), NaN counting as 1.
std::size_t sinc_half_width(double ratio);
SincTable make_sinc_table(double ratio);

struct ModelResampler {
    std::shared_ptr<const SincTable> table;
    std::size_t half_width = 0;
    std::vector<float> ring;  // a power of two of at least 4R + 8
    std::uint64_t mask = 0;
    double step = 1.0;  // input samples per output sample
    double offset = 0.0;
    std::uint64_t written = 0;
    std::uint64_t produced = 0;
};

ModelResampler make_resampler(double from_rate, double to_rate, double offset);

struct ResamplerPair {
    ModelResampler up;          // host rate to model rate
    ModelResampler down;        // model rate to host rate
    std::uint32_t latency = 0;  // host samples
};

// Both rates positive and finite. Copies of the pair share its tables.
ResamplerPair make_resampler_pair(float host_rate, float model_rate);

// The most model-rate samples one host sample can call for at a ratio of
// at most max_model_ratio.
inline constexpr double max_model_ratio = 384.0;
inline constexpr std::size_t max_model_samples_per_host = 386;

// The two halves of one host sample: the up direction takes x and writes the
// model-rate samples now due into `due` (returns how many); once the chain
// has turned them into results in place, the down direction stores them and
// gives the host-rate output.
std::size_t resample_up(ResamplerPair& pair, float x, float* due);
float resample_down(ResamplerPair& pair, const float* results, std::size_t count);

// One host sample through run_chain at the model rate.
template <class RunChain>
float run_resampled(ResamplerPair& pair, float x, RunChain&& run_chain) {
    float due[max_model_samples_per_host];
    const std::size_t count = resample_up(pair, x, due);
    for (std::size_t i = 0; i < count; ++i) due[i] = run_chain(due[i]);
    return resample_down(pair, due, count);
}

// Rings to silence and counts to 0; tables, offsets and latency stay.
void clear_resampler_pair(ResamplerPair& pair);
// Ring contents and counts of each direction whose ring sizes agree.
void copy_resampler_state(ResamplerPair& to, const ResamplerPair& from);

}  // namespace korvane::mosaic
