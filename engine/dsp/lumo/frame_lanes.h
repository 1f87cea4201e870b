#pragma once
// Four frames at a time through the compiler's vector extension: each lane
// multiplies and adds exactly as the scalar code would, so a block computed
// four frames at a time equals the same block computed frame by frame.
#include <cstddef>
#include <cstring>

namespace korvane::lumo {

using FrameLanes = float __attribute__((vector_size(16)));

inline FrameLanes load_frames(const float* p) {
    FrameLanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store_frames(float* p, FrameLanes v) { std::memcpy(p, &v, sizeof v); }
inline FrameLanes splat_frames(float x) { return FrameLanes{x, x, x, x}; }
// The 1-based frame numbers i + 1 .. i + 4 of a ramp, as floats.
inline FrameLanes ramp_numbers(std::size_t i) {
    return splat_frames(static_cast<float>(i)) + FrameLanes{1.0f, 2.0f, 3.0f, 4.0f};
}

}  // namespace korvane::lumo
