#pragma once
// Decoding a module's built-in PNG files into premultiplied RGBA8 images.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "engine/json/result.h"
#include "gui/toolkit/texture.h"

namespace korvane::panels {

inline constexpr std::uint32_t png_max_width = 4096;
inline constexpr std::uint32_t png_max_height = 262144;
// The most the decoder may hold for one image, its RGBA output included.
inline constexpr std::size_t png_memory_limit = std::size_t{64} << 20;

// Decodes the first frame of a PNG held in memory. The header is checked
// before anything is reserved: a side beyond the format limits or beyond
// `max_texture_side` (the device's largest texture) gives "image is WxH", and
// an image whose RGBA pixels would exceed png_memory_limit is refused too.
// The pixels come out premultiplied.
Result<gui::ColorImage> decode_panel_png(std::span<const std::uint8_t> bytes,
                                    std::uint32_t max_texture_side = std::numeric_limits<std::uint32_t>::max());

}  // namespace korvane::panels
