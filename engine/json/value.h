#pragma once
// The parsed JSON tree. Objects keep every member in document order, repeated
// keys included, so record readers decide what a repeat means.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::json {

enum class Kind : std::uint8_t { null, boolean, integer, unsigned_integer, floating, string, array, object };

struct Member;

struct Value {
  Kind kind = Kind::null;
  bool boolean = false;
  std::int64_t integer = 0;         // Kind::integer (negative values)
  std::uint64_t unsigned_integer = 0;  // Kind::unsigned_integer (non-negative values)
  double floating = 0.0;            // Kind::floating
  // The string's content, or for Kind::floating the number as written, so a
  // 32-bit field can round from the text itself. "-0" is held as the unsigned
  // 0 with the text "-0", for readers that want integers written without sign.
  std::string text;
  std::vector<Value> items;     // Kind::array
  std::vector<Member> members;  // Kind::object
  // Byte offset just past the value in the parsed text; 0 for trees built by hand.
  std::size_t end = 0;

  bool is_number() const {
    return kind == Kind::integer || kind == Kind::unsigned_integer || kind == Kind::floating;
  }
  // The first member named key, or null.
  const Value* find(std::string_view key) const;
};

struct Member {
  std::string key;
  std::size_t key_end = 0;  // byte offset just past the key's closing quote
  Value value;
};

}  // namespace korvane::json
