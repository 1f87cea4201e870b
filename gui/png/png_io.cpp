/*
 * Converts between PNG bytes and the straight-alpha RGBA8 RgbaImage with libpng's simplified
 * png_image API. File read and write wrap the in-memory codec, and a last step turns an RgbaImage
 * into the toolkit's premultiplied ColorImage. Decode and encode return either their result or a
 * PngError whose message starts with "png: ". write_png_file flattens that into a string that is
 * empty on success.
 */
#include "gui/png/png_io.h"

#include <png.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace korvane::gui {

std::variant<RgbaImage, PngError> decode_png(std::span<const uint8_t> bytes) {
  png_image image;
  // libpng requires a zeroed png_image with its version set before any begin or write call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    return PngError{std::string("png: ") + image.message};
  }
  // Setting the format after the header is read asks libpng to convert any stored pixel layout to
  // 8-bit RGBA. PNG_IMAGE_SIZE then gives width*height*4 bytes, for example 24 for a 3x2 image.
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  // Row stride 0 means tightly packed rows, top to bottom.
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    std::string message = std::string("png: ") + image.message;
    png_image_free(&image);
    return PngError{message};
  }
  return out;
}

std::variant<RgbaImage, PngError> read_png_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return PngError{"png: cannot open " + path.string()};
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return decode_png(bytes);
}

std::variant<std::vector<uint8_t>, PngError> encode_png(const RgbaImage& source) {
  // Widening to size_t before multiplying keeps width*height*4 from wrapping in 32 bits. Zero
  // dimensions and buffers of the wrong length are refused before libpng sees them.
  if (source.rgba.size() != size_t{source.width} * source.height * 4 || source.width == 0 || source.height == 0)
    return PngError{"png: image size does not match its pixels"};
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = source.width;
  image.height = source.height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // Two passes: with a null buffer, libpng only stores the needed byte count in size. The second
  // call writes into a vector of that size.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, source.rgba.data(), 0, nullptr))
    return PngError{std::string("png: ") + image.message};
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, source.rgba.data(), 0, nullptr))
    return PngError{std::string("png: ") + image.message};
  // Shrinks the vector to the byte count libpng reports after the real write.
  out.resize(size);
  return out;
}

std::string write_png_file(const std::filesystem::path& path, const RgbaImage& image) {
  auto encoded = encode_png(image);
  if (auto* e = std::get_if<PngError>(&encoded)) return e->message;
  const auto& bytes = std::get<std::vector<uint8_t>>(encoded);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A single stream check catches both a failed open and a failed write.
  if (!out) return "png: cannot write " + path.string();
  return {};
}

ColorImage to_color_image(const RgbaImage& image) {
  ColorImage out(image.width, image.height);
  // The bound stops at whichever runs out first, the pixel count or the RGBA bytes. A short buffer
  // leaves the rest of the pixels as the ColorImage constructor set them.
  for (size_t i = 0; i < out.pixels.size() && i * 4 + 3 < image.rgba.size(); ++i) {
    const uint8_t* p = &image.rgba[i * 4];
    // Premultiplies with rounding: red 200 at alpha 128 gives (25600+127)/255 = 100.
    out.pixels[i] = Color32::from_rgba_unmultiplied(p[0], p[1], p[2], p[3]);
  }
  return out;
}

}  // namespace korvane::gui
