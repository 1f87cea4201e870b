#pragma once
// The four-point cubic (Catmull-Rom) read of one channel of a PcmBuffer at a
// fractional frame; frames outside the buffer read as silence.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "engine/assets/pcm_buffer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvane::assets {

inline float catmull_rom(float x0, float x1, float x2, float x3, float t) {
    return ((((x1 - x2) * 1.5f + (x3 - x0) * 0.5f) * t + (2.0f * x2 + x0 - 2.5f * x1 - 0.5f * x3)) * t +
            (x2 - x0) * 0.5f) *
               t +
           x1;
}

// A channel past the last stored one reads the last; a NaN position reads frame 0.
inline float read_block_sample(const PcmBuffer& buffer, std::size_t channel, double position) {
    if (buffer.channels == 0 || buffer.frames == 0) return 0.0f;
    if (std::isnan(position)) position = 0.0;
    const double whole = std::floor(position);
    // Every tap outside (this also keeps huge positions from overflowing).
    if (whole < -3.0 || whole > static_cast<double>(buffer.frames) + 1.0) return 0.0f;
    const auto i = static_cast<std::int64_t>(whole);
    const auto t = static_cast<float>(position - whole);
    const std::size_t c = std::min(channel, buffer.channels - 1);
    const auto frames = static_cast<std::int64_t>(buffer.frames);
    const auto x = [&](std::int64_t k) {
        return k < 0 || k >= frames ? 0.0f : buffer.sample(c, static_cast<std::size_t>(k));
    };
    return catmull_rom(x(i - 1), x(i), x(i + 1), x(i + 2), t);
}

// Channels 0 and 1 at once (a one-channel buffer answers both with channel 0), equal to two
// read_block_sample calls; the taps inside the buffer skip the per-tap bounds tests.
[[gnu::always_inline]] inline std::array<float, 2> read_block_sample_pair(const PcmBuffer& buffer, double position) {
    if (buffer.channels == 0 || buffer.frames == 0) return {0.0f, 0.0f};
    if (std::isnan(position)) position = 0.0;
    const double whole = std::floor(position);
    if (whole < -3.0 || whole > static_cast<double>(buffer.frames) + 1.0) return {0.0f, 0.0f};
    const auto i = static_cast<std::int64_t>(whole);
    const auto t = static_cast<float>(position - whole);
    const std::size_t second = buffer.channels > 1 ? 1 : 0;
    const auto frames = static_cast<std::int64_t>(buffer.frames);
    std::array<float, 2> out{};
    if (i >= 1 && i + 2 < frames) {
        const auto first = static_cast<std::size_t>(i - 1);
        const std::int16_t* s0 = buffer.samples.data() + first;
        const std::int16_t* s1 = s0 + second * buffer.frames;
        const float* scale0 = buffer.scales.data() + first / kPcmBlockFrames;
        const float* scale1 = scale0 + second * buffer.blocks;
#if defined(__SSE2__)
        // Both channels side by side in the lanes, with the scalar code's operations in its order.
        const __m128i packed = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s0)),
                                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s1)));
        __m128 c0 = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(packed, packed), 16));
        __m128 c1 = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(packed, packed), 16));
        if ((first % kPcmBlockFrames) + 3 < kPcmBlockFrames) {
            c0 = _mm_mul_ps(c0, _mm_set1_ps(scale0[0]));
            c1 = _mm_mul_ps(c1, _mm_set1_ps(scale1[0]));
        } else {
            const std::size_t split = kPcmBlockFrames - first % kPcmBlockFrames;  // taps in the first block
            const auto pick = [&](const float* sc, std::size_t k) { return sc[k < split ? 0 : 1]; };
            c0 = _mm_mul_ps(c0, _mm_setr_ps(pick(scale0, 0), pick(scale0, 1), pick(scale0, 2), pick(scale0, 3)));
            c1 = _mm_mul_ps(c1, _mm_setr_ps(pick(scale1, 0), pick(scale1, 1), pick(scale1, 2), pick(scale1, 3)));
        }
        const __m128 lo = _mm_unpacklo_ps(c0, c1);  // x0, x1 of both channels
        const __m128 hi = _mm_unpackhi_ps(c0, c1);  // x2, x3
        const __m128 x0 = lo, x1 = _mm_movehl_ps(lo, lo), x2 = hi, x3 = _mm_movehl_ps(hi, hi);
        const __m128 tt = _mm_set1_ps(t);
        const __m128 half = _mm_set1_ps(0.5f);
        const __m128 a =
            _mm_add_ps(_mm_mul_ps(_mm_sub_ps(x1, x2), _mm_set1_ps(1.5f)), _mm_mul_ps(_mm_sub_ps(x3, x0), half));
        const __m128 b =
            _mm_sub_ps(_mm_sub_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(2.0f), x2), x0), _mm_mul_ps(_mm_set1_ps(2.5f), x1)),
                       _mm_mul_ps(half, x3));
        const __m128 r = _mm_add_ps(
            _mm_mul_ps(
                _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(a, tt), b), tt), _mm_mul_ps(_mm_sub_ps(x2, x0), half)), tt),
            x1);
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, r);
        return {lanes[0], lanes[1]};
#else
        const std::size_t split = kPcmBlockFrames - first % kPcmBlockFrames;
        const std::array<const std::int16_t*, 2> s{s0, s1};
        const std::array<const float*, 2> scale{scale0, scale1};
        for (std::size_t c = 0; c < 2; ++c) {
            float x[4];
            for (std::size_t k = 0; k < 4; ++k) x[k] = static_cast<float>(s[c][k]) * scale[c][k < split ? 0 : 1];
            out[c] = catmull_rom(x[0], x[1], x[2], x[3], t);
        }
        return out;
#endif
    }
    for (std::size_t c = 0; c < 2; ++c) {
        const std::size_t channel = c == 0 ? 0 : second;
        const auto x = [&](std::int64_t k) {
            return k < 0 || k >= frames ? 0.0f : buffer.sample(channel, static_cast<std::size_t>(k));
        };
        out[c] = catmull_rom(x(i - 1), x(i), x(i + 1), x(i + 2), t);
    }
    return out;
}

}  // namespace korvane::assets
