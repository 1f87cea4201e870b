/*
 * Tests paint_knob's shape list: two track paths, then either the value arc or the zero-point
 * tick, then the body circles and the pointer, in that order. The helpers measure each point's
 * angle and distance from the fixed centre, so geometry checks read as radii and angles.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "panels/painter/paint_helpers.h"
#include "panels/painter/tests/frame_fixture.h"

namespace korvane::panels {
namespace {

using gui::LineSegmentShape;
using gui::PathShape;

constexpr Color32 kAccent = Color32::hex(0xe3a545);
constexpr Vec2 kCentre{100, 80};

class KnobTest : public ::testing::Test, public testing::FrameFixture {
 protected:
  void knob(float d, double n, double z, Color32 c = kAccent, bool hot = false) {
    frame([&](gui::Ui& ui) { paint_knob(ui.painter(), kCentre, d, n, z, c, hot); });
  }
  // atan2 returns -π..π, so angles beyond π come back negative; the 202.5 degree check subtracts
  // 2π for this.
  static float angle(Vec2 p) { return std::atan2(p.y - kCentre.y, p.x - kCentre.x); }
  static float radius(Vec2 p) { return (p - kCentre).length(); }
};

TEST_F(KnobTest, TrackWidthAndRadiusFollowTheDiameter) {
  struct Case {
    float d, width, radius;
  };
  // 0.075 * 72 = 5.4 is held at 3.5; 0.075 * 20 = 1.5 is raised to 2.
  for (const Case c : {Case{72, 3.5f, 33.75f}, Case{20, 2.0f, 8.5f}, Case{40, 3.0f, 18.0f}}) {
    // A value of 0.5 from zero gives an arc, so at least the two track paths are present.
    knob(c.d, 0.5, 0.0);
    const auto paths = all<PathShape>();
    ASSERT_GE(paths.size(), 2u);
    const PathShape& outer = *paths[0];
    EXPECT_FALSE(outer.closed);
    // 53 segments give 54 points.
    EXPECT_EQ(outer.points.size(), 54u);
    EXPECT_FLOAT_EQ(outer.stroke.width, c.width);
    EXPECT_EQ(outer.stroke.color, Color32::hex(0x0b0c0e));
    EXPECT_NEAR(radius(outer.points.front()), c.radius, 1e-3);
    // The sweep runs from the lower left over the top to the lower right.
    EXPECT_NEAR(outer.points.front().x, kCentre.x - c.radius * std::sqrt(0.5f), 1e-3);
    EXPECT_NEAR(outer.points.front().y, kCentre.y + c.radius * std::sqrt(0.5f), 1e-3);
    EXPECT_NEAR(outer.points.back().x, kCentre.x + c.radius * std::sqrt(0.5f), 1e-3);
    // 53 segments: the top falls between points 26 and 27, a quarter segment's sag below the circle's top.
    EXPECT_NEAR(outer.points[26].y, outer.points[27].y, 1e-4);
    // Half a segment is 4.712389 / 53 / 2 ≈ 0.0445 radians, so the points sit at r·cos(0.0445),
    // about 33.717 for r = 33.75.
    EXPECT_NEAR(outer.points[26].y, kCentre.y - c.radius * std::cos(4.712389f / 53 / 2), 1e-3);
    // The lighter track stroke is one unit narrower.
    EXPECT_FLOAT_EQ(paths[1]->stroke.width, c.width - 1.0f);
    EXPECT_EQ(paths[1]->stroke.color, Color32::hex(0x2b2f35));
  }
}

TEST_F(KnobTest, ValueArcRunsFromTheZeroPoint) {
  // A full value from zero draws the whole arc at width 3.5 - 1 = 2.5.
  knob(72, 1.0, 0.0);
  auto paths = all<PathShape>();
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[2]->points.size(), 54u);  // ceil(4.712389 / 0.09) = 53 segments
  EXPECT_EQ(paths[2]->stroke, (gui::Stroke{2.5f, kAccent}));
  EXPECT_TRUE(all<LineSegmentShape>().size() == 1u);  // only the pointer: no tick

  // A value below the zero point fills backwards across 0.25 of the sweep: 0.25 × 4.712 ≈ 1.178
  // radians.
  knob(72, 0.25, 0.5);
  paths = all<PathShape>();
  ASSERT_EQ(paths.size(), 3u);
  const PathShape& arc = *paths[2];
  EXPECT_EQ(arc.points.size(), 15u);  // ceil(1.178 / 0.09) = 14 segments
  // 202.5 degrees (left, a little above the centre line) to 270 degrees (straight up).
  EXPECT_NEAR(angle(arc.points.front()), 202.5f * 3.14159265f / 180.0f - 2 * 3.14159265f, 1e-3);
  EXPECT_NEAR(arc.points.back().x, kCentre.x, 1e-3);
  // The zero point of 0.5 lands at 270 degrees, straight up at the full radius.
  EXPECT_NEAR(arc.points.back().y, kCentre.y - 33.75f, 1e-3);
}

TEST_F(KnobTest, TinyOrNoDifferenceDrawsATickAtTheZeroPoint) {
  // A value of 0 spans nothing, and 0.003 spans about 0.0141 radians, under the 0.015 threshold.
  for (double n : {0.0, 0.003}) {
    knob(72, n, 0.0);
    EXPECT_EQ(all<PathShape>().size(), 2u) << n;
    const auto lines = all<LineSegmentShape>();
    ASSERT_EQ(lines.size(), 2u) << n;  // the tick, then the pointer
    const LineSegmentShape& tick = *lines[0];
    EXPECT_FLOAT_EQ(tick.stroke.width, 1.5f);
    // 227 + (42 - 227) * 0.3 = 171.5 -> 172, 165 - 35.7 = 129.3 -> 129, 69 - 5.4 = 63.6 -> 64.
    EXPECT_EQ(tick.stroke.color, Color32::from_rgb(172, 129, 64));
    // The tick crosses the track at r ± w/2, that is 33.75 ± 1.75.
    EXPECT_NEAR(radius(tick.points[0]), 33.75f - 1.75f, 1e-3);
    EXPECT_NEAR(radius(tick.points[1]), 33.75f + 1.75f, 1e-3);
    // A zero point of 0 points to the lower left, so the x offset is negative.
    EXPECT_NEAR(tick.points[0].x - kCentre.x, -(33.75f - 1.75f) * std::sqrt(0.5f), 1e-3);
  }
}

TEST_F(KnobTest, BodyAndPointerInOrderWithHotColours) {
  for (bool hot : {false, true}) {
    knob(72, 1.0, 0.0, kAccent, hot);
    const auto& shapes = out.shapes;
    // Eight shapes: two track paths, the value arc, the shadow, the body, the rim, the cap and the
    // pointer.
    ASSERT_EQ(shapes.size(), 8u);
    // 227 + 28 * 0.18 = 232.04, 165 + 90 * 0.18 = 181.2, 69 + 186 * 0.18 = 102.48.
    EXPECT_EQ(std::get<PathShape>(shapes[2].shape).stroke.color, hot ? Color32::from_rgb(232, 181, 102) : kAccent);
    const float b = 33.75f - 1.75f - 2.5f;
    const auto& shadow = std::get<gui::CircleShape>(shapes[3].shape);
    EXPECT_EQ(shadow.center, (Vec2{100, 81}));
    EXPECT_FLOAT_EQ(shadow.radius, b + 0.5f);
    EXPECT_EQ(shadow.fill, Color32::black_alpha(120));
    const auto& body = std::get<gui::CircleShape>(shapes[4].shape);
    EXPECT_FLOAT_EQ(body.radius, b);
    EXPECT_EQ(body.fill, hot ? Color32::hex(0x41464e) : Color32::hex(0x34383f));
    const auto& rim = std::get<gui::CircleShape>(shapes[5].shape);
    EXPECT_FLOAT_EQ(rim.radius, b - 0.5f);
    EXPECT_EQ(rim.stroke, (gui::Stroke{1.0f, Color32::hex(0x4a4f58)}));
    EXPECT_TRUE(rim.fill.is_transparent());
    const auto& cap = std::get<gui::CircleShape>(shapes[6].shape);
    EXPECT_FLOAT_EQ(cap.radius, b - 3.0f);
    EXPECT_EQ(cap.fill, hot ? Color32::hex(0x30343a) : Color32::hex(0x272a2f));
    const auto& pointer = std::get<LineSegmentShape>(shapes[7].shape);
    // n = 1 points to the lower right; width clamp(3.6, 1.5, 2.2).
    EXPECT_NEAR(radius(pointer.points[0]), 0.34f * b, 1e-3);
    EXPECT_NEAR(radius(pointer.points[1]), b - 1.5f, 1e-3);
    // n = 1 points to the lower right, so the x offset is positive.
    EXPECT_NEAR(pointer.points[1].x - kCentre.x, (b - 1.5f) * std::sqrt(0.5f), 1e-3);
    EXPECT_EQ(pointer.stroke, (gui::Stroke{2.2f, hot ? gui::colors::white : Color32::hex(0xd9dce1)}));
  }
}

TEST_F(KnobTest, TransparentColourAndNotANumber) {
  // A transparent colour still emits the arc path, at width 0.
  knob(72, 1.0, 0.0, gui::colors::transparent);
  ASSERT_EQ(all<PathShape>().size(), 3u);
  EXPECT_FLOAT_EQ(all<PathShape>()[2]->stroke.width, 0.0f);

  // A NaN value with zero point 0.5 draws no arc; the tick and the pointer both sit at the zero
  // point, and every coordinate stays finite.
  knob(72, std::nan(""), 0.5);
  EXPECT_EQ(all<PathShape>().size(), 2u);
  const auto lines = all<LineSegmentShape>();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto* l : lines)
    for (Vec2 p : l->points) EXPECT_TRUE(p.is_finite());
  // The tick sits at the zero point, straight up.
  EXPECT_NEAR(lines[0]->points[0].x, kCentre.x, 1e-3);
}

}  // namespace
}  // namespace korvane::panels
