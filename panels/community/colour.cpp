#include "panels/community/colour.h"

#include "engine/text/hex_digit.h"

namespace korvane::panels {
namespace {

// The byte written by the two characters at `at`, or none. Bytes of a
// multi-byte character are never hex digits, so a pair cut through one fails.
std::optional<std::uint8_t> hex_byte(std::string_view s, std::size_t at) {
  if (at + 2 > s.size()) return std::nullopt;
  const int hi = hex_digit(s[at]);
  const int lo = hex_digit(s[at + 1]);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<std::uint8_t>(hi * 16 + lo);
}

}  // namespace

gui::Color32 parse_hex_colour(std::optional<std::string_view> text, gui::Color32 fallback) {
  if (!text || text->empty() || text->front() != '#') return fallback;
  const std::string_view s = *text;
  const auto r = hex_byte(s, 1), g = hex_byte(s, 3), b = hex_byte(s, 5);
  if (!r || !g || !b) return fallback;
  if (s.size() == 7) return gui::Color32::from_rgb(*r, *g, *b);
  if (s.size() != 9) return fallback;
  const std::uint8_t a = hex_byte(s, 7).value_or(255);
  if (a == 0) return {0, 0, 0, 0};
  return {premultiply(*r, a), premultiply(*g, a), premultiply(*b, a), a};
}

gui::Color32 parse_hex_colour(const std::optional<std::string>& text, gui::Color32 fallback) {
  if (!text) return fallback;
  return parse_hex_colour(std::optional<std::string_view>(*text), fallback);
}

}  // namespace korvane::panels
