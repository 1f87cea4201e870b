#pragma once
// The bounded tanh and the activations by code that every amp network uses.

#include <algorithm>
#include <cstdint>
#include <span>

namespace korvane::mosaic {

// Codes as captures and the program's own networks name them.
enum Activation : std::uint8_t {
    activation_tanh = 0,
    activation_hardtanh = 1,
    activation_relu = 2,
    activation_leaky_relu = 3,
    activation_sigmoid = 4,
    activation_silu = 5,
    activation_leaky_hardtanh = 6,
};

// A rational fit of tanh on [-4.97, 4.97] (the input is clamped there), in
// 32-bit floats and this Horner order; its magnitude stays below 1.
inline float rational_tanh(float v) {
    const float c = std::clamp(v, -4.97f, 4.97f);
    const float s = c * c;
    return c * (((s + 378.0f) * s + 17325.0f) * s + 135135.0f) /
           (((28.0f * s + 3150.0f) * s + 62370.0f) * s + 135135.0f);
}

// The sigmoid of code 4, built on rational_tanh.
inline float rational_sigmoid(float v) { return 0.5f * std::clamp(rational_tanh(0.5f * v), -1.0f, 1.0f) + 0.5f; }

// Replaces every value by its activation; codes above 6 leave the values as they are.
void apply_activation(std::uint8_t code, std::span<float> values);

}  // namespace korvane::mosaic
