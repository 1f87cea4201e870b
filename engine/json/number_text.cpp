/*
 * Turns a float or double into its shortest round-tripping decimal text. One generic routine takes
 * the scientific output of std::to_chars and splits it into a sign, a string of digits and an
 * exponent. It then lays the digits out as a plain decimal or keeps them in exponent form,
 * depending on the exponent.
 */
#include "engine/json/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace korvane::json {
namespace {

template <class F>
void append_shortest(std::string& out, F v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // Scientific form gives the shortest round-tripping digits and their exponent.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (ec != std::errc{}) std::abort();  // 64 bytes always suffice
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));

  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  // For 123.456, to_chars gives 1.23456e+02, so digits becomes 123456, exponent becomes 2 and
  // point becomes 3.
  std::size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_at + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const int n = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  // A point from 1 to 16 prints plainly: 123456 with point 3 gives 123.456, while 24 (digits 24,
  // point 2) has n <= point and becomes 24.0; 1e15 is padded with fifteen zeros.
  if (point > 0 && point <= 16) {
    if (n <= point) {
      out += digits;
      out.append(static_cast<std::size_t>(point - n), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(point));
      out += '.';
      out.append(digits, static_cast<std::size_t>(point));
    }
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(exponent);
  }
}

}  // namespace

void append_number(std::string& out, double v) { append_shortest(out, v); }
void append_number(std::string& out, float v) { append_shortest(out, v); }

}  // namespace korvane::json
