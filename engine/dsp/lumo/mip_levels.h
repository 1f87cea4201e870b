#pragma once
// From harmonic spectra to band-limited mip tables.
#include <memory>
#include <span>
#include <vector>

#include "engine/dsp/lumo/mip_table.h"

namespace korvane::lumo {

// Exactly 1024 bins, no DC; a silent frame becomes the unit sine, any other is
// scaled towards an RMS of 0.25 with its peak held in [1, 3.5].
Spectrum normalize_spectrum(Spectrum spectrum);

// One 2048-sample cycle of harmonics 1..n of bins (bins.size() > n).
std::vector<float> spectrum_to_cycle(std::span<const Bin> bins, std::size_t n);

// 21 levels per spectrum, at most 256 frames (1 when none is given).
std::unique_ptr<MipTable> build_mip_levels(std::span<const Spectrum> spectra);

}  // namespace korvane::lumo
