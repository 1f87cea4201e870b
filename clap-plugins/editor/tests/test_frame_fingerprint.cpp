/*
 * Checks that frame_fingerprint works as a change detector for a frame. Two frames built
 * separately from the same data must hash alike, and each listed edit to the primitives or to the
 * screen descriptor must change the hash. two_quads builds the base frame fresh for every use, so
 * each edit starts from the same untouched pair of quads, and kScreen is the matching screen.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "clap-plugins/editor/frame_fingerprint.h"

namespace korvane::editor {
namespace {

using Primitives = std::vector<gui::ClippedPrimitive>;

// Two textured quads, the second clipped.
Primitives two_quads() {
  // The loop makes two primitives; q picks the clip width (960 or 400), the texture id (0 or 1)
  // and the x offset (10 or 110), so the two quads differ in each field an edit touches.
  Primitives out(2);
  for (int q = 0; q < 2; ++q) {
    gui::ClippedPrimitive& p = out[static_cast<size_t>(q)];
    p.clip_rect = gui::Rect::from_min_max({0, 0}, {q == 0 ? 960.0f : 400.0f, 562});
    p.mesh.texture = gui::TextureId{static_cast<uint64_t>(q)};
    const float x = 10.0f + 100.0f * static_cast<float>(q);
    // Corners run from top-left round the square; each becomes a vertex at x+50*cx, 20+30*cy with
    // uv equal to the corner, so quad 1 spans x 110 to 160 and y 20 to 50.
    for (const gui::Vec2 corner : {gui::Vec2{0, 0}, gui::Vec2{1, 0}, gui::Vec2{1, 1}, gui::Vec2{0, 1}})
      p.mesh.vertices.push_back({{x + 50 * corner.x, 20 + 30 * corner.y}, corner, gui::Color32::hex(0x336699)});
    // Two triangles that share the 0-2 diagonal cover the quad.
    p.mesh.indices = {0, 1, 2, 0, 2, 3};
  }
  return out;
}

constexpr gpu::ScreenDescriptor kScreen{960, 562, 1.0f};

TEST(FrameFingerprint, EqualFramesBuiltApartHashAlike) {
  // An empty primitive list must hash the same on each call too.
  EXPECT_EQ(frame_fingerprint(two_quads(), kScreen), frame_fingerprint(two_quads(), kScreen));
  EXPECT_EQ(frame_fingerprint({}, kScreen), frame_fingerprint({}, kScreen));
}

TEST(FrameFingerprint, AnyChangeOfWhatWouldBeDrawnChangesIt) {
  // Each edit carries a label that is streamed into the failure message, so a failure names the
  // change that went unnoticed.
  struct Edit {
    const char* what;
    std::function<void(Primitives&, gpu::ScreenDescriptor&)> apply;
  };
  const float one_step = std::nextafter(60.0f, 100.0f);
  const Edit edits[] = {
      {"a vertex moved by the smallest step", [&](Primitives& p, auto&) { p[1].mesh.vertices[1].pos.x = one_step; }},
      {"a texture coordinate", [](Primitives& p, auto&) { p[0].mesh.vertices[2].uv.y = 0.5f; }},
      {"one colour channel", [](Primitives& p, auto&) { p[1].mesh.vertices[3].color.a = 254; }},
      {"an index", [](Primitives& p, auto&) { p[0].mesh.indices[5] = 1; }},
      {"the texture", [](Primitives& p, auto&) { p[1].mesh.texture = gui::TextureId{7}; }},
      {"a clip edge", [](Primitives& p, auto&) { p[1].clip_rect.max.x = 401; }},
      {"the draw order", [](Primitives& p, auto&) { std::swap(p[0], p[1]); }},
      {"a primitive dropped", [](Primitives& p, auto&) { p.pop_back(); }},
      {"an empty primitive added", [](Primitives& p, auto&) { p.emplace_back(); }},
      // The same bytes, cut between the meshes elsewhere.
      {"a vertex moved to the other mesh", [](Primitives& p, auto&) {
         // Moving the first mesh's last vertex to the front of the second keeps the run of vertex
         // bytes in order, so this passes only if the fingerprint also accounts for where one mesh
         // ends.
         p[1].mesh.vertices.insert(p[1].mesh.vertices.begin(), p[0].mesh.vertices.back());
         p[0].mesh.vertices.pop_back();
       }},
      {"the pixel width", [](auto&, gpu::ScreenDescriptor& s) { s.width_px = 961; }},
      {"the pixel height", [](auto&, gpu::ScreenDescriptor& s) { s.height_px = 563; }},
      {"the scale", [](auto&, gpu::ScreenDescriptor& s) { s.pixels_per_point = 1.25f; }},
  };
  // Every edit starts from a freshly built frame and its own copy of kScreen, so edits never pile
  // up and each is compared against the same base.
  const uint64_t base = frame_fingerprint(two_quads(), kScreen);
  for (const Edit& e : edits) {
    Primitives p = two_quads();
    gpu::ScreenDescriptor screen = kScreen;
    e.apply(p, screen);
    EXPECT_NE(frame_fingerprint(p, screen), base) << e.what;
  }
}

}  // namespace
}  // namespace korvane::editor
