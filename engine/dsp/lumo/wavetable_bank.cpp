/*
 * Serves the built-in wavetable bank: row metadata, single normalised frames, and whole mip-mapped
 * tables. Indices below kShapeRowCount are shape rows; the rest are recipe rows, offset by
 * kFirstRecipeIndex. build_bank_table samples build_frame at evenly spaced positions, then passes
 * the spectra to build_mip_levels.
 */
#include "engine/dsp/lumo/wavetable_bank.h"

#include <algorithm>
#include <vector>

#include "engine/dsp/lumo/mip_levels.h"
#include "engine/dsp/lumo/recipes.h"
#include "engine/dsp/lumo/shapes.h"
#include "engine/dsp/lumo/spectral_tools.h"
#include "engine/dsp/lumo/table_fft.h"

namespace korvane::lumo {

BankRow bank_row(std::size_t index) {
    // Out-of-range indices read the last row, so 160 or 1000 both give row 159.
    index = std::min(index, kBankSize - 1);
    if (index < kShapeRowCount) {
        const ShapeRow& s = shape_rows()[index];
        return {s.name, s.category, s.description, s.frames};
    }
    const RecipeRow& r = recipe_rows()[index - kFirstRecipeIndex];
    return {r.name, r.category, r.description, r.frames};
}

Spectrum build_frame(std::size_t index, float x) {
    Spectrum bins(kSpectrumBins);
    if (index < kShapeRowCount) {
        const ShapeRow& row = shape_rows()[index];
        // Oversampled shapes are drawn as a time-domain cycle of kDrawnCycleLength samples and
        // converted to bins; the others write their bins directly.
        if (row.oversample) {
            std::vector<float> cycle(kDrawnCycleLength);
            row.drawn(x, cycle);
            cycle_to_bins(cycle, bins);
        } else {
            row.spectral(x, bins);
        }
    } else {
        // build_frame does not clamp its index up front, so the recipe index is clamped here to
        // stay inside recipe_rows().
        const RecipeRow& row = recipe_rows()[std::min(index - kFirstRecipeIndex, kRecipeRowCount - 1)];
        render_recipe(row.kind, row.params, x, bins);
    }
    return normalize_spectrum(std::move(bins));
}

std::unique_ptr<MipTable> build_bank_table(std::size_t index) {
    index = std::min(index, kBankSize - 1);
    const std::uint32_t frames = bank_row(index).frames;
    std::vector<Spectrum> spectra;
    spectra.reserve(frames);
    for (std::uint32_t f = 0; f < frames; ++f) {
        // Positions run evenly from 0 to 1, so 4 frames sit at 0, 1/3, 2/3 and 1. A single frame
        // sits at 0, which avoids dividing by zero.
        const float x = frames < 2 ? 0.0f : static_cast<float>(f) / static_cast<float>(frames - 1);
        spectra.push_back(build_frame(index, x));
    }
    return build_mip_levels(spectra);
}

}  // namespace korvane::lumo
