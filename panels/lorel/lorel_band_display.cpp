/*
 * Turns band meter levels into coloured bar rectangles for the Lorel band display. band_geometry
 * fixes the display's insets and a split line; x_of places a frequency on a log scale, which the
 * grid lines and bars both use. band_bars puts a voice bar above the split and, below it, echo
 * bars and the newest shaped bar, moved by the formant shift. Colours run along a four-stop ramp,
 * from the first band to the last.
 */
#include "panels/lorel/lorel_band_display.h"

#include <algorithm>
#include <cmath>

#include "panels/lorel/lorel_palette.h"

namespace korvane::lorel {
namespace {

// The four colour stops of the ramp, used in pairs by band_gradient.
constexpr std::array<Rgba, 4> kStops = {hex(0x7b61f2), hex(0xd96ad8), hex(0xf09ab4),
                                        hex(0x6fe3cc)};

// Maps 0..1 to 0..255, clamped and truncated: 0.5 gives 127.
std::uint8_t alpha_of(float x) {
    return static_cast<std::uint8_t>(std::clamp(x * 255.0f, 0.0f, 255.0f));
}

// Linear blend of one channel, rounded: from 0 to 255 at f = 0.5 gives 128.
std::uint8_t channel(std::uint8_t a, std::uint8_t b, float f) {
    const float v = std::round(static_cast<float>(a) + (static_cast<float>(b) - a) * f);
    return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

}  // namespace

Rgba band_gradient(float u) {
    // The negated test sends NaN as well as negatives to 0.
    if (!(u > 0.0f)) u = 0.0f;
    u = std::min(u, 3.0f);
    // The segment is held at 2, so u = 3 gives j = 2 and f = 1, which is exactly the last stop.
    // Example: u = 1.25 gives j = 1 and blends a quarter of the way from stop 1 to stop 2.
    const std::size_t j = std::min(static_cast<std::size_t>(std::floor(u)), std::size_t{2});
    const float f = u - static_cast<float>(j);
    const Rgba a = kStops[j];
    const Rgba b = kStops[j + 1];
    return {channel(a.r, b.r, f), channel(a.g, b.g, f), channel(a.b, b.b, f), 255};
}

Rgba band_colour(std::size_t i, std::size_t b) {
    // The first band maps to u = 0 and the last to u = 3; with b of 0 or 1 the divisor is 1.
    // Example: band 2 of 5 gives 2/4 · 3 = 1.5.
    const float denom = static_cast<float>(std::max<std::size_t>(b > 0 ? b - 1 : 0, 1));
    return band_gradient(std::min(static_cast<float>(i) / denom, 1.0f) * 3.0f);
}

float BandGeometry::x_of(float hz) const {
    // The position on a log scale between low_hz and high_hz, which must both be positive and
    // differ: low_hz gives left and high_hz gives left + width.
    const float t = std::log(hz / low_hz) / std::log(high_hz / low_hz);
    return left + std::clamp(t, -0.08f, 1.08f) * width;
}

BandGeometry band_geometry(Box d, float low_hz, float high_hz) {
    BandGeometry g;
    g.left = d.min_x + 12.0f;
    g.right = d.max_x - 12.0f;
    g.width = g.right - g.left;
    g.top = d.min_y + 8.0f;
    g.bottom = d.max_y - 16.0f;
    // The split sits 44% of the way down and is rounded to a pixel centre; the voice area above it
    // keeps a 4-point gap under the top.
    g.split = std::round(g.top + (g.bottom - g.top) * 0.44f) + 0.5f;
    g.upper = g.split - g.top - 4.0f;
    g.lower = g.bottom - g.split;
    g.low_hz = low_hz;
    g.high_hz = high_hz;
    return g;
}

std::array<std::optional<GridLine>, kGridFrequencies.size()> band_grid_lines(
    const BandGeometry& g) {
    std::array<std::optional<GridLine>, kGridFrequencies.size()> lines;
    for (std::size_t n = 0; n < kGridFrequencies.size(); ++n) {
        const float f = kGridFrequencies[n];
        // Frequencies close to either end of the range get no grid line.
        if (!(1.05f * g.low_hz < f && f < 0.95f * g.high_hz)) continue;
        // Integer division gives 2000 → "2k" and 500 → "500".
        std::string label = f >= 1000.0f ? std::to_string(static_cast<int>(f) / 1000) + "k"
                                         : std::to_string(static_cast<int>(f));
        // Rounding plus 0.5 puts the 1-pixel line on a pixel centre.
        lines[n] = GridLine{std::round(g.x_of(f)) + 0.5f, std::move(label)};
    }
    return lines;
}

float bar_half_width(const BandGeometry& g, std::size_t bands) {
    // Each band's slot less a 2-point gap, at least 2 points wide, then halved. Example: 400
    // points and 20 bands give 18, so 9.
    return std::max(g.width / static_cast<float>(bands) - 2.0f, 2.0f) / 2.0f;
}

BandBars band_bars(const BandGeometry& g, const LorelMeterView& view, const LorelPanelState& state,
                   std::size_t i, float formant_st) {
    const std::size_t b = view.bands;
    const float hw = bar_half_width(g, b);
    // The band's centre frequency is the geometric midpoint of its slot. b must be positive and i
    // must be below it.
    const float t = (static_cast<float>(i) + 0.5f) / static_cast<float>(b);
    const float fc = g.low_hz * std::pow(g.high_hz / g.low_hz, t);
    const float x = g.x_of(fc);
    const Rgba c = band_colour(i, b);
    const float s = g.split;

    BandBars bars;
    const float v = state.voice_levels[i];
    // The voice bar grows upward from just above the split and is at least 1 point tall; its alpha
    // runs from 0.3 to 0.85.
    bars.voice = {{x - hw, s - 1.0f - std::max(v * g.upper, 1.0f), x + hw, s - 1.0f},
                  at_alpha(palette::kSung, alpha_of(0.55f * v + 0.3f))};

    // The formant shift is in semitones, so +12 doubles the frequency the shaped and echo bars sit
    // at.
    const float x2 = g.x_of(fc * std::exp2(formant_st / 12.0f));
    // Goes from E5 down to E1, so echoes[0] holds E5. Older echoes start lower and are fainter.
    // Heights of 1.5 points or less, and NaN, leave the slot empty.
    for (std::size_t m = kEchoCount; m >= 1; --m) {
        const float h = 0.62f * g.lower * view.echoes[m - 1][i];
        if (!(h > 1.5f)) continue;
        const float y = s + 1.0f + 0.07f * static_cast<float>(m) * g.lower;
        const float a = 0.085f - 0.012f * static_cast<float>(m - 1);
        bars.echoes[kEchoCount - m] = BarRect{{x2 - hw, y, x2 + hw, y + h}, at_alpha(c, alpha_of(a))};
    }

    const float w = state.shaped_levels[i];
    const float h = 0.62f * g.lower * w;
    // The shaped bar appears only when it is taller than half a point.
    if (h > 0.5f)
        bars.shaped = BarRect{{x2 - hw, s + 1.0f, x2 + hw, s + 1.0f + h},
                              at_alpha(c, alpha_of(0.45f * w + 0.55f))};
    return bars;
}

}  // namespace korvane::lorel
