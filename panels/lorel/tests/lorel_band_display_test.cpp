#include <gtest/gtest.h>

#include <cmath>

#include "panels/lorel/lorel_band_display.h"

namespace korvane::lorel {
namespace {

constexpr float kBandEps = 1e-3f;
// The display of the smallest editor.
constexpr Box kBandDisplay{16, 46, 640, 270};

TEST(LorelBandGradient, StopsAndMixes) {
    EXPECT_EQ(band_gradient(0), hex(0x7b61f2));
    EXPECT_EQ(band_gradient(1), hex(0xd96ad8));
    EXPECT_EQ(band_gradient(2), hex(0xf09ab4));
    EXPECT_EQ(band_gradient(3), hex(0x6fe3cc));
    // Half way from #d96ad8 to #f09ab4: 228.5 rounds up.
    EXPECT_EQ(band_gradient(1.5f), (Rgba{229, 130, 198, 255}));
    // Eight bands run from the first stop to the last; band 1 sits at u = 3/7.
    EXPECT_EQ(band_colour(0, 8), hex(0x7b61f2));
    EXPECT_EQ(band_colour(7, 8), hex(0x6fe3cc));
    EXPECT_EQ(band_colour(1, 8), (Rgba{163, 101, 231, 255}));
}

TEST(LorelBandGeometry, SplitAndFrequencyAxis) {
    const BandGeometry g = band_geometry(kBandDisplay, 90, 9000);
    EXPECT_FLOAT_EQ(g.left, 28);
    EXPECT_FLOAT_EQ(g.width, 600);
    EXPECT_FLOAT_EQ(g.top, 54);
    EXPECT_FLOAT_EQ(g.bottom, 254);
    EXPECT_FLOAT_EQ(g.split, 142.5f);  // round(54 + 200·0.44) + 0.5
    EXPECT_FLOAT_EQ(g.upper, 84.5f);
    EXPECT_FLOAT_EQ(g.lower, 111.5f);
    EXPECT_NEAR(g.x_of(90), 28, kBandEps);
    EXPECT_NEAR(g.x_of(900), 328, kBandEps);  // the geometric middle
    EXPECT_NEAR(g.x_of(9000), 628, kBandEps);
    EXPECT_NEAR(g.x_of(20), 28 - 0.08f * 600, kBandEps);
    EXPECT_NEAR(g.x_of(90000), 28 + 1.08f * 600, kBandEps);
}

TEST(LorelBandGeometry, GridLinesInsideTheRange) {
    auto lines = band_grid_lines(band_geometry(kBandDisplay, 90, 9000));
    for (std::size_t n = 0; n < 6; ++n) EXPECT_TRUE(lines[n]) << n;
    EXPECT_FALSE(lines[6]);  // 10000 >= 0.95·9000
    EXPECT_EQ(lines[0]->label, "100");
    EXPECT_EQ(lines[2]->label, "500");
    EXPECT_EQ(lines[3]->label, "1k");
    EXPECT_EQ(lines[5]->label, "5k");
    // ln(100/90)/ln(100)·600 = 13.73 and ln(1000/90)/ln(100)·600 = 313.73.
    EXPECT_FLOAT_EQ(lines[0]->x, 42.5f);
    EXPECT_FLOAT_EQ(lines[3]->x, 342.5f);

    lines = band_grid_lines(band_geometry(kBandDisplay, 100, 16000));
    EXPECT_FALSE(lines[0]);  // 100 <= 1.05·100
    ASSERT_TRUE(lines[6]);
    EXPECT_EQ(lines[6]->label, "10k");
}

TEST(LorelBandBars, VoiceBarsFromSilenceToFullScale) {
    const BandGeometry g = band_geometry(kBandDisplay, 90, 9000);
    LorelMeterView view;
    view.bands = 8;
    LorelPanelState state;
    EXPECT_FLOAT_EQ(bar_half_width(g, 8), 36.5f);  // 600/8 - 2 wide

    BandBars bars = band_bars(g, view, state, 0, 0);
    // Band 0 is centred at 1/16 of the width.
    EXPECT_NEAR(bars.voice.box.min_x, 65.5f - 36.5f, kBandEps);
    EXPECT_NEAR(bars.voice.box.max_x, 65.5f + 36.5f, kBandEps);
    EXPECT_FLOAT_EQ(bars.voice.box.min_y, 140.5f);  // a 1-px bar above s - 1
    EXPECT_FLOAT_EQ(bars.voice.box.max_y, 141.5f);
    EXPECT_EQ(bars.voice.colour, (Rgba{55, 58, 64, 76}));  // #b9c4d8 at alpha 76
    EXPECT_FALSE(bars.shaped);
    for (const auto& e : bars.echoes) EXPECT_FALSE(e);

    state.voice_levels[3] = 1.0f;
    bars = band_bars(g, view, state, 3, 0);
    EXPECT_FLOAT_EQ(bars.voice.box.min_y, g.top + 3);
    EXPECT_EQ(bars.voice.colour.a, 216);  // trunc(0.85·255)
}

TEST(LorelBandBars, ShapedBarsAndEchoesUnderTheSplit) {
    const BandGeometry g = band_geometry(kBandDisplay, 90, 9000);
    LorelMeterView view;
    view.bands = 8;
    LorelPanelState state;
    state.shaped_levels[0] = 1.0f;
    for (auto& e : view.echoes) e[0] = 1.0f;

    BandBars bars = band_bars(g, view, state, 0, 0);
    ASSERT_TRUE(bars.shaped);
    EXPECT_NEAR(bars.shaped->box.min_x, bars.voice.box.min_x, kBandEps);
    EXPECT_FLOAT_EQ(bars.shaped->box.min_y, 143.5f);
    EXPECT_NEAR(bars.shaped->box.max_y, 143.5f + 0.62f * 111.5f, kBandEps);
    EXPECT_EQ(bars.shaped->colour, hex(0x7b61f2));
    // Oldest first: E5 .. E1, alphas 9 .. 21, each starting 0.07·lower further down per age.
    const std::uint8_t alphas[] = {9, 12, 15, 18, 21};
    for (std::size_t n = 0; n < kEchoCount; ++n) {
        ASSERT_TRUE(bars.echoes[n]) << n;
        const float m = static_cast<float>(kEchoCount - n);
        EXPECT_EQ(bars.echoes[n]->colour.a, alphas[n]);
        EXPECT_NEAR(bars.echoes[n]->box.min_y, 143.5f + 0.07f * m * 111.5f, kBandEps);
        EXPECT_NEAR(bars.echoes[n]->box.height(), 0.62f * 111.5f, kBandEps);
    }
    EXPECT_EQ(bars.echoes[4]->colour, at_alpha(hex(0x7b61f2), 21));

    // Too short to draw: echoes up to 1.5 points, shaped bars up to 0.5.
    view.echoes[0][0] = 0.02f;  // 1.38 points
    state.shaped_levels[0] = 0.007f;
    bars = band_bars(g, view, state, 0, 0);
    EXPECT_FALSE(bars.echoes[4]);
    EXPECT_FALSE(bars.shaped);
    state.shaped_levels[0] = 0.008f;
    EXPECT_TRUE(band_bars(g, view, state, 0, 0).shaped);
}

TEST(LorelBandBars, FormantShiftsTheShapedBars) {
    const BandGeometry g = band_geometry(kBandDisplay, 90, 9000);
    LorelMeterView view;
    view.bands = 8;
    LorelPanelState state;
    state.shaped_levels.fill(1.0f);
    // +12 st is one octave: ln 2 / ln 100 of the width to the right.
    BandBars bars = band_bars(g, view, state, 0, 12);
    const float octave = 600 * std::log(2.0f) / std::log(100.0f);
    EXPECT_NEAR(bars.shaped->box.min_x - bars.voice.box.min_x, octave, kBandEps);
    // Held at 1.08 of the width past the top.
    bars = band_bars(g, view, state, 7, 12);
    EXPECT_NEAR(bars.shaped->box.min_x + 36.5f, 28 + 1.08f * 600, kBandEps);
    bars = band_bars(g, view, state, 3, -12);
    EXPECT_NEAR(bars.voice.box.min_x - bars.shaped->box.min_x, octave, kBandEps);
}

}  // namespace
}  // namespace korvane::lorel
