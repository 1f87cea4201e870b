/*
 * Checks the lit colours against channel arithmetic worked by hand for three accents. It also
 * checks that mixing with t past 1 clamps to the byte range, and that label size follows height
 * between 9 and 11.
 */
#include "panels/controls/colour_mix.h"

#include <gtest/gtest.h>

namespace korvane::panels {
namespace {

struct LitCase {
    // Each field is 0xRRGGBB, split into channels by rgb_hex.
    std::uint32_t accent;
    std::uint32_t fill;
    std::uint32_t outline;
    std::uint32_t text;
};

TEST(LitColours, MixedFromTheAccent) {
    const LitCase cases[] = {
        // red of the fill: 42 + (227 - 42) x 0.3 = 97.5, rounded to 98
        {0xe3a545, 0x625238, 0x976f31, 0xedc586},
        // white: 42 + 213 x 0.3 = 105.9; 10 + 245 x 0.65 = 169.25, 11 + 244 x 0.65 = 169.6
        {0xffffff, 0x6a6d70, 0xa9aaaa, 0xffffff},
        // black: 42 x 0.7 = 29.4; 10 x 0.35 = 3.5 rounds away to 4; 255 x 0.35 = 89.25
        {0x000000, 0x1d2024, 0x040404, 0x595959},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lit_fill(rgb_hex(c.accent)), rgb_hex(c.fill)) << std::hex << c.accent;
        EXPECT_EQ(lit_outline(rgb_hex(c.accent)), rgb_hex(c.outline)) << std::hex << c.accent;
        EXPECT_EQ(lit_text(rgb_hex(c.accent)), rgb_hex(c.text)) << std::hex << c.accent;
    }
}

TEST(LitColours, MixLimitsToTheChannelRange) {
    // 128 + 127 × 2 = 382 clamps to 255; 128 − 128 × 2 = −128 clamps to 0.
    EXPECT_EQ(mix_rgb(rgb_hex(0x808080), rgb_hex(0xffffff), 2.0), rgb_hex(0xffffff));
    EXPECT_EQ(mix_rgb(rgb_hex(0x808080), rgb_hex(0x000000), 2.0), rgb_hex(0x000000));
    // t of 0 returns the base exactly.
    EXPECT_EQ(mix_rgb(rgb_hex(0x102030), rgb_hex(0xffffff), 0.0), rgb_hex(0x102030));
}

TEST(PickerLabelSize, FollowsTheHeightBetweenNineAndEleven) {
    // 16 × 0.56 = 8.96 is raised to 9.
    EXPECT_DOUBLE_EQ(picker_label_size(16.0), 9.0);
    // 24 × 0.56 = 13.44 is capped at 11.
    EXPECT_DOUBLE_EQ(picker_label_size(24.0), 11.0);
    EXPECT_DOUBLE_EQ(picker_label_size(18.0), 18.0 * 0.56);
}

}  // namespace
}  // namespace korvane::panels
