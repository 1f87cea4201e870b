#pragma once
// Where a value sits in the text being read, for placing errors, and how
// messages name values.

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/json/result.h"
#include "engine/json/value.h"

namespace korvane::json {

// The text being read, for placing errors; messages get " at line L column
// C" when it is known.
class Context {
 public:
  static constexpr std::size_t no_limit = static_cast<std::size_t>(-1);

  Context() = default;
  // entry_limit bounds the list and map entries a read keeps, in all.
  explicit Context(std::string_view source, std::size_t entry_limit = no_limit)
      : source_(source), entries_left_(entry_limit), entry_limit_(entry_limit) {}

  // Counts one more entry kept; past the limit, "too many entries" at offset.
  Status keep_entry(std::size_t offset) const;

  Error fail(std::string message, std::size_t offset) const;
  // "invalid type: integer `5`, expected a string"
  Error invalid_type(const Value& found, std::string_view expected) const;
  // "invalid value: integer `-1`, expected u32"
  Error invalid_value(const Value& found, std::string_view expected) const;
  // "invalid length 1, expected an array of length 2"
  Error invalid_length(std::size_t length, std::string_view expected, std::size_t offset) const;

 private:
  std::string_view source_;
  mutable std::size_t entries_left_ = no_limit;
  std::size_t entry_limit_ = no_limit;
};

// How a message names a value: null, boolean `true`, integer `5`, floating
// point `2.5`, string "abc", sequence, map.
std::string describe(const Value& v);

}  // namespace korvane::json
