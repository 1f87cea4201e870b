#pragma once
// Four frames at a time: each lane multiplies and adds exactly as the scalar
// code would, so a block computed four frames at a time equals the same block
// computed frame by frame.
#include <cstddef>

#include "engine/filters/simd.h"

namespace korvane::lumo {

using FrameLanes = dsp::Float4;
using dsp::load4;
using dsp::splat4;
using dsp::store4;

// The 1-based frame numbers i + 1 .. i + 4 of a ramp, as floats.
inline FrameLanes ramp_numbers(std::size_t i) {
    return splat4(static_cast<float>(i)) + FrameLanes{1.0f, 2.0f, 3.0f, 4.0f};
}

}  // namespace korvane::lumo
