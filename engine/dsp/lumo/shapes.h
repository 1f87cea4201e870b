#pragma once
// Bank rows 0..51: each has a generator of its own. Spectral generators add
// partials to 1024 zeroed bins; drawn ones write one cycle of 16384 samples.
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/dsp/lumo/mip_table.h"

namespace korvane::lumo {

using SpectralShape = void (*)(float x, std::span<Bin> bins);
using DrawnShape = void (*)(float x, std::span<float> cycle);

struct ShapeRow {
    bool oversample;  // drawn at 16384 samples, else spectral
    SpectralShape spectral;
    DrawnShape drawn;
    std::string_view name;
    std::string_view category;
    std::string_view description;
    std::uint32_t frames;
};

inline constexpr std::size_t kShapeRowCount = 52;

std::span<const ShapeRow, kShapeRowCount> shape_rows();

}  // namespace korvane::lumo
