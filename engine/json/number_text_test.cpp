/*
 * Tests append_number against fixed expected texts for doubles and floats. It then uses random bit
 * patterns to check that every finite value reads back bit for bit through std::from_chars, using
 * no more significant digits than max_digits10. A last test checks that the library's array writer
 * and reader keep every bit.
 */
#include <bit>
#include <charconv>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/json/json.h"
#include "engine/json/number_text.h"

namespace korvane::json {
namespace {

template <class F>
std::string text_of(F v) {
  std::string s;
  append_number(s, v);
  return s;
}

TEST(NumberText, ShortestTextOfKnownDoubles) {
  const struct {
    double v;
    const char* text;
  } cases[] = {
      {0.1, "0.1"},
      {0.3, "0.3"},
      {1.0 / 3.0, "0.3333333333333333"},
      {24.0, "24.0"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {-1.5, "-1.5"},
      {123.456, "123.456"},
      {1e15, "1000000000000000.0"},
      {9007199254740992.0, "9007199254740992.0"},
      {1e16, "1e16"},
      {1e21, "1e21"},
      {1.5e300, "1.5e300"},
      {0.00001, "0.00001"},
      {0.000012, "0.000012"},
      {1e-6, "1e-6"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
  };
  // The cases sit on each side of the layout limits: 1e15 stays plain while 1e16 takes exponent
  // form, and 0.00001 stays plain while 1e-6 does not. They also cover the smallest subnormal and
  // both extremes.
  for (const auto& c : cases) EXPECT_EQ(text_of(c.v), c.text);
}

TEST(NumberText, ShortestTextOfKnownFloats) {
  const struct {
    float v;
    const char* text;
  } cases[] = {
      {0.1f, "0.1"},
      {0.3f, "0.3"},
      {-0.0f, "-0.0"},
      {16777216.0f, "16777216.0"},
      {3.4028235e38f, "3.4028235e38"},
      {1e-45f, "1e-45"},
      {std::numeric_limits<float>::min(), "1.1754944e-38"},
      {1.0f / 3.0f, "0.33333334"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(c.v), c.text);
}

// Builds F from raw bits, so subnormals and negative zero are tried as well; non-finite patterns
// are skipped because they would be written as null.
template <class F, class Bits>
void expect_round_trip(Bits bits) {
  F v = std::bit_cast<F>(bits);
  if (!std::isfinite(v)) return;
  std::string s = text_of(v);
  F back{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), back);
  ASSERT_TRUE(ec == std::errc{} && end == s.data() + s.size()) << s;
  ASSERT_EQ(std::bit_cast<Bits>(back), bits) << s;
  // Counts significant digits in the mantissa before any e, with leading and trailing zeros
  // stripped. So 1000000000000000.0 counts as 1, 0.000012 counts as 2, and a zero counts as none.
  std::string digits;
  for (char c : s.substr(0, s.find('e'))) {
    if (c >= '0' && c <= '9') digits += c;
  }
  digits.erase(0, digits.find_first_not_of('0'));
  digits.erase(digits.find_last_not_of('0') + 1);
  ASSERT_LE(digits.size(), static_cast<std::size_t>(std::numeric_limits<F>::max_digits10)) << s;
}

// The fixed seed makes the 100000 draws of each type the same on every run.
TEST(NumberText, RandomBitPatternsReadBackExactly) {
  std::mt19937_64 rng(20240611);
  for (int i = 0; i < 100000; ++i) {
    expect_round_trip<double>(rng());
    expect_round_trip<float>(static_cast<std::uint32_t>(rng()));
  }
}

// The loop stops at 5000 finite doubles; floats are collected alongside, so their count is
// whatever share of the floats drawn was finite.
TEST(NumberText, WriterAndReaderAgreeOnEveryBit) {
  std::mt19937_64 rng(7);
  std::vector<double> doubles;
  std::vector<float> floats;
  while (doubles.size() < 5000) {
    double d = std::bit_cast<double>(rng());
    float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    if (std::isfinite(d)) doubles.push_back(d);
    if (std::isfinite(f)) floats.push_back(f);
  }
  // The whole vector goes out as one JSON array and comes back through the library's own reader,
  // so that reader's number parsing must agree with the writer's text.
  Result<std::vector<double>> d = read(write(doubles, ArrayOf<F64>{}), ArrayOf<F64>{});
  ASSERT_TRUE(d.ok()) << d.error();
  Result<std::vector<float>> f = read(write(floats, ArrayOf<F32>{}), ArrayOf<F32>{});
  ASSERT_TRUE(f.ok()) << f.error();
  for (std::size_t i = 0; i < doubles.size(); ++i) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(d.value()[i]), std::bit_cast<std::uint64_t>(doubles[i]));
  }
  for (std::size_t i = 0; i < floats.size(); ++i) {
    ASSERT_EQ(std::bit_cast<std::uint32_t>(f.value()[i]), std::bit_cast<std::uint32_t>(floats[i]));
  }
}

}  // namespace
}  // namespace korvane::json
