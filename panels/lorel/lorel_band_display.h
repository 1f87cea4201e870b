#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "panels/lorel/lorel_meter_view.h"
#include "panels/lorel/lorel_shapes.h"

namespace korvane::lorel {

// The four-stop band colour ramp, u in 0..3.
Rgba band_gradient(float u);

// Colour of band i of b.
Rgba band_colour(std::size_t i, std::size_t b);

// Where things sit in the band display G for a frequency range.
struct BandGeometry {
    float left = 0, right = 0, width = 0;
    float top = 0, bottom = 0;
    float split = 0;  // the split line's y, on a pixel centre
    float upper = 0;  // room for the voice bars above it
    float lower = 0;  // room for the shaped bars below it
    float low_hz = 0, high_hz = 0;

    // x of a frequency; held at -0.08 and 1.08 of the width past the ends.
    float x_of(float hz) const;
};

BandGeometry band_geometry(Box display, float low_hz, float high_hz);

struct GridLine {
    float x = 0;
    std::string label;  // "100" .. "500", "1k" .. "10k"
};

inline constexpr std::array<float, 7> kGridFrequencies = {100, 200, 500, 1000, 2000, 5000, 10000};

// Grid lines of the frequencies inside (1.05·low, 0.95·high), in list order.
std::array<std::optional<GridLine>, kGridFrequencies.size()> band_grid_lines(
    const BandGeometry& g);

struct BarRect {
    Box box;
    Rgba colour;
};

// The bars of one band, drawn in this order: voice bar, echoes E5..E1 (those
// tall enough), newest shaped bar (when tall enough).
struct BandBars {
    BarRect voice;
    std::array<std::optional<BarRect>, kEchoCount> echoes;  // [0] is E5, [4] is E1
    std::optional<BarRect> shaped;
};

float bar_half_width(const BandGeometry& g, std::size_t bands);

// Band i of the view's band count; formant_st shifts the shaped bars.
BandBars band_bars(const BandGeometry& g, const LorelMeterView& view, const LorelPanelState& state,
                   std::size_t i, float formant_st);

}  // namespace korvane::lorel
