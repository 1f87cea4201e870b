#pragma once
// One sounding hit of the drum sampler, and the small steps it is made of.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace korvane::rollick {

inline constexpr std::size_t kSamplerVoices = 80;
inline constexpr std::size_t kMaxKitMics = 8;

enum class EnvelopeStage : std::uint8_t { attack, hold, decay, release };

struct SamplerVoice {
    std::array<float, 4> lowpass_state{};  // s1, s2 left, then right
    std::array<float, 4> highpass_state{};
    float main_gain = 1.0f;
    float partner_gain = 0.0f;
    double position_s = 0.0;
    double step_s = 0.0;
    double end_s = 0.0;
    std::uint64_t serial = 0;
    std::uint16_t main_layer = 0;
    std::uint16_t partner_layer = 0;
    std::uint16_t main_rr = 0;
    std::uint16_t partner_rr = 0;
    float velocity_gain = 1.0f;
    std::uint32_t delay = 0;
    float envelope = 0.0f;
    std::uint32_t envelope_counter = 0;
    float fade_gain = 1.0f;
    float fade_step = 0.0f;
    float gain_left = 0.0f;
    float gain_right = 0.0f;
    float lowpass_g = 0.0f;
    float highpass_g = 0.0f;
    std::uint16_t pad = 0;
    std::uint8_t note = 0;
    std::uint8_t layers = 1;
    EnvelopeStage stage = EnvelopeStage::attack;
    bool active = false;
    bool old_kit = false;

    bool fading() const { return fade_step != 0.0f; }
    // A fade never slows down one already running faster.
    void fade_within(float step) { fade_step = std::max(fade_step, step); }
    void release() {
        stage = EnvelopeStage::release;
        envelope_counter = 0;
    }
};

// Trapezoidal state-variable filter, one channel: g the tan-warped cutoff,
// k the damping. Gives {band, low}.
struct SvfOut {
    float band;
    float low;
};
inline SvfOut svf_step(float& s1, float& s2, float x, float g, float k) {
    const float h = 1.0f / (1.0f + g * (g + k));
    const float band = h * (s1 + g * (x - s2));
    const float low = s2 + g * band;
    s1 = 2.0f * band - s1 + 1e-20f;
    s2 = 2.0f * low - s2 + 1e-20f;
    return {band, low};
}

inline float filter_coefficient(float hz, float rate) {
    constexpr float kPi = 3.14159265358979f;
    return std::tan(kPi * std::min(hz, 0.45f * rate) / rate);
}

// 32-bit xorshift (13, 17, 5); each draw gives 0 <= r < 1.
struct HitRandom {
    std::uint32_t state = 0x9E3779B9u;

    float draw() {
        std::uint32_t x = state;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        state = x;
        return static_cast<float>(x >> 8) * (1.0f / 16777216.0f);
    }
};

}  // namespace korvane::rollick
