#pragma once
#include <cmath>
#include <cstdint>

namespace korvane::lorel {

// Plain geometry and colour of the panel's layout, kept apart from the GUI
// toolkit so the figures can be computed and checked on their own.
struct Point {
    float x = 0.0f;
    float y = 0.0f;
    bool operator==(const Point&) const = default;
};

struct Box {
    float min_x = 0.0f;
    float min_y = 0.0f;
    float max_x = 0.0f;
    float max_y = 0.0f;

    float width() const { return max_x - min_x; }
    float height() const { return max_y - min_y; }
    bool operator==(const Box&) const = default;
};

// 8-bit RGBA, premultiplied alpha.
struct Rgba {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;
    bool operator==(const Rgba&) const = default;
};

constexpr Rgba hex(std::uint32_t rgb) {
    return {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
            static_cast<std::uint8_t>(rgb), 255};
}

// An opaque colour at alpha a: every channel round(c·a/255), alpha a.
inline Rgba at_alpha(Rgba c, std::uint8_t a) {
    auto mul = [a](std::uint8_t v) {
        return static_cast<std::uint8_t>(std::lround(static_cast<double>(v) * a / 255.0));
    };
    return {mul(c.r), mul(c.g), mul(c.b), a};
}

}  // namespace korvane::lorel
