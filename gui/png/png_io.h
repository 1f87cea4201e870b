#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "gui/toolkit/texture.h"

namespace korvane::gui {

// Straight-alpha RGBA8 as stored in PNG files, rows top to bottom.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

struct PngError {
  std::string message;
};

std::variant<RgbaImage, PngError> decode_png(std::span<const uint8_t> bytes);
std::variant<RgbaImage, PngError> read_png_file(const std::filesystem::path& path);
std::variant<std::vector<uint8_t>, PngError> encode_png(const RgbaImage& image);
// Empty on success, else the error text.
std::string write_png_file(const std::filesystem::path& path, const RgbaImage& image);

// Premultiplies each pixel by its alpha.
ColorImage to_color_image(const RgbaImage& image);

}  // namespace korvane::gui
