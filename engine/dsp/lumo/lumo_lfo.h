#pragma once
// The Lumo LFOs: eight shapes evaluated once per block, with fresh random
// values at every wrap of the phase.
#include <array>
#include <cmath>
#include <cstdint>

namespace korvane::lumo {

inline constexpr std::uint32_t kLfoSeed = 0x12345678u;

struct LfoSettings {
    std::uint64_t shape = 0;
    std::uint64_t steps = 8;
    float rate = 0.0f;  // Hz
    float phase = 0.0f;
    float fade = 0.0f;  // ms
    float smooth = 0.0f;
};

struct LfoState {
    float phase = 0.0f;
    float elapsed = 0.0f;  // ms since the (re)start
    float held = 0.0f;
    float next = 0.0f;
    std::uint32_t rng = kLfoSeed;
    float value = 0.0f;
};

constexpr std::uint32_t xorshift32(std::uint32_t x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}
// A generator value onto -1..1.
constexpr float random_unit(std::uint32_t s) { return static_cast<float>(s >> 8) * 0x1.0p-23f - 1.0f; }

// The fractional part, negative results lifted by 1.
inline float unit_phase(float x) {
    float p = std::fmod(x, 1.0f);
    if (p < 0.0f) p += 1.0f;
    return p >= 1.0f ? 0.0f : p;
}

// Restarts at the phase setting with two values drawn from `seed`, which moves on.
inline void restart_lfo(LfoState& lfo, float phase_setting, std::uint32_t& seed) {
    seed = xorshift32(seed);
    const std::uint32_t a = xorshift32(seed | 1u);
    const std::uint32_t b = xorshift32(a);
    lfo.phase = unit_phase(phase_setting);
    lfo.elapsed = 0.0f;
    lfo.held = random_unit(a);
    lfo.next = random_unit(b);
    lfo.rng = b;
}

inline void draw_lfo_values(LfoState& lfo) {
    lfo.held = lfo.next;
    lfo.rng = xorshift32(lfo.rng);
    lfo.next = random_unit(lfo.rng);
}

float lfo_shape_value(const LfoState& state, const LfoSettings& settings, float phase, const float* steps16);

// Advances a free-running LFO by dt and returns its faded output.
float run_free_lfo(LfoState& state, const LfoSettings& settings, float rate, float dt_ms, const float* steps16);

inline float lfo_fade(const LfoState& state, const LfoSettings& settings) {
    return settings.fade > 0.5f ? std::fmin(state.elapsed / settings.fade, 1.0f) : 1.0f;
}

}  // namespace korvane::lumo
