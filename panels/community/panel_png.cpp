/*
 * Decodes an in-memory PNG with libpng into premultiplied RGBA8 pixels. A Decoder holds the libpng
 * handles, the input with a read cursor, and the last error text. on_read feeds libpng from the
 * cursor, and on_error records the text and jumps back. Steps run in fixed order: header, size
 * checks, transforms, row reads, then conversion. Each libpng step runs in its own small function
 * with its own jump point, and its failure becomes an Error carrying the recorded text. The
 * Decoder destructor frees the libpng structures on every return path.
 */
#include "panels/community/panel_png.h"

#include <png.h>

#include "panels/community/colour.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

namespace korvane::panels {
namespace {

// libpng reports faults by longjmp; the frames that set the jump points below
// hold nothing that needs destroying, and the decoder state lives outside them.
struct Decoder {
  png_structp png = nullptr;
  png_infop info = nullptr;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t at = 0;
  // Written by on_error. Still empty means no libpng message was recorded, and decoder_error uses
  // its own text.
  char message[256] = {};

  ~Decoder() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }
};

void on_error(png_structp png, png_const_charp text) {
  auto* d = static_cast<Decoder*>(png_get_error_ptr(png));
  // The text is copied into the Decoder, truncated to 255 characters, before leaving through the
  // jump point of the step now running.
  std::snprintf(d->message, sizeof d->message, "%s", text != nullptr ? text : "PNG decoding failed");
  png_longjmp(png, 1);
}

// Warnings are dropped; only errors stop decoding.
void on_warning(png_structp, png_const_charp) {}

void on_read(png_structp png, png_bytep out, png_size_t length) {
  auto* d = static_cast<Decoder*>(png_get_io_ptr(png));
  // at never exceeds size, so size - at cannot wrap. A read past the end becomes a libpng error
  // that arrives at on_error.
  if (length > d->size - d->at) png_error(png, "PNG data ends early");
  std::memcpy(out, d->data + d->at, length);
  d->at += length;
}

struct Header {
  png_uint_32 width = 0, height = 0;
};

bool read_header(Decoder& d, Header& h) {
  // setjmp returns nonzero when on_error jumps back here, turning a libpng fault into a false
  // return.
  if (setjmp(png_jmpbuf(d.png))) return false;
  png_read_info(d.png, d.info);
  h.width = png_get_image_width(d.png, d.info);
  h.height = png_get_image_height(d.png, d.info);
  return true;
}

bool set_transforms(Decoder& d, std::size_t& row_bytes, int& colour_type, int& depth) {
  if (setjmp(png_jmpbuf(d.png))) return false;
  png_set_expand(d.png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
  // 16-bit samples become 8-bit, so depth is 8 for every accepted colour type below.
  png_set_scale_16(d.png);
  // png_read_image then runs every Adam7 pass, so interlaced files come out as whole rows.
  png_set_interlace_handling(d.png);
  png_read_update_info(d.png, d.info);
  row_bytes = png_get_rowbytes(d.png, d.info);
  colour_type = png_get_color_type(d.png, d.info);
  depth = png_get_bit_depth(d.png, d.info);
  return true;
}

bool read_rows(Decoder& d, png_bytepp rows) {
  if (setjmp(png_jmpbuf(d.png))) return false;
  png_read_image(d.png, rows);
  return true;
}

Error decoder_error(const Decoder& d) { return Error{d.message[0] != '\0' ? d.message : "PNG decoding failed"}; }

}  // namespace

Result<gui::ColorImage> decode_panel_png(std::span<const std::uint8_t> bytes, std::uint32_t max_texture_side) {
  Decoder d;
  d.data = bytes.data();
  d.size = bytes.size();
  d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d, on_error, on_warning);
  if (d.png == nullptr) return Error{"cannot start the PNG decoder"};
  d.info = png_create_info_struct(d.png);
  if (d.info == nullptr) return Error{"cannot start the PNG decoder"};
  png_set_read_fn(d.png, &d, on_read);
  png_set_chunk_malloc_max(d.png, png_memory_limit);

  Header h;
  if (!read_header(d, h)) return decoder_error(d);
  // A side must fit both the format limit and the device's texture limit. With max_texture_side
  // 16384, height 16385 is refused even though it is under png_max_height.
  const std::uint32_t max_w = std::min(png_max_width, max_texture_side);
  const std::uint32_t max_h = std::min(png_max_height, max_texture_side);
  if (h.width < 1 || h.width > max_w || h.height < 1 || h.height > max_h) {
    return Error{"image is " + std::to_string(h.width) + "x" + std::to_string(h.height)};
  }
  const std::size_t pixels = std::size_t{h.width} * h.height;
  // Four output bytes per pixel: 4096 × 4097 = 16781312 pixels exceeds 67108864 / 4 = 16777216.
  // The product cannot overflow, since both sides are bounded by the checks above.
  if (pixels > png_memory_limit / 4) {
    return Error{"image is " + std::to_string(h.width) + "x" + std::to_string(h.height) + ", more than " +
                 std::to_string(png_memory_limit) + " bytes decoded"};
  }

  std::size_t row_bytes = 0;
  int colour_type = 0;
  int depth = 0;
  if (!set_transforms(d, row_bytes, colour_type, depth)) return decoder_error(d);
  if (colour_type == PNG_COLOR_TYPE_PALETTE) return Error{"indexed PNG did not expand"};
  const std::size_t channels = colour_type == PNG_COLOR_TYPE_GRAY         ? 1
                               : colour_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                               : colour_type == PNG_COLOR_TYPE_RGB        ? 3
                               : colour_type == PNG_COLOR_TYPE_RGBA       ? 4
                                                                          : 0;
  // After expansion and scaling each sample is one byte, so a row must hold between channels ×
  // width and 4 × width bytes. Anything else is refused before the buffer is sized from row_bytes.
  if (channels == 0 || depth != 8 || row_bytes < channels * h.width || row_bytes > 4 * std::size_t{h.width}) {
    return Error{"unexpected PNG layout after expansion"};
  }

  std::vector<std::uint8_t> decoded(row_bytes * h.height, 0);
  std::vector<png_bytep> rows(h.height);
  // Each row pointer addresses its slice of one contiguous buffer.
  for (std::size_t y = 0; y < h.height; ++y) rows[y] = decoded.data() + y * row_bytes;
  if (!read_rows(d, rows.data())) return decoder_error(d);

  gui::ColorImage image(h.width, h.height);
  gui::Color32* out = image.pixels.data();
  for (std::size_t y = 0; y < h.height; ++y) {
    const std::uint8_t* in = rows[y];
    for (std::size_t x = 0; x < h.width; ++x, in += channels, ++out) {
      std::uint8_t r = 0, g = 0, b = 0, a = 255;
      switch (channels) {
        case 1: r = g = b = in[0]; break;
        case 2: r = g = b = in[0]; a = in[1]; break;
        case 3: r = in[0]; g = in[1]; b = in[2]; break;
        default: r = in[0]; g = in[1]; b = in[2]; a = in[3]; break;
      }
      *out = gui::Color32{premultiply(r, a), premultiply(g, a), premultiply(b, a), a};
    }
  }
  return image;
}

}  // namespace korvane::panels
