#pragma once
// Small pieces the modulation devices share.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/filters/smoothing.h"

namespace korvane::dsp {

// Four floats at once through the compiler's vector extension. The helpers
// below take a float or Lanes alike and give each lane what the float
// version gives, so a device may run its channels or samples side by side.
typedef float Lanes __attribute__((vector_size(16)));
typedef std::int32_t LaneInts __attribute__((vector_size(16)));

template <class T>
inline constexpr bool kIsLanes = std::is_same_v<T, Lanes>;

template <class T>
T broadcast(float v) {
    if constexpr (kIsLanes<T>) {
        return Lanes{} + v;
    } else {
        return v;
    }
}

inline Lanes load_lanes(const float* x) {
    Lanes v;
    std::memcpy(&v, x, sizeof v);
    return v;
}

inline void store_lanes(float* x, Lanes v) { std::memcpy(x, &v, sizeof v); }

template <class T>
T magnitude(T x) {
    if constexpr (kIsLanes<T>) {
        return std::bit_cast<Lanes>(std::bit_cast<LaneInts>(x) & 0x7FFFFFFF);
    } else {
        return std::fabs(x);
    }
}

// x - trunc(x), plus 1 when that is negative; 0 for a value that is not finite.
template <class T>
T wrap_phase(T x) {
    // From 2^23 up every float is whole.
    if constexpr (kIsLanes<T>) {
        const Lanes f = x - __builtin_convertvector(__builtin_convertvector(x, LaneInts), Lanes);
        const Lanes wrapped = f < 0.0f ? f + 1.0f : f;
        return magnitude(x) < 0x1p23f ? wrapped : Lanes{};
    } else {
        if (!(std::fabs(x) < 0x1p23f)) return 0.0f;
        const float f = x - static_cast<float>(static_cast<std::int32_t>(x));
        return f < 0.0f ? f + 1.0f : f;
    }
}

// sin(2 pi y) for y within a quarter cycle of 0, within 2e-7: the odd Taylor
// series to the 11th power. A modulation source needs no more, and it costs a
// fraction of std::sin.
template <class T>
T quarter_sine(T y) {
    // Estrin's grouping: three short chains instead of one long one.
    const T y2 = y * y, y4 = y2 * y2, y8 = y4 * y4;
    const T low = 6.2831853072e+00f - 4.1341702240e+01f * y2;
    const T middle = 8.1605249276e+01f - 7.6705859753e+01f * y2;
    const T high = 4.2058693945e+01f - 1.5094642577e+01f * y2 + 3.8199525848e+00f * y4;
    return (low + middle * y4 + high * y8) * y;
}

// -cos(2 pi f) = sin(2 pi f - pi / 2) for f in [0, 1]: a sine at its lowest
// at phase 0, as the sweeps start. It is even about f = 1/2.
template <class T>
T rising_sine_at(T f) {
    const T mirrored = 1.0f - f;
    return quarter_sine((f < mirrored ? f : mirrored) - 0.25f);
}

template <class T>
T rising_sine(T phase) {
    return rising_sine_at(wrap_phase(phase));
}

// sin(2 pi x) of a phase x in cycles.
inline float sine_of_cycles(float x) { return rising_sine(x + 0.25f); }

// 2^x within 3e-7 of its value, for the sweeps' octave offsets; x is held
// to [-126, 126], outside which a sweep is clamped anyway.
template <class T>
T power_of_two(T x) {
    x = x > 126.0f ? broadcast<T>(126.0f) : (x >= -126.0f ? x : broadcast<T>(-126.0f));
    const T nearest = x >= 0.0f ? x + 0.5f : x - 0.5f;
    T whole, scale;
    if constexpr (kIsLanes<T>) {
        const LaneInts k = __builtin_convertvector(nearest, LaneInts);
        whole = __builtin_convertvector(k, Lanes);
        scale = std::bit_cast<Lanes>((k + 127) << 23);
    } else {
        const auto k = static_cast<std::int32_t>(nearest);
        whole = static_cast<float>(k);
        scale = std::bit_cast<float>(static_cast<std::uint32_t>(k + 127) << 23);
    }
    const T r = x - whole;  // [-0.5, 0.5]
    // e^(r ln 2) to the 6th power of r, grouped as Estrin's scheme.
    const T r2 = r * r, r4 = r2 * r2;
    const T low = 1.0f + 6.9314718056e-01f * r, middle = 2.4022650696e-01f + 5.5504108665e-02f * r;
    const T high = 9.6181291076e-03f + 1.3333558146e-03f * r + 1.5403530393e-04f * r2;
    return (low + middle * r2 + high * r4) * scale;
}

// e^x within 4e-7 of its value; below e^-87 it stays at e^-87, above e^87 at e^87.
template <class T>
T quick_exp(T x) {
    return power_of_two(1.4426950409f * x);
}

// tanh(x) within 1e-7 of its value, through quick_exp.
inline float quick_tanh(float x) { return 1.0f - 2.0f / (quick_exp(2.0f * x) + 1.0f); }

// 0 for a magnitude below 1e-20 (a NaN is kept).
template <class T>
T flush_tiny(T x) {
    return magnitude(x) < 1e-20f ? broadcast<T>(0.0f) : x;
}

// Covers 1 - 1/e of a step in `seconds` when stepped once per sample.
inline float glide_coefficient(float seconds, float sample_rate) { return 1.0f - one_pole_coeff(seconds, sample_rate); }

// A setting's value in whole steps: rounded, negative to 0, at most `most`.
inline std::size_t whole_count(float value, std::size_t most) {
    const float r = std::round(value);
    if (!(r > 0.0f)) return 0;
    return r >= static_cast<float>(most) ? most : static_cast<std::size_t>(r);
}

}  // namespace korvane::dsp
