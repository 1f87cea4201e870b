/*
 * Tests decode_panel_png against several kinds of input: PNGs written on the fly with libpng from
 * a PngSource, hand-built files that carry only a header, the Tolva image files, and damaged
 * copies of one of them. The checks cover expansion of each colour type to premultiplied RGBA and
 * interlaced decoding. They also cover the size refusals made from the header before any pixels
 * are read, and a non-empty error for broken input.
 */
#include "panels/community/panel_png.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <string>
#include <vector>

#include "panels/community/testing/tolva_files.h"

namespace korvane::panels {
namespace {

using testing::tolva_file;

using Bytes = std::vector<std::uint8_t>;

// One image for write_png. palette and transparency are written only when non-empty.
struct PngSource {
  std::uint32_t width = 0, height = 0;
  int depth = 8;
  int colour_type = PNG_COLOR_TYPE_RGB;
  int interlace = PNG_INTERLACE_NONE;
  std::vector<Bytes> rows{};  // packed samples as the file stores them
  std::vector<png_color> palette{};
  std::vector<png_byte> transparency{};
};

// libpng write callback: appends each block libpng emits to the Bytes given as the io pointer.
void append_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Encodes s with libpng. A libpng fault jumps back to the setjmp, frees the write structures and
// returns false.
bool write_png(const PngSource& s, Bytes& out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, append_bytes, nullptr);
  png_set_IHDR(png, info, s.width, s.height, s.depth, s.colour_type, s.interlace, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
  if (!s.transparency.empty()) {
    png_set_tRNS(png, info, s.transparency.data(), static_cast<int>(s.transparency.size()), nullptr);
  }
  png_write_info(png, info);
  std::vector<png_bytep> rows;
  for (const Bytes& r : s.rows) rows.push_back(const_cast<png_bytep>(r.data()));
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

Bytes encode(const PngSource& s) {
  Bytes out;
  EXPECT_TRUE(write_png(s, out));
  return out;
}

// Writes v most significant byte first, the byte order PNG uses for its integers.
void put_u32(Bytes& b, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A chunk is its data length, the four type letters, the data, then a CRC-32 over type and data
// but not the length.
void put_chunk(Bytes& b, const char* type, const Bytes& data) {
  put_u32(b, static_cast<std::uint32_t>(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  b.insert(b.end(), body.begin(), body.end());
  put_u32(b, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// A file whose header claims width × height RGBA pixels but that carries no
// pixel data: decoding it would fail, so a size refusal proves it came first.
Bytes header_only(std::uint32_t width, std::uint32_t height) {
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  put_u32(ihdr, width);
  put_u32(ihdr, height);
  // Bit depth 8, colour type 6 for RGBA, then compression, filter and interlace methods 0.
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  put_chunk(b, "IHDR", ihdr);
  // An empty IDAT chunk: a file that passes the size checks still fails once its rows are read.
  put_chunk(b, "IDAT", {});
  put_chunk(b, "IEND", {});
  return b;
}

using Pixels = std::vector<std::uint8_t>;

// Flattens each pixel to r, g, b, a bytes. A failed decode records a test failure and returns
// nothing, so the comparison that follows fails too.
Pixels decoded(const Bytes& file) {
  Result<gui::ColorImage> r = decode_panel_png(file);
  if (!r.ok()) {
    ADD_FAILURE() << r.error();
    return {};
  }
  Pixels bytes;
  for (const gui::Color32& c : r.value().pixels) bytes.insert(bytes.end(), {c.r, c.g, c.b, c.a});
  return bytes;
}

TEST(PanelPng, ColourTypesExpandToPremultipliedRgba) {
  // 1-bit grey: pixels 1, 0, 1 packed high bit first.
  PngSource grey1{.width = 3, .height = 1, .depth = 1, .colour_type = PNG_COLOR_TYPE_GRAY, .rows = {{0b1010'0000}}};
  // 1-bit grey 1 expands to 255 and 0 stays 0, both opaque.
  EXPECT_EQ(decoded(encode(grey1)), (Pixels{255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}));

  // 16-bit RGBA: 0x8080 scales to 128 exactly; the second pixel is red at half alpha.
  PngSource rgba16{.width = 2, .height = 1, .depth = 16, .colour_type = PNG_COLOR_TYPE_RGB_ALPHA,
                   .rows = {{0xFF, 0xFF, 0x80, 0x80, 0x00, 0x00, 0xFF, 0xFF,  //
                             0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x80, 0x80}}};
  EXPECT_EQ(decoded(encode(rgba16)), (Pixels{255, 128, 0, 255, 128, 0, 0, 128}));

  // Palette with a transparency chunk: entry 0 at alpha 128 (200·128/255 = 100.4,
  // 100·128/255 = 50.2, 50·128/255 = 25.1), entry 1 opaque.
  PngSource palette{.width = 2, .height = 1, .depth = 8, .colour_type = PNG_COLOR_TYPE_PALETTE,
                    .rows = {{0, 1}}, .palette = {{200, 100, 50}, {10, 20, 30}}, .transparency = {128}};
  EXPECT_EQ(decoded(encode(palette)), (Pixels{100, 50, 25, 128, 10, 20, 30, 255}));

  PngSource grey_alpha{.width = 2, .height = 1, .colour_type = PNG_COLOR_TYPE_GRAY_ALPHA, .rows = {{200, 0, 90, 255}}};
  // Grey 200 at alpha 0 premultiplies to all zeros. Grey 90 at full alpha stays 90.
  EXPECT_EQ(decoded(encode(grey_alpha)), (Pixels{0, 0, 0, 0, 90, 90, 90, 255}));

  PngSource rgb{.width = 1, .height = 2, .colour_type = PNG_COLOR_TYPE_RGB, .rows = {{1, 2, 3}, {250, 251, 252}}};
  // RGB without alpha gains alpha 255 and keeps its samples.
  EXPECT_EQ(decoded(encode(rgb)), (Pixels{1, 2, 3, 255, 250, 251, 252, 255}));
}

TEST(PanelPng, InterlacedImageDecodesLikeAPlainOne) {
  PngSource plain{.width = 9, .height = 9, .colour_type = PNG_COLOR_TYPE_RGB_ALPHA};
  // Each pixel differs in red and green, and most differ in alpha (255 − x·y, down to 191). A
  // pixel placed by the wrong pass would therefore change the output.
  for (std::uint32_t y = 0; y < 9; ++y) {
    Bytes row;
    for (std::uint32_t x = 0; x < 9; ++x) {
      row.insert(row.end(), {static_cast<std::uint8_t>(x * 28), static_cast<std::uint8_t>(y * 28), 77,
                             static_cast<std::uint8_t>(255 - x * y)});
    }
    plain.rows.push_back(row);
  }
  PngSource interlaced = plain;
  interlaced.interlace = PNG_INTERLACE_ADAM7;
  const Pixels a = decoded(encode(plain));
  EXPECT_EQ(a.size(), 9u * 9u * 4u);
  // Adam7 stores pixels across seven passes. Decoding must put them back exactly where the plain
  // file has them.
  EXPECT_EQ(decoded(encode(interlaced)), a);
}

TEST(PanelPng, TolvaImagesDecodeAtTheirSizes) {
  const std::tuple<const char*, std::uint32_t, std::uint32_t> images[] = {
      {"bg.png", 960, 540},     {"tolva0.png", 440, 300}, {"tolva1.png", 440, 300}, {"tolva2.png", 440, 300},
      {"tolva3.png", 440, 300}, {"knob.png", 256, 256},   {"logo.png", 360, 125}};
  for (const auto& [name, w, h] : images) {
    SCOPED_TRACE(name);
    Result<gui::ColorImage> r = decode_panel_png(tolva_file(name));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().width, w);
    EXPECT_EQ(r.value().height, h);
    ASSERT_EQ(r.value().pixels.size(), std::size_t{w} * h);
    bool premultiplied = true;
    // A premultiplied pixel never has a colour channel above its alpha.
    for (const gui::Color32& p : r.value().pixels) premultiplied = premultiplied && p.r <= p.a && p.g <= p.a && p.b <= p.a;
    EXPECT_TRUE(premultiplied);
  }
}

TEST(PanelPng, OversizedImagesAreRefusedFromTheHeader) {
  // 1-bit grey keeps the rows small: 4097 pixels pack into 513 bytes, and 4096 into 512.
  PngSource wide{.width = 4097, .height = 10, .depth = 1, .colour_type = PNG_COLOR_TYPE_GRAY,
                 .rows = std::vector<Bytes>(10, Bytes(513, 0))};
  Result<gui::ColorImage> r = decode_panel_png(encode(wide));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "image is 4097x10");

  PngSource widest = wide;
  widest.width = 4096;
  widest.rows.assign(10, Bytes(512, 0));
  // Width 4096 is exactly png_max_width and still decodes.
  EXPECT_TRUE(decode_panel_png(encode(widest)).ok());

  struct Case {
    std::uint32_t width, height, max_side;
    std::string message;
  };
  // Width 4097 and height 262145 pass a large texture limit but break the format limits. The next
  // two break only max_side. The last fits every side limit, but 4096 × 4097 = 16781312 pixels is
  // over 67108864 / 4 = 16777216.
  const Case cases[] = {
      {4097, 10, 1u << 30, "image is 4097x10"},
      {10, 262145, 1u << 30, "image is 10x262145"},
      {10, 16385, 16384, "image is 10x16385"},  // beyond the device's largest texture
      {16385, 10, 16384, "image is 16385x10"},
      {4096, 4097, 1u << 30, "image is 4096x4097, more than 67108864 bytes decoded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // header_only files have no pixel data, so each of these messages can only come from the
    // header checks.
    Result<gui::ColorImage> refused = decode_panel_png(header_only(c.width, c.height), c.max_side);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), c.message);
  }
  // Within every limit the same kind of file gets as far as its missing pixels.
  Result<gui::ColorImage> empty = decode_panel_png(header_only(1000, 1000), 16384);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().find("image is"), std::string::npos) << empty.error();
}

TEST(PanelPng, DamagedFilesFailWithAMessage) {
  const Bytes good = tolva_file("knob.png");
  ASSERT_FALSE(good.empty());
  Bytes flipped = good;
  flipped[flipped.size() / 2] ^= 0x5A;
  // Each case must fail with some message. Which libpng step reports the fault is not checked.
  const Bytes cases[] = {
      {},
      Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'},
      Bytes(good.begin(), good.begin() + 8),
      Bytes(good.begin(), good.begin() + 40),
      Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)),
      flipped,
  };
  for (const Bytes& b : cases) {
    SCOPED_TRACE(b.size());
    Result<gui::ColorImage> r = decode_panel_png(b);
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().empty());
  }
}

}  // namespace
}  // namespace korvane::panels
