#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/toolkit/color.h"

namespace korvane::gui {

// Premultiplied RGBA8 pixels, rows top to bottom.
struct ColorImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<Color32> pixels;

  ColorImage() = default;
  ColorImage(uint32_t w, uint32_t h, Color32 fill = {}) : width(w), height(h), pixels(size_t{w} * h, fill) {}
  Color32& at(uint32_t x, uint32_t y) { return pixels[size_t{y} * width + x]; }
  const Color32& at(uint32_t x, uint32_t y) const { return pixels[size_t{y} * width + x]; }
};

enum class TextureFilter : uint8_t { Nearest, Linear };
enum class TextureWrap : uint8_t { ClampToEdge, Repeat, MirroredRepeat };

struct TextureOptions {
  TextureFilter magnification = TextureFilter::Linear;
  TextureFilter minification = TextureFilter::Linear;
  TextureWrap wrap = TextureWrap::ClampToEdge;
  bool mipmaps = false;
  constexpr bool operator==(const TextureOptions&) const = default;
};

// 0 is the font atlas, whose pixel (0, 0) is opaque white for untextured shapes.
struct TextureId {
  uint64_t value = 0;
  constexpr bool operator==(const TextureId&) const = default;
  constexpr auto operator<=>(const TextureId&) const = default;
};
inline constexpr TextureId kFontTexture{0};

// A whole new image, or a patch at pos of an existing one.
struct ImageDelta {
  ColorImage image;
  TextureOptions options;
  std::optional<std::pair<uint32_t, uint32_t>> pos;
};

struct TexturesDelta {
  std::vector<std::pair<TextureId, ImageDelta>> set;
  std::vector<TextureId> free;
  bool empty() const { return set.empty() && free.empty(); }
};

class TextureManager;

// Reference-counted: the texture is freed (listed in the next frame's delta) when the last handle goes.
class TextureHandle {
 public:
  TextureHandle() = default;
  TextureId id() const;
  std::pair<uint32_t, uint32_t> size() const;
  const std::string& name() const;
  // Replaces the whole image (or a patch at pos) with premultiplied pixels.
  void set(ColorImage image, std::optional<std::pair<uint32_t, uint32_t>> pos = std::nullopt);
  explicit operator bool() const { return static_cast<bool>(entry_); }
  long use_count() const { return entry_.use_count(); }

 private:
  friend class TextureManager;
  struct Entry;
  explicit TextureHandle(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
  std::shared_ptr<Entry> entry_;
};

class TextureManager {
 public:
  TextureManager();
  ~TextureManager();
  TextureManager(const TextureManager&) = delete;
  TextureManager& operator=(const TextureManager&) = delete;

  TextureHandle load(std::string name, ColorImage image, TextureOptions options);
  // For the font atlas, which the manager owns for good.
  void set_font_image(ImageDelta delta);
  TexturesDelta take_delta();
  size_t live_count() const;

 private:
  friend class TextureHandle;
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace korvane::gui
