#pragma once
// The cabinet stage of a rig chain: a finite impulse response blended with
// the dry signal. Short responses run as a direct sum over a doubled history;
// long ones keep the first block of taps direct and run the rest as a
// uniformly partitioned FFT convolution, so neither adds latency.

#include <complex>
#include <cstddef>
#include <vector>

#include "engine/fft/shared_real_fft.h"

namespace korvane::mosaic {

// Responses up to this many taps run direct; the crossover and the partition
// lengths are where the cabinet benchmark found each way cheaper.
inline constexpr std::size_t cabinet_direct_limit = 192;

// The partition length of a response run by blocks (0 when it runs direct).
std::size_t cabinet_block_size(std::size_t taps);

// Taps as the rig was built with them, and for a long response the spectra
// of its partitions, so that installing one only copies.
struct CabinetResponse {
    std::vector<float> taps;
    std::size_t block = 0;  // B; 0 runs the whole response direct
    const fft::SharedRealFft* transform = nullptr;
    // Partitions 1, 2, ...: taps [pB, (p + 1)B) zero-padded to 2B, as split
    // real and imaginary rows of cabinet_bin_stride(B) values, scaled by 1/2B.
    std::vector<float> spectra;
};

// Bins of one spectrum row, rounded up for four-float vectors.
inline std::size_t cabinet_bin_stride(std::size_t block) { return (block + 1 + 3) / 4 * 4; }

// Builds the partition spectra of a long response; plans its transform the
// first time a length is seen. Never on an audio thread. An empty list
// stands for the identity.
CabinetResponse cabinet_response(std::vector<float> taps);
// With a chosen partition length (0 runs it direct), for tests and benchmarks.
CabinetResponse cabinet_response(std::vector<float> taps, std::size_t block);

struct CabinetFir {
    std::vector<float> taps{1.0f};
    std::size_t n = 1;  // taps used, at least 1
    // Every input sample twice, n apart: the n newest lie contiguous, newest first.
    std::vector<float> history{0.0f, 0.0f};
    std::size_t position = 0;  // where the newest sample was written, below n

    // The partitioned tail, for a response with block > 0.
    std::size_t block = 0;
    std::size_t partitions = 0;
    const fft::SharedRealFft* transform = nullptr;
    std::vector<float> spectra;  // partitions rows, as in CabinetResponse
    std::vector<float> inputs;   // partitions rows: spectra of the latest input frames
    std::size_t newest = 0;      // the inputs row written last
    fft::FftFloats frame;        // 2B: the previous block, then the current one
    fft::FftFloats tail;         // 2B: its second half is the tail of the current block
    fft::FftComplexFloats bins;  // B + 1: a transform's bins
    std::vector<float> sum;      // one row: the tail's spectrum being summed
    std::size_t fill = 0;        // samples of the current block so far
};

// Room for a response of up to `taps` taps, whichever way it runs, so that a
// later install allocates nothing. Nothing else changes.
void reserve_cabinet(CabinetFir& fir, std::size_t taps);

// Copies the response in and silences every state.
void install_cabinet_taps(CabinetFir& fir, const CabinetResponse& response);

// One sample: stored always; the wet sum only above a blend of 0.0005.
float run_cabinet(CabinetFir& fir, float x, float blend);

void clear_cabinet(CabinetFir& fir);

// The running state, when both run the same response length and layout.
void copy_cabinet_state(CabinetFir& to, const CabinetFir& from);

}  // namespace korvane::mosaic
