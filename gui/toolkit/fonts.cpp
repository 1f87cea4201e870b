/*
 * Turns UTF-8 text into positioned glyphs and keeps their bitmaps in one growing texture atlas.
 * Fonts forwards to Impl, which holds the FreeType faces grouped by family in fallback order, a
 * shared HarfBuzz buffer, and the atlas with its shelf packer and glyph cache. layout splits text
 * into rows, shape_row splits each row into single-face runs and shapes them, and rasterise draws
 * each new glyph into the atlas on first use. take_atlas_delta then hands the changed rows to the
 * renderer. set_definitions drops all faces and resets the atlas, so atlas positions in galleys
 * made before that call are stale.
 */
#include "gui/toolkit/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace korvane::gui {

// Expects pos < text.size(). A lead byte gives the length and its payload bits, and each
// continuation byte adds six more bits; C3 A9 gives (0x03 << 6) | 0x29 = 0xE9. A truncated or
// broken sequence advances pos by one byte only, so the bytes after it are read again as possible
// starts.
char32_t next_code_point(std::string_view text, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char c = byte(pos);
  if (c < 0x80) {
    ++pos;
    return c;
  }
  int len = 0;
  char32_t cp = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else {
    ++pos;
    return 0xFFFD;
  }
  if (pos + static_cast<size_t>(len) > text.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (int i = 1; i < len; ++i) {
    const unsigned char cc = byte(pos + static_cast<size_t>(i));
    if ((cc & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  pos += static_cast<size_t>(len);
  return cp;
}

namespace {

// One loaded face. bytes keeps the font data alive for the memory face built on it. size_26_6 is
// the size last set, in 26.6 fixed point, so set_size can skip repeats.
struct Face {
  std::string name;
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  FT_Face ft = nullptr;
  hb_font_t* hb = nullptr;
  int32_t size_26_6 = 0;
};

// A cached glyph bitmap: its offsets from pen and baseline and its place in the atlas, all in
// pixels. Width 0 means there is no bitmap.
struct AtlasGlyph {
  int16_t offset_x = 0;
  int16_t offset_y = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t x = 0;
  uint16_t y = 0;
};

// end_x is the pen position after the glyph's advance. starts_cluster marks the first glyph of a
// HarfBuzz cluster, which is the unit eliding cuts at.
struct LaidGlyph {
  PlacedGlyph glyph;
  float end_x = 0.0f;
  bool starts_cluster = true;
};

constexpr uint32_t kAtlasWidth = 1024;
constexpr uint32_t kAtlasStartHeight = 256;

}  // namespace

struct Fonts::Impl {
  FT_Library library = nullptr;
  FontDefinitions defs;
  std::vector<Face> faces;
  std::map<FontFamily, std::vector<size_t>> families;
  hb_buffer_t* buffer = nullptr;
  float ppp = 1.0f;
  uint32_t max_side = 2048;

  // The atlas keeps a fixed width and grows only in height. atlas_resized asks for a full upload,
  // and dirty_y0..dirty_y1 (end exclusive) is the row range written since the last upload.
  ColorImage atlas{kAtlasWidth, kAtlasStartHeight};
  uint32_t shelf_x = 0, shelf_y = 0, shelf_h = 0;
  bool atlas_resized = true;
  uint32_t dirty_y0 = 0, dirty_y1 = kAtlasStartHeight;
  std::unordered_map<uint64_t, AtlasGlyph> glyph_cache;

  Impl() {
    FT_Init_FreeType(&library);
    buffer = hb_buffer_create();
    reset_atlas();
  }
  ~Impl() {
    drop_faces();
    hb_buffer_destroy(buffer);
    if (library) FT_Done_FreeType(library);
  }

  void drop_faces() {
    for (Face& f : faces) {
      if (f.hb) hb_font_destroy(f.hb);
      if (f.ft) FT_Done_Face(f.ft);
    }
    faces.clear();
    families.clear();
  }

  void reset_atlas() {
    atlas = ColorImage(kAtlasWidth, kAtlasStartHeight);
    // Paints a 3x3 white block at the origin for untextured shapes. The shelf starts at x = 4 with
    // height 4, so glyphs keep a gap from the block.
    for (uint32_t y = 0; y < 3; ++y)
      for (uint32_t x = 0; x < 3; ++x) atlas.at(x, y) = colors::white;
    shelf_x = 4;
    shelf_y = 0;
    shelf_h = 4;
    atlas_resized = true;
    dirty_y0 = 0;
    dirty_y1 = atlas.height;
    glyph_cache.clear();
  }

  void load(FontDefinitions d) {
    drop_faces();
    reset_atlas();
    defs = std::move(d);
    std::map<std::string, size_t> by_name;
    // A font named in several families is opened once, and its face index is shared through
    // by_name.
    for (const auto& [family, names] : defs.families) {
      auto& list = families[family];
      for (const std::string& name : names) {
        auto known = by_name.find(name);
        if (known != by_name.end()) {
          list.push_back(known->second);
          continue;
        }
        auto data = defs.font_data.find(name);
        if (data == defs.font_data.end() || !data->second.bytes || !library) continue;
        // Whatever may run out of memory comes before the face's handles exist: once
        // made, they are kept without another allocation.
        Face face;
        face.name = name;
        face.bytes = data->second.bytes;
        faces.reserve(faces.size() + 1);
        list.reserve(list.size() + 1);
        // The name is claimed before FreeType opens the face and released if opening fails, so a
        // later family that names it tries again.
        const auto named = by_name.emplace(name, faces.size()).first;
        if (FT_New_Memory_Face(library, face.bytes->data(), static_cast<FT_Long>(face.bytes->size()),
                               static_cast<FT_Long>(data->second.face_index), &face.ft) != 0) {
          by_name.erase(named);
          continue;
        }
        face.hb = hb_ft_font_create_referenced(face.ft);
        list.push_back(faces.size());
        faces.push_back(std::move(face));
      }
    }
  }

  void set_size(Face& f, float px) {
    // FreeType takes 26.6 fixed point, so 13.5 px becomes 864. At 72 dpi a point equals a pixel,
    // which makes this the pixel size. Sizes below 1 px are raised to 1.
    const auto s = static_cast<int32_t>(std::lround(std::max(px, 1.0f) * 64.0f));
    if (s == f.size_26_6) return;
    f.size_26_6 = s;
    FT_Set_Char_Size(f.ft, 0, s, 72, 72);
    hb_ft_font_changed(f.hb);
  }

  const std::vector<size_t>* family_faces(FontFamily family) const {
    auto it = families.find(family);
    // Returns nullptr when the family is unknown or none of its fonts loaded.
    return it == families.end() || it->second.empty() ? nullptr : &it->second;
  }

  // Returns the first face that has a glyph for cp, or else the family's first face.
  size_t face_for(const std::vector<size_t>& list, char32_t cp) const {
    for (size_t i : list)
      if (FT_Get_Char_Index(faces[i].ft, cp) != 0) return i;
    return list.front();
  }

  // Shelf packing. Glyphs go left to right on the current shelf with a one-pixel gap to the right
  // and below. A glyph that does not fit in the row starts a new shelf below the tallest glyph so
  // far. Example: shelf_x 1000 and w 30 give 1031 > 1024, so a new shelf starts. If the shelf runs
  // past the bottom, the height doubles until it fits, but never above max(max_side, 256). Returns
  // false for a glyph wider than the atlas or when growth hits that cap.
  bool reserve(uint32_t w, uint32_t h, uint32_t& x, uint32_t& y) {
    if (w + 1 > atlas.width) return false;
    if (shelf_x + w + 1 > atlas.width) {
      shelf_y += shelf_h;
      shelf_x = 0;
      shelf_h = 0;
    }
    while (shelf_y + h + 1 > atlas.height) {
      const uint32_t grown = atlas.height * 2;
      if (grown > std::max(max_side, kAtlasStartHeight)) return false;
      // Doubling keeps existing pixels in place, since rows are stored one after another at a
      // fixed width.
      atlas.pixels.resize(size_t{atlas.width} * grown);
      atlas.height = grown;
      atlas_resized = true;
    }
    x = shelf_x;
    y = shelf_y;
    shelf_x += w + 1;
    shelf_h = std::max(shelf_h, h + 1);
    dirty_y0 = std::min(dirty_y0, y);
    dirty_y1 = std::max(dirty_y1, y + h);
    return true;
  }

  AtlasGlyph rasterise(size_t face_index, uint32_t glyph) {
    Face& f = faces[face_index];
    // Combines face index, size and glyph id, so each face at each size has its own cache entries.
    const uint64_t key = (uint64_t{face_index} << 56) ^ (uint64_t{static_cast<uint32_t>(f.size_26_6)} << 28) ^ glyph;
    auto hit = glyph_cache.find(key);
    if (hit != glyph_cache.end()) return hit->second;
    AtlasGlyph out;
    if (FT_Load_Glyph(f.ft, glyph, FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT) == 0 &&
        FT_Render_Glyph(f.ft->glyph, FT_RENDER_MODE_NORMAL) == 0) {
      const FT_Bitmap& bm = f.ft->glyph->bitmap;
      uint32_t x = 0, y = 0;
      // Empty bitmaps, non-grey pixel modes and glyphs that find no atlas room keep width 0 but
      // still carry offsets. A failed load caches an all-zero glyph, so it is not tried again.
      if (bm.width > 0 && bm.rows > 0 && bm.pixel_mode == FT_PIXEL_MODE_GRAY && reserve(bm.width, bm.rows, x, y)) {
        for (uint32_t row = 0; row < bm.rows; ++row) {
          const unsigned char* src = bm.buffer + static_cast<ptrdiff_t>(row) * bm.pitch;
          for (uint32_t col = 0; col < bm.width; ++col) {
            const uint8_t c = src[col];
            // Coverage goes into all four channels.
            atlas.at(x + col, y + row) = Color32{c, c, c, c};
          }
        }
        out.width = static_cast<uint16_t>(bm.width);
        out.height = static_cast<uint16_t>(bm.rows);
        out.x = static_cast<uint16_t>(x);
        out.y = static_cast<uint16_t>(y);
      }
      out.offset_x = static_cast<int16_t>(f.ft->glyph->bitmap_left);
      out.offset_y = static_cast<int16_t>(-f.ft->glyph->bitmap_top);
    }
    glyph_cache.emplace(key, out);
    return out;
  }

  // Shapes one row into glyphs, pen positions in points from x = 0 on baseline y.
  void shape_row(std::string_view row, const std::vector<size_t>& list, float px, float spacing, float baseline,
                 std::vector<LaidGlyph>& out) {
    float pen = 0.0f;
    // first is local to one row, so letter spacing goes only between clusters of the same row.
    bool first = true;
    size_t pos = 0;
    while (pos < row.size()) {
      const size_t run_start = pos;
      size_t probe = pos;
      const size_t face = face_for(list, next_code_point(row, probe));
      size_t run_end = probe;
      // Extends the run while the following code points pick the same face.
      while (run_end < row.size()) {
        size_t next = run_end;
        if (face_for(list, next_code_point(row, next)) != face) break;
        run_end = next;
      }
      pos = run_end;
      Face& f = faces[face];
      set_size(f, px);
      hb_buffer_clear_contents(buffer);
      // The whole row is passed as context but only the run is shaped, so shaping at run edges can
      // see the neighbouring text.
      hb_buffer_add_utf8(buffer, row.data(), static_cast<int>(row.size()), static_cast<unsigned>(run_start),
                         static_cast<int>(run_end - run_start));
      hb_buffer_guess_segment_properties(buffer);
      hb_shape(f.hb, buffer, nullptr, 0);
      unsigned count = 0;
      const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
      const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
      uint32_t last_cluster = UINT32_MAX;
      for (unsigned i = 0; i < count; ++i) {
        const bool new_cluster = infos[i].cluster != last_cluster;
        last_cluster = infos[i].cluster;
        // Letter spacing goes before every cluster except the row's first, including across run
        // boundaries.
        if (new_cluster && !first) pen += spacing;
        first = false;
        const AtlasGlyph ag = rasterise(face, infos[i].codepoint);
        LaidGlyph lg;
        lg.starts_cluster = new_cluster;
        // HarfBuzz positions are in 26.6 pixels; dividing by 64 and then by pixels per point gives
        // points.
        lg.glyph.pen = {pen + static_cast<float>(positions[i].x_offset) / 64.0f / ppp,
                        baseline - static_cast<float>(positions[i].y_offset) / 64.0f / ppp};
        lg.glyph.offset_x = ag.offset_x;
        lg.glyph.offset_y = ag.offset_y;
        lg.glyph.width = ag.width;
        lg.glyph.height = ag.height;
        lg.glyph.atlas_x = ag.x;
        lg.glyph.atlas_y = ag.y;
        pen += static_cast<float>(positions[i].x_advance) / 64.0f / ppp;
        lg.end_x = pen;
        out.push_back(lg);
      }
    }
  }

  void metrics(const std::vector<size_t>& list, float px, float& ascent, float& height) {
    // Ascent and height come from the family's first face only.
    Face& f = faces[list.front()];
    set_size(f, px);
    // Unrounded, so sizes scale smoothly.
    const float em = f.ft->units_per_EM > 0 ? static_cast<float>(f.ft->units_per_EM) : 1.0f;
    ascent = static_cast<float>(f.ft->ascender) * px / em / ppp;
    const float descent = static_cast<float>(f.ft->descender) * px / em / ppp;
    // FreeType's descender is negative, so subtracting it adds the descent's depth.
    height = ascent - descent;
  }
};

Fonts::Fonts() : impl_(std::make_unique<Impl>()) {}
Fonts::~Fonts() = default;

void Fonts::set_definitions(FontDefinitions defs) { impl_->load(std::move(defs)); }
const FontDefinitions& Fonts::definitions() const { return impl_->defs; }

std::vector<std::string> Fonts::loaded_family(FontFamily family) const {
  std::vector<std::string> names;
  if (const auto* list = impl_->family_faces(family))
    for (size_t i : *list) names.push_back(impl_->faces[i].name);
  return names;
}

void Fonts::set_pixels_per_point(float ppp) {
  // Zero, negative, NaN and infinite values fall back to 1.
  if (!(ppp > 0.0f) || !std::isfinite(ppp)) ppp = 1.0f;
  if (ppp == impl_->ppp) return;
  impl_->ppp = ppp;
}
float Fonts::pixels_per_point() const { return impl_->ppp; }
void Fonts::set_max_texture_side(uint32_t side) { impl_->max_side = side; }

uint32_t Fonts::atlas_width() const { return impl_->atlas.width; }
uint32_t Fonts::atlas_height() const { return impl_->atlas.height; }

float Fonts::row_height(FontId font) {
  const auto* list = impl_->family_faces(font.family);
  // With no loaded face, the row height is simply the font size.
  if (!list) return font.size;
  float ascent = 0, height = 0;
  impl_->metrics(*list, font.size * impl_->ppp, ascent, height);
  return height;
}

std::shared_ptr<const Galley> Fonts::layout(const TextLayoutJob& job) {
  auto galley = std::make_shared<Galley>();
  galley->text = std::string(job.text);
  galley->font = job.font;
  galley->color = job.color;
  galley->letter_spacing = job.letter_spacing;
  galley->pixels_per_point = impl_->ppp;
  const auto* list = impl_->family_faces(job.font.family);
  // An unknown family or a non-positive size gives a galley with no glyphs, one row high.
  if (!list || !(job.font.size > 0.0f)) {
    galley->row_height = std::max(job.font.size, 0.0f);
    galley->size = {0.0f, galley->row_height};
    return galley;
  }
  const float px = job.font.size * impl_->ppp;
  float ascent = 0, row_h = 0;
  impl_->metrics(*list, px, ascent, row_h);
  galley->row_height = row_h;

  std::vector<LaidGlyph> laid;
  float width = 0.0f;
  size_t rows = 0;
  size_t start = 0;
  const std::string_view text = job.text;
  // One pass per '\n'-separated row, with baselines stepping down by the row height. Text without
  // a newline, even empty text, makes one row.
  while (true) {
    const size_t nl = text.find('\n', start);
    const std::string_view row = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    const size_t first = laid.size();
    const float baseline = ascent + row_h * static_cast<float>(rows);
    impl_->shape_row(row, *list, px, job.letter_spacing, baseline, laid);
    ++rows;
    const bool more = nl != std::string_view::npos;
    float row_w = laid.size() > first ? laid.back().end_x : 0.0f;
    // Eliding ends the layout at this first row. The row is cut when it is too wide or when more
    // rows follow.
    if (job.elide && (more || row_w > std::max(job.max_width, 0.0f))) {
      std::vector<LaidGlyph> dots;
      const std::string_view ellipsis = "\xE2\x80\xA6";
      impl_->shape_row(ellipsis, *list, px, 0.0f, baseline, dots);
      const float dots_w = dots.empty() ? 0.0f : dots.back().end_x;
      const float limit = std::max(job.max_width, 0.0f);
      // Keep whole clusters while they and the ellipsis still fit.
      size_t keep = first;
      for (size_t i = first; i < laid.size(); ++i) {
        // j finds the end of the cluster starting at i. Example with limit 50, ellipsis width 8
        // and no spacing: clusters ending at 20, 40 and 45 keep the first two, because 45 + 8 >
        // 50, and the ellipsis then starts at 40.
        size_t j = i + 1;
        while (j < laid.size() && !laid[j].starts_cluster) ++j;
        const float end = laid[j - 1].end_x;
        if (end + job.letter_spacing + dots_w > limit) break;
        keep = j;
        i = j - 1;
      }
      // If no cluster is kept, the ellipsis starts at x = 0 and may be wider than the limit
      // itself.
      const float dots_x = keep > first ? laid[keep - 1].end_x + job.letter_spacing : 0.0f;
      laid.resize(keep);
      for (LaidGlyph& d : dots) {
        d.glyph.pen.x += dots_x;
        d.end_x += dots_x;
        laid.push_back(d);
      }
      row_w = laid.empty() ? 0.0f : laid.back().end_x;
      galley->elided = true;
      width = std::max(width, row_w);
      break;
    }
    width = std::max(width, row_w);
    if (!more) break;
    start = nl + 1;
  }
  galley->rows = rows;
  galley->size = {width, row_h * static_cast<float>(rows)};
  galley->glyphs.reserve(laid.size());
  for (const LaidGlyph& g : laid)
    if (g.glyph.width > 0) galley->glyphs.push_back(g.glyph);
  return galley;
}

// After a resize, the whole atlas is sent and the dirty range is cleared. Otherwise only the
// written rows are copied, as a full-width patch placed at (0, y0). The empty range is stored as
// y0 = height, y1 = 0 so that reserve can widen it with min and max.
std::optional<ImageDelta> Fonts::take_atlas_delta() {
  Impl& m = *impl_;
  if (m.atlas_resized) {
    m.atlas_resized = false;
    m.dirty_y0 = m.atlas.height;
    m.dirty_y1 = 0;
    TextureOptions options;
    return ImageDelta{m.atlas, options, std::nullopt};
  }
  if (m.dirty_y1 <= m.dirty_y0) return std::nullopt;
  ColorImage patch(m.atlas.width, m.dirty_y1 - m.dirty_y0);
  std::memcpy(patch.pixels.data(), &m.atlas.pixels[size_t{m.dirty_y0} * m.atlas.width],
              patch.pixels.size() * sizeof(Color32));
  const uint32_t y0 = m.dirty_y0;
  m.dirty_y0 = m.atlas.height;
  m.dirty_y1 = 0;
  return ImageDelta{std::move(patch), TextureOptions{}, std::pair{0u, y0}};
}

}  // namespace korvane::gui
