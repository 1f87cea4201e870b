/*
 * Runs a cabinet impulse response as an FIR filter: directly for short responses, partitioned for
 * longer ones. cabinet_response builds a CabinetResponse holding the taps and, when a block size
 * applies, the spectra of every block of taps after the first. install_cabinet_taps copies that
 * response into a CabinetFir and sizes its buffers; reserve_cabinet can reserve them beforehand.
 * run_cabinet then takes one sample per call: the first block of taps, or all taps when there is
 * no block, is a dot product over a doubled history, and the rest comes from a tail that run_block
 * computes by overlap-save once a block of input has gathered.
 */
#include "engine/mosaic/chain/cabinet.h"

#include <algorithm>
#include <array>
#include <utility>

#include "engine/filters/simd.h"

namespace korvane::mosaic {

using dsp::Float4;
using dsp::load4;
using dsp::store4;
using dsp::dot;

namespace {

// Longest first: a response takes the first row whose tap count it reaches.
struct BlockRow {
    // Smallest tap count that selects this row; counts at or below cabinet_direct_limit match no
    // row and stay direct.
    std::size_t from_taps;
    std::size_t block;
};
constexpr std::array<BlockRow, 3> block_rows = {{{6145, 256}, {1537, 128}, {cabinet_direct_limit + 1, 64}}};

// Counts the partitions after the first block: 2000 taps with block 128 give ceil(2000/128) - 1 =
// 15; block 0 gives none.
std::size_t row_count(std::size_t taps, std::size_t block) { return block == 0 ? 0 : (taps + block - 1) / block - 1; }

// sum += a x b over one row of split spectra.
void multiply_add(float* sum, const float* a, const float* b, std::size_t stride) {
    // Rows hold stride real values, then stride imaginary ones. The loop takes four bins at a
    // time, so stride must be a multiple of four.
    float* sum_im = sum + stride;
    const float* a_im = a + stride;
    const float* b_im = b + stride;
    for (std::size_t k = 0; k < stride; k += 4) {
        const Float4 ar = load4(a + k), ai = load4(a_im + k), br = load4(b + k), bi = load4(b_im + k);
        store4(sum + k, load4(sum + k) + (ar * br - ai * bi));
        store4(sum_im + k, load4(sum_im + k) + (ar * bi + ai * br));
    }
}

void split_bins(const std::complex<float>* bins, std::size_t count, float* row, std::size_t stride, float scale) {
    // Only count bins are written; the rest of each row stays as the caller filled it.
    for (std::size_t k = 0; k < count; ++k) {
        row[k] = bins[k].real() * scale;
        row[stride + k] = bins[k].imag() * scale;
    }
}

// The current block is complete: its frame's spectrum joins the inputs and
// the tail of the next block is summed over every partition.
void run_block(CabinetFir& f) {
    const std::size_t b = f.block;
    const std::size_t stride = cabinet_bin_stride(b);
    const std::size_t rows = f.partitions;
    const std::size_t row_size = 2 * stride;
    // inputs is a ring of block spectra, and newest steps forward one row per block.
    f.newest = f.newest + 1 == rows ? 0 : f.newest + 1;
    f.transform->forward(f.frame.data(), f.bins.data());
    split_bins(f.bins.data(), b + 1, &f.inputs[f.newest * row_size], stride, 1.0f);
    // The finished block moves to the first half of the frame, so the next transform covers the
    // last two blocks, as overlap-save needs.
    std::copy_n(f.frame.begin() + static_cast<std::ptrdiff_t>(b), b, f.frame.begin());
    std::fill(f.sum.begin(), f.sum.end(), 0.0f);
    std::size_t row = f.newest;
    // row walks backward from newest, so partition p is paired with the input from p blocks ago;
    // the spectra already carry the 1/(2b) factor.
    for (std::size_t p = 0; p < rows; ++p) {
        multiply_add(f.sum.data(), &f.inputs[row * row_size], &f.spectra[p * row_size], stride);
        row = row == 0 ? rows - 1 : row - 1;
    }
    for (std::size_t k = 0; k <= b; ++k) f.bins[k] = {f.sum[k], f.sum[stride + k]};
    f.transform->inverse(f.bins.data(), f.tail.data());
    // tail now holds outputs for the next b samples, read from its second half by run_cabinet.
    f.fill = 0;
}

}  // namespace

std::size_t cabinet_block_size(std::size_t taps) {
    for (const BlockRow& r : block_rows)
        if (taps >= r.from_taps) return r.block;
    return 0;
}

CabinetResponse cabinet_response(std::vector<float> taps) {
    // An empty response counts as one tap for choosing the block.
    const std::size_t block = cabinet_block_size(std::max<std::size_t>(taps.size(), 1));
    return cabinet_response(std::move(taps), block);
}

CabinetResponse cabinet_response(std::vector<float> taps, std::size_t block) {
    CabinetResponse r;
    // An empty response becomes a single unit tap that passes input through unchanged.
    if (taps.empty()) taps.push_back(1.0f);
    // A partition must leave taps for the tail.
    r.block = block < taps.size() ? block : 0;
    if (r.block > 0) {
        const std::size_t b = r.block;
        const std::size_t stride = cabinet_bin_stride(b);
        const std::size_t rows = row_count(taps.size(), b);
        r.transform = &fft::SharedRealFft::of_size(2 * b);
        r.spectra.assign(rows * 2 * stride, 0.0f);
        fft::FftFloats frame(2 * b);
        fft::FftComplexFloats bins(b + 1);
        const float scale = 1.0f / static_cast<float>(2 * b);
        for (std::size_t p = 0; p < rows; ++p) {
            std::fill(frame.begin(), frame.end(), 0.0f);
            const std::size_t from = (p + 1) * b;
            // The last partition may be short: with 2000 taps and block 128, partition 14 starts
            // at 1920 and takes 80 taps.
            const std::size_t count = std::min(b, taps.size() - from);
            std::copy_n(taps.begin() + static_cast<std::ptrdiff_t>(from), count, frame.begin());
            r.transform->forward(frame.data(), bins.data());
            split_bins(bins.data(), b + 1, &r.spectra[p * 2 * stride], stride, scale);
        }
    }
    r.taps = std::move(taps);
    return r;
}

void reserve_cabinet(CabinetFir& fir, std::size_t taps) {
    const std::size_t n = std::max<std::size_t>(taps, 1);
    fir.taps.reserve(n);
    if (fir.history.size() < 2 * n) fir.history.assign(2 * n, 0.0f);
    std::size_t row_values = 0, largest_block = 0;
    // Every row that could apply to n is checked, and the largest need is reserved, so installs of
    // up to n taps fit the reserved capacity.
    for (const BlockRow& r : block_rows) {
        if (n < r.from_taps) continue;
        row_values = std::max(row_values, row_count(n, r.block) * 2 * cabinet_bin_stride(r.block));
        largest_block = std::max(largest_block, r.block);
    }
    fir.spectra.reserve(row_values);
    fir.inputs.reserve(row_values);
    fir.frame.reserve(2 * largest_block);
    fir.tail.reserve(2 * largest_block);
    fir.bins.reserve(largest_block + 1);
    fir.sum.reserve(2 * cabinet_bin_stride(largest_block));
}

void install_cabinet_taps(CabinetFir& fir, const CabinetResponse& response) {
    if (response.taps.empty()) {
        fir.taps.assign(1, 1.0f);
    } else {
        fir.taps.assign(response.taps.begin(), response.taps.end());
    }
    fir.n = fir.taps.size();
    // history only grows here, and clear_cabinet zeroes it below, so installing taps drops all
    // prior signal state.
    if (fir.history.size() < 2 * fir.n) fir.history.resize(2 * fir.n);
    const std::size_t b = response.taps.empty() ? 0 : response.block;
    fir.block = b;
    fir.partitions = row_count(fir.n, b);
    fir.transform = b > 0 ? response.transform : nullptr;
    fir.spectra.assign(response.spectra.begin(), response.spectra.end());
    const std::size_t stride = b > 0 ? cabinet_bin_stride(b) : 0;
    fir.inputs.assign(fir.partitions * 2 * stride, 0.0f);
    fir.frame.assign(2 * b, 0.0f);
    fir.tail.assign(2 * b, 0.0f);
    fir.bins.assign(b > 0 ? b + 1 : 0, {});
    fir.sum.assign(2 * stride, 0.0f);
    clear_cabinet(fir);
}

float run_cabinet(CabinetFir& f, float x, float blend) {
    // position steps backward and each sample is stored twice, n apart, so history[position] to
    // history[position + n - 1] is always the newest n samples in order, newest first.
    f.position = (f.position == 0 ? f.n : f.position) - 1;
    f.history[f.position] = x;
    f.history[f.position + f.n] = x;
    float tail = 0.0f;
    if (f.block > 0) {
        // The tail value for this sample is read before the block can complete and replace the
        // tail.
        tail = f.tail[f.block + f.fill];
        f.frame[f.block + f.fill] = x;
        if (++f.fill == f.block) run_block(f);
    }
    // State is updated before this check, so a blend at or near zero, or a NaN blend, returns the
    // dry input without losing history.
    if (!(blend > 0.0005f)) return x;
    const std::size_t head = f.block > 0 ? f.block : f.n;
    const float wet = dot(f.taps.data(), &f.history[f.position], head) + tail;
    return wet * blend + x * (1.0f - blend);
}

void clear_cabinet(CabinetFir& fir) {
    std::fill(fir.history.begin(), fir.history.end(), 0.0f);
    fir.position = 0;
    std::fill(fir.inputs.begin(), fir.inputs.end(), 0.0f);
    std::fill(fir.frame.begin(), fir.frame.end(), 0.0f);
    std::fill(fir.tail.begin(), fir.tail.end(), 0.0f);
    fir.newest = 0;
    fir.fill = 0;
}

void copy_cabinet_state(CabinetFir& to, const CabinetFir& from) {
    const std::size_t used = 2 * from.n;
    // State carries over only between filters of the same length and block; otherwise to is left
    // untouched.
    if (to.n != from.n || to.block != from.block || to.history.size() < used || from.history.size() < used) return;
    std::copy_n(from.history.begin(), used, to.history.begin());
    to.position = from.position;
    if (to.block == 0 || to.inputs.size() != from.inputs.size()) return;
    std::copy(from.inputs.begin(), from.inputs.end(), to.inputs.begin());
    std::copy(from.frame.begin(), from.frame.end(), to.frame.begin());
    std::copy(from.tail.begin(), from.tail.end(), to.tail.begin());
    to.newest = from.newest;
    to.fill = from.fill;
}

}  // namespace korvane::mosaic
