#pragma once
// Strict JSON parsing into a Value tree.

#include <cstddef>
#include <string_view>

#include "engine/json/result.h"
#include "engine/json/shape.h"
#include "engine/json/value.h"

namespace korvane::json {

// Arrays and objects may nest this deep; one level more is refused with
// "recursion limit exceeded".
inline constexpr std::size_t max_nesting = 127;
// A number may be this many bytes long, far more than any double needs to be
// written exactly; a longer one is refused with "number too long", placed
// just past its first byte too many.
inline constexpr std::size_t max_number_length = 4096;

// Parses exactly one JSON value; only space, tab, CR and LF may follow it (a
// NUL byte is no end). A byte-order mark is refused. Errors read like
// "trailing characters at line 1 column 5" (columns count bytes; column 0 is
// before the first byte).
Result<Value> parse(std::string_view text);
// The same, building only what the shape keeps; the rest is checked and
// dropped, with the same errors as the full parse.
Result<Value> parse(std::string_view text, ShapeRef shape);

// " at line L column C" for a byte offset into text (the number of bytes
// consumed when the fault was seen).
std::string location(std::string_view text, std::size_t offset);

}  // namespace korvane::json
