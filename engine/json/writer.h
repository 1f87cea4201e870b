#pragma once
// Compact JSON output, written in the order the caller gives.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/value.h"

namespace korvane::json {

// Appends values with no white space; commas and colons are placed for the
// caller. Inside an object every value must follow key().
class Writer {
 public:
  void null();
  void boolean(bool b);
  void integer(std::int64_t n);
  void unsigned_integer(std::uint64_t n);
  void number(double v);  // shortest text, see number_text.h; non-finite gives null
  void number(float v);
  // Quote, backslash and control characters are escaped (\b \t \n \f \r, else
  // \u00xx); other bytes pass through. Bytes that are not UTF-8 become U+FFFD
  // so the output always reads back.
  void text(std::string_view s);
  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();
  // A whole tree, members in their order (repeats included).
  void value(const Value& v);

  const std::string& output() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void separate();

  std::string out_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  bool after_key_ = false;
};

// The compact JSON text of a tree.
std::string write_value(const Value& v);

// Appends s as a quoted JSON string, escaped as Writer::text does.
void append_quoted(std::string& out, std::string_view s);

}  // namespace korvane::json
