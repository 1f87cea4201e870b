/*
 * Tests for tessellate: they measure the output meshes by alpha-weighted triangle area and compare
 * that against the ideal geometry. They also check where the feather vertices sit, which shapes
 * merge into one mesh by clip and texture, which shapes are dropped, and that quad corners and UVs
 * pass through unchanged. Each shape is placed on the middle layer with the full 400×300 screen as
 * its clip, unless a clip is given.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "gui/toolkit/tessellator.h"

namespace korvane::gui {
namespace {

// The atlas size sets the UVs of untextured shapes: 1.5 / 1024 across and 1.5 / 256 down.
constexpr AtlasInfo kAtlas{1024, 256};
const Rect kScreen = Rect::from_min_size({0, 0}, {400, 300});

ClippedShape clipped(Shape s, Rect clip = kScreen) { return {clip, Layer::Middle, std::move(s)}; }

// Area covered by the mesh's triangles, each weighted by the mean alpha of its corners; with
// feathering this is the coverage an ideal antialiased rasteriser would give.
double coverage(const Mesh& m) {
  double total = 0;
  // The i + 2 bound skips any incomplete trailing triangle.
  for (size_t i = 0; i + 2 < m.indices.size(); i += 3) {
    const Vertex& a = m.vertices[m.indices[i]];
    const Vertex& b = m.vertices[m.indices[i + 1]];
    const Vertex& c = m.vertices[m.indices[i + 2]];
    // Half the absolute cross product of two edges gives the triangle's area.
    const double area = std::abs((b.pos.x - a.pos.x) * (c.pos.y - a.pos.y) - (c.pos.x - a.pos.x) * (b.pos.y - a.pos.y)) / 2;
    // Alpha runs 0–255, so a triangle with opaque corners counts at full area, and a feather
    // triangle with two transparent corners counts one third.
    total += area * (a.color.a + b.color.a + c.color.a) / (3.0 * 255.0);
  }
  return total;
}

double coverage_of(Shape s, float ppp = 1.0f, TessellationOptions o = {}) {
  const auto prims = tessellate({clipped(std::move(s))}, ppp, kAtlas, o);
  double total = 0;
  for (const auto& p : prims) total += coverage(p.mesh);
  return total;
}

TEST(Tessellator, FilledAreasMatchGeometry) {
  const double pi = std::numbers::pi;
  struct Case {
    const char* what;
    Shape shape;
    double area;
    double tolerance;
  };
  const Color32 red = Color32::from_rgb(255, 0, 0);
  const Case cases[] = {
      {"rect", RectShape{Rect::from_min_size({10, 10}, {40, 20}), 0, red, {}}, 800, 0.5},
      // A rounded corner takes (4 - pi) r^2 out of the rectangle.
      {"rounded rect", RectShape{Rect::from_min_size({10, 10}, {40, 20}), 5, red, {}}, 800 - (4 - pi) * 25, 1.5},
      {"circle", CircleShape{{100, 100}, 20, red, {}}, pi * 400, 4.0},
      {"triangle", PathShape{{{0, 0}, {30, 0}, {0, 40}}, true, red, {}}, 600, 0.5},
      {"line", LineSegmentShape{{Vec2{0, 50}, Vec2{100, 50}}, {4, red}}, 400, 0.5},
      {"thin line", LineSegmentShape{{Vec2{0, 50}, Vec2{100, 50}}, {0.5f, red}}, 50, 0.5},
      {"rect outline", RectShape{Rect::from_min_size({10, 10}, {40, 20}), 0, {}, {2, red}, StrokeKind::Inside},
       800 - 36 * 16, 1.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(coverage_of(c.shape), c.area, c.tolerance) << c.what;
}

TEST(Tessellator, FeatherIsOnePixelAroundTheEdge) {
  const Shape rect = RectShape{Rect::from_min_size({10, 10}, {40, 20}), 0, colors::white, {}};
  for (float ppp : {1.0f, 2.0f}) {
    const auto prims = tessellate({clipped(rect)}, ppp, kAtlas);
    ASSERT_EQ(prims.size(), 1u);
    Rect bounds = Rect::nothing();
    for (const Vertex& v : prims[0].mesh.vertices) {
      bounds = bounds.union_with({v.pos, v.pos});
      // Feather vertices are either fully the fill color or fully transparent, with no values in
      // between.
      EXPECT_TRUE(v.color == colors::white || v.color == colors::transparent);
    }
    // Half a pixel out on every side, in points.
    EXPECT_NEAR(bounds.min.x, 10 - 0.5f / ppp, 1e-4) << ppp;
    EXPECT_NEAR(bounds.max.y, 30 + 0.5f / ppp, 1e-4) << ppp;
  }
  TessellationOptions sharp;
  sharp.feathering = false;
  const auto prims = tessellate({clipped(rect)}, 1.0f, kAtlas, sharp);
  ASSERT_EQ(prims.size(), 1u);
  // Without feathering, the rectangle is two triangles sharing four corners.
  EXPECT_EQ(prims[0].mesh.vertices.size(), 4u);
  EXPECT_EQ(prims[0].mesh.indices.size(), 6u);
}

TEST(Tessellator, SharedClipAndTextureMergeIntoOneMesh) {
  const Rect left = Rect::from_min_size({0, 0}, {200, 300});
  const Shape dot = CircleShape{{50, 50}, 5, colors::white, {}};
  const Shape img = QuadShape{TextureId{7},
                              {Vec2{0, 0}, Vec2{10, 0}, Vec2{10, 10}, Vec2{0, 10}},
                              {Vec2{0, 0}, Vec2{1, 0}, Vec2{1, 1}, Vec2{0, 1}},
                              colors::white};
  const auto prims = tessellate(
      {clipped(dot, left), clipped(dot, left), clipped(img, left), clipped(dot, left), clipped(dot, kScreen)}, 1.0f,
      kAtlas);
  // Five shapes give four primitives. The first two dots merge; the quad starts a new mesh for its
  // texture; the dot after it starts another even though the clip is the same, because only
  // consecutive shapes merge; the last dot differs in clip.
  ASSERT_EQ(prims.size(), 4u);
  EXPECT_EQ(prims[0].mesh.texture, kFontTexture);
  EXPECT_EQ(prims[0].clip_rect, left);
  EXPECT_EQ(prims[1].mesh.texture, TextureId{7});
  // The quad keeps its corner order and UVs, so corner 2 still has uv (1, 1).
  EXPECT_EQ(prims[1].mesh.vertices[2].uv, (Vec2{1, 1}));
  EXPECT_EQ(prims[2].clip_rect, left);
  EXPECT_EQ(prims[3].clip_rect, kScreen);
  // Untextured shapes sample the atlas's white block.
  EXPECT_FLOAT_EQ(prims[0].mesh.vertices[0].uv.x, 1.5f / 1024.0f);
  EXPECT_FLOAT_EQ(prims[0].mesh.vertices[0].uv.y, 1.5f / 256.0f);
}

TEST(Tessellator, CulledEmptyAndDegenerateShapesMakeNothing) {
  const float nan = std::nanf("");
  // The shapes are: a circle outside the clip, a rect under an empty clip, a rect of zero width, a
  // line of zero stroke width, a path containing NaN, a circle with a transparent fill, and a path
  // of a single point.
  const std::vector<ClippedShape> shapes = {
      clipped(CircleShape{{500, 500}, 5, colors::white, {}}),                        // outside the clip
      clipped(RectShape{Rect::from_min_size({1, 1}, {5, 5}), 0, colors::white, {}}, Rect::nothing()),
      clipped(RectShape{Rect::from_min_size({1, 1}, {0, 5}), 0, colors::white, {}}),  // no width
      clipped(LineSegmentShape{{Vec2{0, 0}, Vec2{10, 10}}, {0, colors::white}}),       // no stroke width
      clipped(PathShape{{{0, 0}, {nan, 3}, {4, 4}}, true, colors::white, {1, colors::white}}),
      clipped(CircleShape{{50, 50}, 5, colors::transparent, {}}),
      clipped(PathShape{{{3, 3}}, false, {}, {2, colors::white}}),
  };
  EXPECT_TRUE(tessellate(shapes, 1.0f, kAtlas).empty());
}

TEST(Tessellator, RotatedQuadKeepsItsCorners) {
  const Shape q = QuadShape{TextureId{3},
                            {Vec2{5, 0}, Vec2{10, 5}, Vec2{5, 10}, Vec2{0, 5}},
                            {Vec2{0, 0}, Vec2{1, 0}, Vec2{1, 1}, Vec2{0, 1}},
                            Color32::white_alpha(128)};
  const auto prims = tessellate({clipped(q)}, 1.0f, kAtlas);
  ASSERT_EQ(prims.size(), 1u);
  // The diamond's diagonals are 10 each, so its area is 50, and at alpha 128/255 the coverage is ≈
  // 25.1. Together with the exact corner check below, this shows the quad's corners are not moved.
  EXPECT_NEAR(coverage(prims[0].mesh), 50 * 128 / 255.0, 1e-3);
  EXPECT_EQ(prims[0].mesh.vertices[1].pos, (Vec2{10, 5}));
  EXPECT_EQ(prims[0].mesh.vertices[0].color, Color32::white_alpha(128));
}

}  // namespace
}  // namespace korvane::gui
