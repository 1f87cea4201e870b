/*
 * Checks parse_hex_colour against a table of texts: exact colours, premultiplied alpha, an
 * unreadable alpha pair read as opaque, and the fallback for malformed or absent text. It then
 * checks premultiply over every pair of bytes for rounding to nearest.
 */
#include "panels/community/colour.h"

#include <gtest/gtest.h>

namespace korvane::panels {
namespace {

TEST(PanelColour, HexTextsReadPremultiplied) {
  // No expected colour equals this fallback, so returning it wrongly shows up.
  const gui::Color32 fallback{1, 2, 3, 4};
  struct Case {
    std::optional<std::string> text;
    gui::Color32 colour;
  };
  const Case cases[] = {
      {"#ff7a1a", {255, 122, 26, 255}},
      {"#FF7A1A", {255, 122, 26, 255}},
      {"#ff7a1aff", {255, 122, 26, 255}},
      // 122·128 / 255 = 61.2, 26·128 / 255 = 13.05
      {"#ff7a1a80", {128, 61, 13, 128}},
      // 255·1 / 255 = 1, 128·1 / 255 rounds to 1, 127·1 / 255 rounds to 0
      {"#ff807f01", {1, 1, 0, 1}},
      {"#ff7a1a00", {0, 0, 0, 0}},
      {"#ff7a1azz", {255, 122, 26, 255}},
      {"#ff7a1a\xC3\xA9", {255, 122, 26, 255}},  // alpha pair is one two-byte character
      {"#ff7a1", fallback},
      {"ff7a1a", fallback},
      {"#gg0000", fallback},
      {"#ff7a1a8", fallback},
      {"#ff7a1a800", fallback},
      {"#ff\xC3\xA9" "1a", fallback},
      {"", fallback},
      {"#", fallback},
      {std::nullopt, fallback},
  };
  for (const Case& c : cases) {
    // Names the failing text, or "(none)" for the absent case.
    SCOPED_TRACE(c.text.value_or("(none)"));
    EXPECT_EQ(parse_hex_colour(c.text, fallback), c.colour);
  }
}

TEST(PanelColour, PremultiplyRoundsToNearestForEveryByte) {
  for (int c = 0; c < 256; ++c) {
    for (int a = 0; a < 256; ++a) {
      const int exact_twice = 2 * c * a;  // compare 2·c·a against (2q ± 1)·255
      const int q = premultiply(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(a));
      // Rounding to nearest means |c·a/255 − q| ≤ 1/2; doubling and multiplying by 255 keeps it
      // integral. For c = 122, a = 128: 31232 − 2·61·255 = 122, within 255.
      ASSERT_LE(std::abs(exact_twice - 2 * q * 255), 255) << c << " " << a;
    }
  }
}

}  // namespace
}  // namespace korvane::panels
