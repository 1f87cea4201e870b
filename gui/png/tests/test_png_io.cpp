/*
 * Unit tests for the PNG codec: a lossless encode and decode round trip, errors for garbage bytes
 * and for a buffer that does not match its size, and premultiplication in to_color_image.
 */
#include <gtest/gtest.h>

#include "gui/png/png_io.h"

namespace korvane::gui {
namespace {

TEST(PngIo, EncodeDecodeRoundTripKeepsEveryByte) {
  RgbaImage img{3, 2, {}};
  // A 3x2 image needs 24 bytes. The values 0 to 230 in steps of 10 all fit in a byte.
  for (uint8_t i = 0; i < 24; ++i) img.rgba.push_back(static_cast<uint8_t>(i * 10));
  auto encoded = encode_png(img);
  ASSERT_TRUE(std::holds_alternative<std::vector<uint8_t>>(encoded));
  auto decoded = decode_png(std::get<std::vector<uint8_t>>(encoded));
  ASSERT_TRUE(std::holds_alternative<RgbaImage>(decoded));
  const auto& back = std::get<RgbaImage>(decoded);
  EXPECT_EQ(back.width, 3u);
  EXPECT_EQ(back.height, 2u);
  EXPECT_EQ(back.rgba, img.rgba);
}

TEST(PngIo, BadBytesAndBadSizesAreErrors) {
  const std::vector<uint8_t> junk{1, 2, 3, 4, 5};
  EXPECT_TRUE(std::holds_alternative<PngError>(decode_png(junk)));
  // A 2x2 image needs 16 bytes, but only 3 are given, so encoding must fail before libpng is
  // called.
  RgbaImage wrong{2, 2, std::vector<uint8_t>(3)};
  EXPECT_TRUE(std::holds_alternative<PngError>(encode_png(wrong)));
}

TEST(PngIo, ToColorImagePremultiplies) {
  RgbaImage img{1, 1, {200, 100, 50, 128}};
  const ColorImage c = to_color_image(img);
  // 200 * 128 / 255 = 100.4, 100 * 128 / 255 = 50.2, 50 * 128 / 255 = 25.1
  EXPECT_EQ(c.pixels[0], (Color32{100, 50, 25, 128}));
}

}  // namespace
}  // namespace korvane::gui
