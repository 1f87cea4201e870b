/*
 * Turns the display list of clipped shapes into triangle meshes. tessellate sanitises the scale
 * and atlas size and feeds every shape, in order, to a Builder. The Builder visits the shape's
 * type, builds an outline in the shared path_ buffer, and then fills it as a fan or strokes it as
 * a band along miter normals. Consecutive shapes with the same clip and texture share one mesh, so
 * drawing order is kept. With feathering on, edges fade to transparent over a ramp given in pixels
 * and converted to points.
 */
#include "gui/toolkit/tessellator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "gui/toolkit/fonts.h"

namespace korvane::gui {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

class Builder {
 public:
  // feather_ is in points: a 1-pixel feather at 2 pixels per point is 0.5. Untextured vertices use
  // white_uv_, the atlas point Fonts::kWhiteUv scaled to 0..1.
  Builder(float ppp, AtlasInfo atlas, const TessellationOptions& options)
      : ppp_(ppp),
        feather_(options.feathering ? options.feathering_size_px / ppp : 0.0f),
        atlas_(atlas),
        white_uv_{Fonts::kWhiteUv / static_cast<float>(atlas.width), Fonts::kWhiteUv / static_cast<float>(atlas.height)} {}

  std::vector<ClippedPrimitive> out;

  void shape(const ClippedShape& cs) {
    // Shapes with a non-positive clip are dropped before any path is built.
    if (!cs.clip_rect.is_positive()) return;
    clip_ = cs.clip_rect;
    std::visit([this](const auto& s) { add(s); }, cs.shape);
  }

 private:
  float ppp_;
  float feather_;
  AtlasInfo atlas_;
  Vec2 white_uv_;
  Rect clip_;
  std::vector<Vec2> path_;
  std::vector<Vec2> normals_;

  Mesh& mesh_for(TextureId texture) {
    // Only the last primitive is checked, so returning to an earlier clip or texture still starts
    // a new one.
    if (out.empty() || !(out.back().clip_rect == clip_) || !(out.back().mesh.texture == texture)) {
      out.push_back({clip_, Mesh{}});
      out.back().mesh.texture = texture;
    }
    return out.back().mesh;
  }

  uint32_t vertex(Mesh& m, Vec2 p, Color32 c) {
    m.vertices.push_back({p, white_uv_, c});
    return static_cast<uint32_t>(m.vertices.size() - 1);
  }

  static void tri(Mesh& m, uint32_t a, uint32_t b, uint32_t c) {
    m.indices.push_back(a);
    m.indices.push_back(b);
    m.indices.push_back(c);
  }

  int circle_segments(float r) const {
    // Roughly 1.6 segments per pixel of radius, kept within 8..256; radius 10 at scale 1 gives 16.
    return std::clamp(static_cast<int>(std::ceil(r * ppp_ * 1.6f)), 8, 256);
  }

  void add_arc(Vec2 c, float r, float a0, float a1) {
    if (r <= 0.0f) {
      path_.push_back(c);
      return;
    }
    // The segment count grows with the square root of the radius in pixels: radius 4 at scale 1
    // gives ceil(2 * 2.5) = 5 segments, or 6 points. A zero radius adds the corner point once.
    const int n = std::clamp(static_cast<int>(std::ceil(std::sqrt(r * ppp_) * 2.5f)), 2, 32);
    for (int i = 0; i <= n; ++i) {
      const float a = a0 + (a1 - a0) * static_cast<float>(i) / static_cast<float>(n);
      path_.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
    }
  }

  void rect_path(const Rect& r, CornerRadius cr) {
    path_.clear();
    // Radii are capped at half the shorter side so arcs never cross; a 10 by 4 rect allows at most
    // 2.
    const float lim = std::max(std::min(r.width(), r.height()) * 0.5f, 0.0f);
    auto cl = [lim](float v) { return std::clamp(v, 0.0f, lim); };
    const float nw = cl(cr.nw), ne = cl(cr.ne), se = cl(cr.se), sw = cl(cr.sw);
    // Angles are in y-down screen space, so corners run top-left, top-right, bottom-right,
    // bottom-left. dedup removes the repeated points where arcs meet, such as when a radius equals
    // half the side.
    add_arc({r.min.x + nw, r.min.y + nw}, nw, kPi, 1.5f * kPi);
    add_arc({r.max.x - ne, r.min.y + ne}, ne, 1.5f * kPi, 2.0f * kPi);
    add_arc({r.max.x - se, r.max.y - se}, se, 0.0f, 0.5f * kPi);
    add_arc({r.min.x + sw, r.max.y - sw}, sw, 0.5f * kPi, kPi);
    dedup(true);
  }

  void circle_path(Vec2 c, float r) {
    path_.clear();
    const int n = circle_segments(r);
    // The polygon's radius is raised so that it covers the circle's area.
    const float step = 2.0f * kPi / static_cast<float>(n);
    // This factor makes the n-gon's area equal pi r squared; for n = 8 the step is pi/4 and the
    // factor is about 1.054.
    r *= std::sqrt(step / std::sin(step));
    for (int i = 0; i < n; ++i) {
      const float a = 2.0f * kPi * static_cast<float>(i) / static_cast<float>(n);
      path_.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
    }
  }

  void dedup(bool closed) {
    std::vector<Vec2> kept;
    kept.reserve(path_.size());
    for (Vec2 p : path_)
      if (kept.empty() || !((p - kept.back()).length_sq() <= 1e-10f)) kept.push_back(p);
    if (closed)
      while (kept.size() > 1 && (kept.front() - kept.back()).length_sq() <= 1e-10f) kept.pop_back();
    path_.swap(kept);
  }

  // Miter normals, outward for a path of positive area.
  void compute_normals(bool closed) {
    const size_t n = path_.size();
    normals_.assign(n, Vec2{});
    if (n < 2) return;
    auto edge_normal = [this](size_t a, size_t b) { return (path_[b] - path_[a]).normalized().rot90(); };
    for (size_t i = 0; i < n; ++i) {
      Vec2 n0, n1;
      if (closed) {
        n0 = edge_normal((i + n - 1) % n, i);
        n1 = edge_normal(i, (i + 1) % n);
      } else if (i == 0) {
        n0 = n1 = edge_normal(0, 1);
      } else if (i == n - 1) {
        n0 = n1 = edge_normal(n - 2, n - 1);
      } else {
        n0 = edge_normal(i - 1, i);
        n1 = edge_normal(i, i + 1);
      }
      // Dividing by the squared length stretches the offset out to the miter corner: at a right
      // angle the average has length 0.707, so the result has length 1.414. Below length 0.1, when
      // the edges nearly double back, the next edge's normal is used instead, to avoid huge
      // spikes.
      Vec2 avg = (n0 + n1) * 0.5f;
      const float len_sq = avg.length_sq();
      if (len_sq < 0.01f) {
        avg = n1;
      } else {
        avg = avg / len_sq;
      }
      normals_[i] = avg;
    }
  }

  float signed_area() const {
    float a = 0.0f;
    for (size_t i = 0, n = path_.size(); i < n; ++i) {
      const Vec2 p = path_[i], q = path_[(i + 1) % n];
      // Shoelace sum over the edges, including the closing one.
      a += p.x * q.y - q.x * p.y;
    }
    return a * 0.5f;
  }

  void fill_convex(Color32 color, float blur = 0.0f) {
    if (color.is_transparent() || path_.size() < 3) return;
    for (Vec2 p : path_)
      if (!p.is_finite()) return;
    // Fixing the winding keeps the inner and outer rings on the correct sides whatever order the
    // caller used.
    if (signed_area() < 0.0f) std::reverse(path_.begin(), path_.end());
    compute_normals(true);
    Mesh& m = mesh_for(kFontTexture);
    const auto base = static_cast<uint32_t>(m.vertices.size());
    const auto n = static_cast<uint32_t>(path_.size());
    // A blur wider than the feather widens the ramp: blur 10 gives a 10-point ramp, half inside
    // and half outside the outline.
    const float soft = std::max(feather_, blur);
    if (soft > 0.0f) {
      const float h = soft * 0.5f;
      for (uint32_t i = 0; i < n; ++i) {
        // Even vertices form the inner ring at full colour, and odd vertices form the outer ring,
        // which is transparent.
        vertex(m, path_[i] - normals_[i] * h, color);
        vertex(m, path_[i] + normals_[i] * h, colors::transparent);
      }
      // A fan over the inner ring: a 4-point path gives triangles (0,2,4) and (0,4,6).
      for (uint32_t i = 2; i < n; ++i) tri(m, base, base + 2 * (i - 1), base + 2 * i);
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t j = (i + 1) % n;
        tri(m, base + 2 * i, base + 2 * j, base + 2 * i + 1);
        tri(m, base + 2 * i + 1, base + 2 * j + 1, base + 2 * j);
      }
    } else {
      for (uint32_t i = 0; i < n; ++i) vertex(m, path_[i], color);
      for (uint32_t i = 2; i < n; ++i) tri(m, base, base + i - 1, base + i);
    }
  }

  void stroke_path(bool closed, Stroke stroke) {
    if (stroke.is_empty() || path_.size() < 2) return;
    // A single non-finite point drops the whole stroke.
    for (Vec2 p : path_)
      if (!p.is_finite()) return;
    compute_normals(closed);
    Mesh& m = mesh_for(kFontTexture);
    const auto base = static_cast<uint32_t>(m.vertices.size());
    const auto n = static_cast<uint32_t>(path_.size());
    // A closed path has one edge per point, the last wrapping to point 0; an open path has one
    // fewer.
    const uint32_t edges = closed ? n : n - 1;
    if (feather_ > 0.0f && stroke.width <= feather_) {
      // Thinner than the ramp: one pixel-wide ramp whose peak is faded by the width.
      const Color32 c = stroke.color.gamma_multiply(stroke.width / feather_);
      for (uint32_t i = 0; i < n; ++i) {
        vertex(m, path_[i] + normals_[i] * feather_, colors::transparent);
        vertex(m, path_[i], c);
        vertex(m, path_[i] - normals_[i] * feather_, colors::transparent);
      }
      for (uint32_t e = 0; e < edges; ++e) {
        // Three vertices per point, outer, centre and outer; the % n lets a closed path's last
        // edge join point 0.
        const uint32_t i = base + 3 * e, j = base + 3 * ((e + 1) % n);
        tri(m, i, j, i + 1);
        tri(m, i + 1, j, j + 1);
        tri(m, i + 1, j + 1, i + 2);
        tri(m, i + 2, j + 1, j + 2);
      }
    } else if (feather_ > 0.0f) {
      // A 3-wide stroke with a 1-point feather is solid out to 1 from the centre and reaches
      // transparent at 2.
      const float inner = stroke.width * 0.5f - feather_ * 0.5f;
      const float outer = stroke.width * 0.5f + feather_ * 0.5f;
      for (uint32_t i = 0; i < n; ++i) {
        vertex(m, path_[i] + normals_[i] * outer, colors::transparent);
        vertex(m, path_[i] + normals_[i] * inner, stroke.color);
        vertex(m, path_[i] - normals_[i] * inner, stroke.color);
        vertex(m, path_[i] - normals_[i] * outer, colors::transparent);
      }
      for (uint32_t e = 0; e < edges; ++e) {
        const uint32_t i = base + 4 * e, j = base + 4 * ((e + 1) % n);
        // Three strips between the four rings: ramp, solid core, ramp.
        for (uint32_t k = 0; k < 3; ++k) {
          tri(m, i + k, j + k, i + k + 1);
          tri(m, i + k + 1, j + k, j + k + 1);
        }
      }
    } else {
      const float h = stroke.width * 0.5f;
      for (uint32_t i = 0; i < n; ++i) {
        vertex(m, path_[i] + normals_[i] * h, stroke.color);
        vertex(m, path_[i] - normals_[i] * h, stroke.color);
      }
      for (uint32_t e = 0; e < edges; ++e) {
        const uint32_t i = base + 2 * e, j = base + 2 * ((e + 1) % n);
        tri(m, i, j, i + 1);
        tri(m, i + 1, j, j + 1);
      }
    }
  }

  void add(const RectShape& s) {
    // The clip is not cut here; it travels with the primitive.
    if (!s.rect.is_positive() || !s.rect.intersects(clip_)) return;
    rect_path(s.rect, s.rounding);
    fill_convex(s.fill, s.blur_width);
    if (s.stroke.is_empty()) return;
    const float h = s.stroke.width * 0.5f;
    // Inside moves the stroke's centre line inward by half the width, Outside moves it outward,
    // and Middle leaves it on the edge: a 2-wide inside stroke on 0..10 runs along 1..9.
    const float grow = s.stroke_kind == StrokeKind::Inside ? -h : s.stroke_kind == StrokeKind::Outside ? h : 0.0f;
    const Rect r = s.rect.expand(grow);
    // A stroke too wide for the rect would invert it, and NaN fails both tests; either way no
    // stroke is drawn.
    if (!(r.width() >= 0.0f) || !(r.height() >= 0.0f)) return;
    // Radii follow the offset so the stroke stays concentric with the fill: radius 4 with grow -1
    // becomes 3, never below 0, and square corners stay square.
    auto adj = [grow](float v) { return v > 0.0f ? std::max(v + grow, 0.0f) : 0.0f; };
    rect_path(r, CornerRadius(adj(s.rounding.nw), adj(s.rounding.ne), adj(s.rounding.sw), adj(s.rounding.se)));
    stroke_path(true, s.stroke);
  }

  void add(const CircleShape& s) {
    if (!(s.radius > 0.0f)) return;
    // Padding by the stroke width plus 1 keeps the stroke and the enlarged polygon from being
    // culled early.
    const Rect bb = Rect::from_center_size(s.center, {2 * s.radius, 2 * s.radius}).expand(s.stroke.width + 1);
    if (!bb.intersects(clip_)) return;
    circle_path(s.center, s.radius);
    fill_convex(s.fill);
    stroke_path(true, s.stroke);
  }

  void add(const PathShape& s) {
    // A copy, since dedup and fill_convex's reversal change path_ in place.
    path_ = s.points;
    dedup(s.closed);
    // The stroke then sees a possibly reversed path, which only swaps the sides the normals point
    // to, and the band is symmetric.
    if (s.closed) fill_convex(s.fill);
    stroke_path(s.closed, s.stroke);
  }

  void add(const LineSegmentShape& s) {
    path_.assign(s.points.begin(), s.points.end());
    dedup(false);
    stroke_path(false, s.stroke);
  }

  void add(const TextShape& s) {
    if (!s.galley || s.galley->glyphs.empty() || s.color.is_transparent()) return;
    if (!Rect::from_min_size(s.pos, s.galley->size).expand(2).intersects(clip_)) return;
    Mesh& m = mesh_for(kFontTexture);
    const float aw = static_cast<float>(atlas_.width), ah = static_cast<float>(atlas_.height);
    for (const PlacedGlyph& g : s.galley->glyphs) {
      // The pen is snapped to whole pixels before the pixel offset is added, so the atlas bitmap
      // maps one to one: at scale 2, pen x 10.3 gives pixel 21, which is 10.5 points.
      const float x = std::round((s.pos.x + g.pen.x) * ppp_) + static_cast<float>(g.offset_x);
      const float y = std::round((s.pos.y + g.pen.y) * ppp_) + static_cast<float>(g.offset_y);
      const Vec2 p0{x / ppp_, y / ppp_};
      const Vec2 p1{(x + static_cast<float>(g.width)) / ppp_, (y + static_cast<float>(g.height)) / ppp_};
      const Vec2 u0{static_cast<float>(g.atlas_x) / aw, static_cast<float>(g.atlas_y) / ah};
      const Vec2 u1{static_cast<float>(g.atlas_x + g.width) / aw, static_cast<float>(g.atlas_y + g.height) / ah};
      const auto b = static_cast<uint32_t>(m.vertices.size());
      // Corners in top-left, top-right, bottom-right, bottom-left order, split into two triangles
      // along one diagonal.
      m.vertices.push_back({p0, u0, s.color});
      m.vertices.push_back({{p1.x, p0.y}, {u1.x, u0.y}, s.color});
      m.vertices.push_back({p1, u1, s.color});
      m.vertices.push_back({{p0.x, p1.y}, {u0.x, u1.y}, s.color});
      tri(m, b, b + 1, b + 2);
      tri(m, b, b + 2, b + 3);
    }
  }

  void add(const QuadShape& s) {
    if (s.tint.is_transparent()) return;
    Rect bb = Rect::nothing();
    for (Vec2 c : s.corners) {
      if (!c.is_finite()) return;
      // A rotated quad is culled by the box around its four corners.
      bb = bb.union_with({c, c});
    }
    if (!bb.intersects(clip_)) return;
    // Images bind their own texture, so a change of texture starts a new primitive.
    Mesh& m = mesh_for(s.texture);
    const auto b = static_cast<uint32_t>(m.vertices.size());
    for (size_t i = 0; i < 4; ++i) m.vertices.push_back({s.corners[i], s.uvs[i], s.tint});
    tri(m, b, b + 1, b + 2);
    tri(m, b, b + 2, b + 3);
  }
};

}  // namespace

std::vector<ClippedPrimitive> tessellate(const std::vector<ClippedShape>& shapes, float pixels_per_point,
                                         AtlasInfo atlas, const TessellationOptions& options) {
  // A non-positive or NaN scale falls back to 1, so the feather and pixel snapping never divide by
  // zero.
  if (!(pixels_per_point > 0.0f)) pixels_per_point = 1.0f;
  // A zero atlas side is raised to 1 so the uv divisions stay finite.
  atlas.width = std::max(atlas.width, 1u);
  atlas.height = std::max(atlas.height, 1u);
  Builder builder(pixels_per_point, atlas, options);
  for (const ClippedShape& s : shapes) builder.shape(s);
  // Primitives left without triangles are dropped.
  std::erase_if(builder.out, [](const ClippedPrimitive& p) { return p.mesh.indices.empty(); });
  return std::move(builder.out);
}

}  // namespace korvane::gui
