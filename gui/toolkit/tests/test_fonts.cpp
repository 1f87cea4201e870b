/*
 * Checks text layout in Fonts against real DejaVu metrics: letter spacing, scaling with size,
 * monospace advances, row stacking, elision, hand-out of atlas changes, fonts with no usable
 * faces, and UTF-8 decoding. The fixture installs the definitions in SetUp, so every test lays out
 * text with loaded glyphs. lay() is a shorthand over Fonts::layout that fixes the color and leaves
 * width limits unset.
 */
#include <gtest/gtest.h>

#include "gui/toolkit/context.h"
#include "gui/toolkit/tests/font_fixture.h"

namespace korvane::gui {
namespace {

class FontsTest : public ::testing::Test {
 protected:
  void SetUp() override { fonts.set_definitions(testing::dejavu_fonts()); }
  std::shared_ptr<const Galley> lay(std::string_view text, float size = 12.0f, float spacing = 0.0f,
                                    FontFamily family = FontFamily::Proportional) {
    return fonts.layout({text, {size, family}, colors::white, spacing});
  }
  Fonts fonts;
};

TEST_F(FontsTest, LetterSpacingWidensByOneGapBetweenEachPairOfLetters) {
  const float plain = lay("TOLVA")->size.x;
  EXPECT_GT(plain, 10.0f);
  // Five letters, four gaps.
  EXPECT_NEAR(lay("TOLVA", 12.0f, 0.9f)->size.x, plain + 4 * 0.9f, 1e-3);
  EXPECT_NEAR(lay("TOLVA", 12.0f, 1.5f)->size.x, plain + 4 * 1.5f, 1e-3);
  // One letter has no gap to widen, so any spacing leaves its width unchanged.
  EXPECT_NEAR(lay("T", 12.0f, 5.0f)->size.x, lay("T")->size.x, 1e-4);
}

TEST_F(FontsTest, WidthsScaleWithSizeAndMonospaceIsEven) {
  const float w12 = lay("Hello")->size.x;
  const float w24 = lay("Hello", 24.0f)->size.x;
  // Doubling the size from 12 to 24 should double the width, give or take 0.05 on the ratio.
  EXPECT_NEAR(w24 / w12, 2.0f, 0.05f);
  const float narrow = lay("iiii", 11.0f, 0.0f, FontFamily::Monospace)->size.x;
  const float wide = lay("WWWW", 11.0f, 0.0f, FontFamily::Monospace)->size.x;
  // In the monospace family narrow and wide letters advance equally, while the proportional line
  // below must differ.
  EXPECT_FLOAT_EQ(narrow, wide);
  EXPECT_LT(lay("iiii")->size.x, lay("WWWW")->size.x);
}

TEST_F(FontsTest, RowsStackAtTheRowHeight) {
  const auto one = lay("abc");
  const auto two = lay("abc\ndefgh");
  EXPECT_EQ(two->rows, 2u);
  // Each row adds one row height, and the width is that of the widest row, here "defgh".
  EXPECT_FLOAT_EQ(two->size.y, 2 * one->size.y);
  EXPECT_GT(two->size.x, one->size.x);
  // Row height depends only on size and family: for DejaVu Sans at 12 it is about 12 × 1.164 ≈
  // 13.97, checked to within 0.6.
  EXPECT_FLOAT_EQ(one->size.y, fonts.row_height({12.0f, FontFamily::Proportional}));
  // DejaVu Sans: ascender 0.928 em, descender 0.236 em.
  EXPECT_NEAR(one->size.y, 12.0f * 1.164f, 0.6f);
}

TEST_F(FontsTest, ElisionCutsToTheWidthAndEndsWithAnEllipsis) {
  const std::string text = "A rather long name for a preset";
  const float full = lay(text)->size.x;
  const float dots = lay("\xE2\x80\xA6")->size.x;
  struct Case {
    float max_width;
    bool elided;
  };
  // The three limits are one point wider than the text (no cut), a deep cut at 60 points, and half
  // a point short, where the cut must still happen.
  for (const Case c : {Case{full + 1.0f, false}, Case{60.0f, true}, Case{full - 0.5f, true}}) {
    auto g = fonts.layout({text, {12.0f, FontFamily::Proportional}, colors::white, 0.0f, c.max_width, true});
    EXPECT_EQ(g->elided, c.elided) << c.max_width;
    EXPECT_LE(g->size.x, c.max_width + 1e-3) << c.max_width;
    if (c.elided) {
      // The cut keeps as much as fits: one more letter (at most a "W" wide) would not.
      EXPECT_GT(g->size.x + lay("W")->size.x, c.max_width);
      EXPECT_GT(g->size.x, dots);
    }
  }
  // With elision on, a text of several rows keeps only its first row plus the dots, even though
  // 500 points would fit both rows.
  auto two_rows = fonts.layout({"first\nsecond", {12.0f, FontFamily::Proportional}, colors::white, 0.0f, 500.0f, true});
  EXPECT_EQ(two_rows->rows, 1u);
  EXPECT_TRUE(two_rows->elided);
  EXPECT_NEAR(two_rows->size.x, lay("first")->size.x + dots, 0.01f);
}

// take_atlas_delta drains pending changes. The first call yields the whole image with no position,
// and later calls yield a positioned patch only after a new glyph has been rasterised. A glyph
// that is already cached adds nothing.
TEST_F(FontsTest, AtlasChangesAreHandedOutOnce) {
  auto first = fonts.take_atlas_delta();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->pos.has_value());
  EXPECT_EQ(first->image.width, fonts.atlas_width());
  // The white block for untextured shapes.
  EXPECT_EQ(first->image.at(1, 1), colors::white);
  EXPECT_FALSE(fonts.take_atlas_delta().has_value());
  lay("Q");
  auto patch = fonts.take_atlas_delta();
  ASSERT_TRUE(patch.has_value());
  EXPECT_TRUE(patch->pos.has_value());
  lay("Q");
  EXPECT_FALSE(fonts.take_atlas_delta().has_value());
}

// With no definitions, a layout still has the font's height and no glyphs. A 10-byte buffer that
// cannot be parsed as a font leaves the family with no loaded faces.
TEST(FontsWithoutFaces, EmptyFamiliesGiveEmptyBoxesOfTheFontHeight) {
  Fonts fonts;
  auto g = fonts.layout({"abc", {10.0f, FontFamily::Proportional}, colors::white});
  EXPECT_TRUE(g->glyphs.empty());
  EXPECT_FLOAT_EQ(g->size.x, 0.0f);
  EXPECT_FLOAT_EQ(g->size.y, 10.0f);
  FontDefinitions bad;
  bad.font_data["ui"] = FontData{std::make_shared<const std::vector<uint8_t>>(10, uint8_t{7}), 0};
  bad.families[FontFamily::Proportional] = {"ui"};
  fonts.set_definitions(bad);
  EXPECT_TRUE(fonts.loaded_family(FontFamily::Proportional).empty());
}

TEST(Utf8, BadBytesBecomeReplacementCharacters) {
  // After "a" and one valid two-byte letter, the three remaining bytes must each come back as a
  // replacement character, and the position must end exactly at the string's end.
  const std::string s = "a\xC3\xA9\xFF\xE2\x80";
  size_t pos = 0;
  EXPECT_EQ(next_code_point(s, pos), U'a');
  EXPECT_EQ(next_code_point(s, pos), U'\u00e9');
  EXPECT_EQ(next_code_point(s, pos), U'\uFFFD');
  EXPECT_EQ(next_code_point(s, pos), U'\uFFFD');
  EXPECT_EQ(next_code_point(s, pos), U'\uFFFD');
  EXPECT_EQ(pos, s.size());
}

}  // namespace
}  // namespace korvane::gui
