#pragma once
#include <cstdint>

namespace korvane::panels {

// Opaque 8-bit colour channels; the pickers' palette is mixed in these.
struct Rgb8 {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    constexpr bool operator==(const Rgb8&) const = default;
};

constexpr Rgb8 rgb_hex(std::uint32_t rgb) {
    return {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8), static_cast<std::uint8_t>(rgb)};
}

// Each channel base + (target - base) x t, rounded halves away from zero, limited to 0..255.
Rgb8 mix_rgb(Rgb8 base, Rgb8 target, double t);

// The lit look of toggles and choice cells, from the panel's accent.
Rgb8 lit_fill(Rgb8 accent);
Rgb8 lit_outline(Rgb8 accent);
Rgb8 lit_text(Rgb8 accent);

// Text size of toggle and choice labels for a control of this height.
double picker_label_size(double height);

}  // namespace korvane::panels
