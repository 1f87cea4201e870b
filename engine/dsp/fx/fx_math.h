#pragma once
// Arithmetic the effect modules need on every sample, to single precision,
// inline and without branches on the signal: the library's exp, log and pow
// are calls of several times the cost, and tanh of several exps. Each works
// on one float or on four lanes at once.
#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace korvane::fx {

using Lanes4 = float __attribute__((vector_size(16)));

// The larger of two values; a NaN on one side yields the other. Two selects
// the compiler makes without a branch.
[[gnu::always_inline]] inline float nan_aware_max(float a, float b) {
    const float m = a > b ? a : b;  // b when either is NaN
    return m != m ? a : m;
}

namespace math_detail {

using Bits4 = std::uint32_t __attribute__((vector_size(16)));
using Ints4 = std::int32_t __attribute__((vector_size(16)));

template <class T>
using BitsOf = std::conditional_t<std::is_same_v<T, float>, std::uint32_t, Bits4>;
template <class T>
using IntsOf = std::conditional_t<std::is_same_v<T, float>, std::int32_t, Ints4>;

template <class T>
[[gnu::always_inline]] inline T splat(float v) {
    return T{} + v;
}
template <class T>
[[gnu::always_inline]] inline T min_of(T a, T b) {
    return a < b ? a : b;
}
template <class T>
[[gnu::always_inline]] inline T max_of(T a, T b) {
    return a > b ? a : b;
}
// Whole numbers between float and int lanes.
template <class T>
[[gnu::always_inline]] inline IntsOf<T> to_ints(T n) {
    if constexpr (std::is_same_v<T, float>)
        return static_cast<std::int32_t>(n);
    else
        return __builtin_convertvector(n, Ints4);
}
template <class T>
[[gnu::always_inline]] inline T from_ints(IntsOf<T> n) {
    if constexpr (std::is_same_v<T, float>)
        return static_cast<float>(n);
    else
        return __builtin_convertvector(n, Lanes4);
}
template <class T>
[[gnu::always_inline]] inline T magnitude(T x) {
    return std::bit_cast<T>(std::bit_cast<BitsOf<T>>(x) & 0x7fffffffu);
}
// |magnitude| with the sign of `sign`.
template <class T>
[[gnu::always_inline]] inline T with_sign(T magnitude_value, T sign) {
    return std::bit_cast<T>(std::bit_cast<BitsOf<T>>(magnitude_value) | (std::bit_cast<BitsOf<T>>(sign) & 0x80000000u));
}

// 2^r - 1 for r in [-0.5, 0.5]: a minimax polynomial times r, so that it
// stays accurate near 0; evaluated pairwise to shorten its chain.
template <class T>
[[gnu::always_inline]] inline T exp2m1_reduced(T r) {
    const T r2 = r * r;
    const T p01 = 6.931472028550421e-1f + r * 2.402264791363012e-1f;
    const T p23 = 5.550332471162809e-2f + r * 9.618437357674640e-3f;
    const T p45 = 1.339887440266574e-3f + r * 1.535336188319500e-4f;
    return r * (p01 + r2 * (p23 + r2 * p45));
}

// x as 2^n (1 + q) with q = 2^r - 1, |r| <= 0.5; x limited to +-126.
template <class T>
struct Exp2Parts {
    T q, scale;
};
template <class T>
[[gnu::always_inline]] inline Exp2Parts<T> exp2_parts(T x) {
    x = min_of(max_of(x, splat<T>(-126.0f)), splat<T>(126.0f));
    // Rounded to the nearest whole number by the float format itself.
    const T n = (x + 12582912.0f) - 12582912.0f;
    const T scale = std::bit_cast<T>((to_ints(n) + 127) << 23);
    return {exp2m1_reduced(x - n), scale};
}

}  // namespace math_detail

// 2^x, for x within about +-126; NaN stays NaN.
template <class T>
[[gnu::always_inline]] inline T exp2_of(T x) {
    const auto [q, scale] = math_detail::exp2_parts(x);
    return x != x ? x : q * scale + scale;
}

// e^x - 1, accurate near 0 as well.
template <class T>
[[gnu::always_inline]] inline T expm1_of(T x) {
    const auto [q, scale] = math_detail::exp2_parts(x * 1.44269504f);
    return x != x ? x : q * scale + (scale - 1.0f);
}

// log2 of a positive normal x; NaN stays NaN.
template <class T>
[[gnu::always_inline]] inline T log2_of(T x) {
    using Bits = math_detail::BitsOf<T>;
    using Ints = math_detail::IntsOf<T>;
    // Split so that the mantissa m lies in [sqrt(1/2), sqrt(2)).
    const Bits shifted = std::bit_cast<Bits>(x) - 0x3f3504f3u;
    const T e = math_detail::from_ints<T>(std::bit_cast<Ints>(shifted) >> 23);
    const T m = std::bit_cast<T>((shifted & 0x7fffffu) + 0x3f3504f3u);
    // 2 atanh(t) / ln 2 with t = (m - 1) / (m + 1), |t| < 0.172.
    const T t = (m - 1.0f) / (m + 1.0f), u = t * t;
    const T s = t * ((2.88539008f + u * 0.96179669f) + u * u * ((0.57707802f + u * 0.41219858f) + u * u * 0.32059889f));
    return x != x ? x : e + s;
}

// x^p for x >= 0 (0 for x = 0).
template <class T>
[[gnu::always_inline]] inline T pow_of(T x, float p) {
    return x > 0.0f ? exp2_of(p * log2_of(x)) : T{};
}

template <class T>
[[gnu::always_inline]] inline T tanh_of(T x) {
    const T e = expm1_of(-2.0f * math_detail::magnitude(x));  // in (-1, 0]
    return math_detail::with_sign(-e / (e + 2.0f), x);
}

[[gnu::always_inline]] inline float exp2_float(float x) { return exp2_of(x); }
[[gnu::always_inline]] inline float expm1_float(float x) { return expm1_of(x); }
[[gnu::always_inline]] inline float log2_float(float x) { return log2_of(x); }
[[gnu::always_inline]] inline float pow_float(float x, float p) { return pow_of(x, p); }
[[gnu::always_inline]] inline float tanh_float(float x) { return tanh_of(x); }

// 10^(db / 20) and 20 log10(level).
[[gnu::always_inline]] inline float gain_of_db(float db) { return exp2_of(db * 0.16609640f); }
[[gnu::always_inline]] inline float db_of_gain(float level) { return 6.0205999f * log2_of(level); }

}  // namespace korvane::fx
