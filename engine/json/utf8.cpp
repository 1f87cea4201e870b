/*
 * Checks UTF-8 one sequence at a time. utf8_length judges the lead byte and narrows the range
 * allowed for the first continuation byte. is_utf8 and lossy_utf8 walk the text by the lengths it
 * returns, and lossy_utf8 puts U+FFFD in place of a single byte wherever that length is 0.
 */
#include "engine/json/utf8.h"

namespace korvane::json {

std::size_t utf8_length(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  std::size_t n;
  // lo and hi bound only the first continuation byte; lead bytes E0, ED, F0 and F4 narrow them,
  // while later continuation bytes always take 80 to BF.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut short by the end of s is ill-formed, so a lone C3 as the last byte gives 0.
  if (i + n > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return n;
}

bool is_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = utf8_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::size_t append_utf8_or_replacement(std::string& out, std::string_view s, std::size_t i) {
  const std::size_t n = utf8_length(s, i);
  if (n == 0) {
    out += "\xEF\xBF\xBD";
    // Only the bad lead byte is consumed, so the byte after it gets its own try: C3 ED A0 80
    // yields four replacements.
    return 1;
  }
  out.append(s, i, n);
  return n;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) i += append_utf8_or_replacement(out, s, i);
  return out;
}

}  // namespace korvane::json
