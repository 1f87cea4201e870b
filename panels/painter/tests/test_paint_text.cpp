/*
 * Tests the text, mark, colour and ring helpers on one fixture frame each. It covers placing a box
 * by anchor and alignment, letter-spaced captions, empty and elided text, stream-formatted values,
 * the wave mark's geometry and colours, painter opacity and clipping, and the window that
 * copy_ring_history returns.
 */
#include <gtest/gtest.h>

#include "panels/painter/paint_helpers.h"
#include "panels/painter/tests/frame_fixture.h"

namespace korvane::panels {
namespace {

using gui::Align;
using gui::FontFamily;
using gui::TextShape;

class PaintTextTest : public ::testing::Test, public testing::FrameFixture {};

TEST_F(PaintTextTest, AnchorAndAlignmentPlaceTheBox) {
  const FontId font{12, FontFamily::Proportional};
  std::vector<Rect> boxes;
  // End/End puts the anchor on the box's max corner, Start/Start on its min corner, and
  // Center/Center at its centre.
  const Align2 aligns[] = {{Align::End, Align::End}, {Align::Start, Align::Start}, {Align::Center, Align::Center}};
  frame([&](gui::Ui& ui) {
    for (Align2 a : aligns) boxes.push_back(paint_str(ui.painter(), {100, 50}, a, "Gain", font, gui::colors::white));
  });
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].max, (Vec2{100, 50}));
  EXPECT_EQ(boxes[1].min, (Vec2{100, 50}));
  EXPECT_FLOAT_EQ(boxes[2].center().x, 100);
  EXPECT_FLOAT_EQ(boxes[2].center().y, 50);
  EXPECT_EQ(boxes[0].size(), boxes[1].size());
  const auto texts = all<TextShape>();
  ASSERT_EQ(texts.size(), 3u);
  // Each text is drawn at its box's min corner.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(texts[i]->pos, boxes[i].min);
  EXPECT_EQ(texts[0]->galley->font, font);
}

TEST_F(PaintTextTest, CaptionsAreLetterSpaced) {
  Rect plain, caption, spaced;
  frame([&](gui::Ui& ui) {
    const Painter p = ui.painter();
    plain = paint_str(p, {0, 0}, Align2::left_top(), "CUTOFF", {9.5f, FontFamily::Proportional}, gui::colors::white);
    caption = paint_caption(p, {0, 20}, Align2::left_top(), "CUTOFF", Color32::hex(0x9aa0a9));
    spaced = paint_spaced_caption(p, {0, 40}, Align2::left_top(), "CUTOFF", Color32::hex(0x9aa0a9));
  });
  // Six letters, five gaps.
  EXPECT_NEAR(caption.width(), plain.width() + 5 * 0.9f, 1e-3);
  const auto texts = all<TextShape>();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_FLOAT_EQ(texts[1]->galley->font.size, 9.5f);
  EXPECT_FLOAT_EQ(texts[1]->galley->letter_spacing, 0.9f);
  EXPECT_EQ(texts[1]->color, Color32::hex(0x9aa0a9));
  EXPECT_FLOAT_EQ(texts[2]->galley->font.size, 8.8f);
  EXPECT_FLOAT_EQ(texts[2]->galley->letter_spacing, 1.5f);
  EXPECT_GT(spaced.width(), 0.0f);
}

TEST_F(PaintTextTest, EmptyTextHasABoxButNoShape) {
  Rect box;
  frame([&](gui::Ui& ui) {
    // Empty text still returns a box, with zero width; paint_elided_text returns before laying
    // anything out.
    box = paint_str(ui.painter(), {10, 10}, Align2::left_top(), "", {12, FontFamily::Proportional}, gui::colors::white);
    paint_elided_text(ui.painter(), Rect::from_min_size({0, 0}, {50, 20}), "", 11, gui::colors::white);
  });
  EXPECT_TRUE(out.shapes.empty());
  EXPECT_FLOAT_EQ(box.width(), 0.0f);
}

TEST_F(PaintTextTest, ElidedTextSitsLeftAndMiddleAndFitsItsRow) {
  // The rectangle is 70 wide and 30 high from y 10, so the rows centre at y 25.
  const Rect rect = Rect::from_min_max({20, 10}, {90, 40});
  frame([&](gui::Ui& ui) {
    paint_elided_text(ui.painter(), rect, "Vocoder carrier: sidechain input", 11, Color32::hex(0xd9dce1));
    paint_elided_text(ui.painter(), rect, "Saw", 11, Color32::hex(0xd9dce1));
  });
  const auto texts = all<TextShape>();
  ASSERT_EQ(texts.size(), 2u);
  // The long string is cut to fit within 70; "Saw" fits without cutting.
  EXPECT_TRUE(texts[0]->galley->elided);
  EXPECT_LE(texts[0]->galley->size.x, rect.width());
  EXPECT_FALSE(texts[1]->galley->elided);
  for (const TextShape* t : texts) {
    EXPECT_FLOAT_EQ(t->pos.x, 20);
    EXPECT_FLOAT_EQ(t->pos.y + t->galley->size.y / 2, 25);
  }
}

TEST_F(PaintTextTest, DisplayTextWritesNumbersAndTexts) {
  frame([&](gui::Ui& ui) {
    // An int is not convertible to string_view, so it is formatted through ostringstream; a
    // std::string takes the string_view path.
    paint_display_text(ui.painter(), {0, 0}, Align2::left_top(), 42, {12, FontFamily::Monospace}, gui::colors::white);
    paint_display_text(ui.painter(), {0, 0}, Align2::left_top(), std::string("x"), {12, FontFamily::Monospace},
                       gui::colors::white);
  });
  const auto texts = all<TextShape>();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0]->galley->text, "42");
  EXPECT_EQ(texts[1]->galley->text, "x");
}

TEST_F(PaintTextTest, WaveMarkIsADiscAndThreeFadingArcs) {
  const Color32 c = Color32::from_rgb(255, 122, 26);
  frame([&](gui::Ui& ui) { paint_wave_mark(ui.painter(), {50, 40}, c); });
  // One disc followed by three arcs.
  ASSERT_EQ(out.shapes.size(), 4u);
  const auto& disc = std::get<gui::CircleShape>(out.shapes[0].shape);
  EXPECT_EQ(disc.center, (Vec2{43, 40}));
  EXPECT_FLOAT_EQ(disc.radius, 2.0f);
  const auto arcs = all<gui::PathShape>();
  ASSERT_EQ(arcs.size(), 3u);
  const float radii[] = {5.5f, 10.0f, 14.5f};
  // 122 * 183 / 255 = 87.55 -> 88; 26 * 112 / 255 = 11.42 -> 11.
  const Color32 colours[] = {c, Color32{183, 88, 19, 183}, Color32{112, 54, 11, 112}};
  for (size_t i = 0; i < 3; ++i) {
    // 12 segments give 13 points; point 6 is the middle, at angle 0, straight right at the full
    // radius.
    EXPECT_EQ(arcs[i]->points.size(), 13u);
    EXPECT_FLOAT_EQ(arcs[i]->stroke.width, 1.4f);
    EXPECT_EQ(arcs[i]->stroke.color, colours[i]);
    // Opening to the right: symmetric about the centre line, from -0.85 to 0.85 radians.
    EXPECT_NEAR((arcs[i]->points[6] - Vec2{43, 40}).x, radii[i], 1e-4);
    // The first point is at -0.85 radians, above the centre line because y grows downwards.
    EXPECT_NEAR(arcs[i]->points[0].y - 40, -radii[i] * std::sin(0.85f), 1e-4);
  }
}

TEST_F(PaintTextTest, OpacityFadesAndZeroOpacityDrawsNothing) {
  frame([&](gui::Ui& ui) {
    Painter half = ui.painter();
    // At half opacity the fill comes out as (100, 50, 25, 128), as checked below.
    half.set_opacity(0.5f);
    paint_circle(half, {10, 10}, 4, Color32::from_rgb(200, 100, 50));
    Painter none = ui.painter();
    // At zero opacity neither the circle nor the caption is emitted, which leaves two shapes in
    // total.
    none.set_opacity(0.0f);
    paint_circle(none, {10, 10}, 4, gui::colors::white);
    paint_caption(none, {0, 0}, Align2::left_top(), "X", gui::colors::white);
    // The clip rectangle travels with the shape into the output.
    paint_rect(ui.painter().with_clip_rect(Rect::from_min_size({0, 0}, {5, 5})),
               {Rect::from_min_size({1, 1}, {8, 8}), 2, gui::colors::white, {}});
  });
  ASSERT_EQ(out.shapes.size(), 2u);
  EXPECT_EQ(std::get<gui::CircleShape>(out.shapes[0].shape).fill, (Color32{100, 50, 25, 128}));
  EXPECT_EQ(out.shapes[1].clip_rect, Rect::from_min_size({0, 0}, {5, 5}));
}

TEST(RingHistory, EndsAtTheLastMultipleOf32) {
  std::vector<float> ring(8192, 0.0f);
  // Slots 0..69 hold the values 1..70.
  for (int k = 0; k < 70; ++k) ring[static_cast<size_t>(k)] = static_cast<float>(k + 1);
  std::vector<float> out{99.0f};
  // Written 70 gives length 64 + 6 = 70, copies the values 1..70, then keeps the first 64.
  copy_ring_history(ring, 70, 2, out);
  ASSERT_EQ(out.size(), 64u);
  for (size_t i = 0; i < 64; ++i) EXPECT_EQ(out[i], static_cast<float>(i + 1));

  // Written 10 puts the last multiple of 32 at 0, so the window holds only zeros.
  copy_ring_history(ring, 10, 2, out);
  ASSERT_EQ(out.size(), 64u);
  for (float v : out) EXPECT_EQ(v, 0.0f);

  // A small ring that wrapped: values 136..199 are held, the window ends at 192.
  std::vector<float> small(64);
  // Writing 136..199 at k % 64 fills all 64 slots of the small ring.
  for (int k = 136; k < 200; ++k) small[static_cast<size_t>(k % 64)] = static_cast<float>(k);
  // 200 - 200 % 32 = 192, so one frame covers the values 160..191.
  copy_ring_history(small, 200, 1, out);
  ASSERT_EQ(out.size(), 32u);
  for (size_t i = 0; i < 32; ++i) EXPECT_EQ(out[i], static_cast<float>(160 + i));
}

TEST(Colours, TakenAtAlphaAndMixed) {
  // Each channel is multiplied by 204/255 and rounded; alpha becomes 204.
  EXPECT_EQ(color_at_alpha(Color32::hex(0x1a2233), 204), (Color32{21, 27, 41, 204}));
  EXPECT_EQ(color_at_alpha(Color32::hex(0xb9c4d8), 178), (Color32{129, 137, 151, 178}));
  // Each channel moves 30% of the way to the target, is rounded, and alpha is set to 255.
  EXPECT_EQ(mix_towards(Color32::hex(0x2a2e33), Color32::hex(0xe3a545), 0.3), Color32::hex(0x625238));
}

}  // namespace
}  // namespace korvane::panels
