#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/toolkit/galley.h"
#include "gui/toolkit/texture.h"

namespace korvane::gui {

struct FontData {
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  uint32_t face_index = 0;
};

// Font bytes by name, and each family's names in fallback order.
struct FontDefinitions {
  std::map<std::string, FontData> font_data;
  std::map<FontFamily, std::vector<std::string>> families;
};

struct TextLayoutJob {
  std::string_view text;
  FontId font;
  Color32 color;
  float letter_spacing = 0.0f;
  // With elide, only the first row is kept and cut to this width with "…".
  float max_width = std::numeric_limits<float>::infinity();
  bool elide = false;
};

// FreeType faces shaped by HarfBuzz, rasterised on demand into one atlas texture.
class Fonts {
 public:
  Fonts();
  ~Fonts();
  Fonts(const Fonts&) = delete;
  Fonts& operator=(const Fonts&) = delete;

  // Faces whose bytes FreeType refuses are left out of their family.
  void set_definitions(FontDefinitions defs);
  const FontDefinitions& definitions() const;
  // Names of the fonts that were loaded, per family, in order.
  std::vector<std::string> loaded_family(FontFamily family) const;

  void set_pixels_per_point(float ppp);
  float pixels_per_point() const;
  void set_max_texture_side(uint32_t side);

  std::shared_ptr<const Galley> layout(const TextLayoutJob& job);
  float row_height(FontId font);

  uint32_t atlas_width() const;
  uint32_t atlas_height() const;
  // Pixel centre of the atlas's white block, for untextured shapes.
  static constexpr float kWhiteUv = 1.5f;
  // The atlas change since the last call, if any.
  std::optional<ImageDelta> take_atlas_delta();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Decodes UTF-8; a bad byte becomes U+FFFD and is stepped over.
char32_t next_code_point(std::string_view text, size_t& pos);

}  // namespace korvane::gui
