#pragma once
// Shortest decimal text of floating-point numbers.

#include <string>

namespace korvane::json {

// Appends the shortest decimal text that reads back as exactly v: plain
// decimals for magnitudes from 1e-5 up to below 1e16, where whole values keep
// ".0" (24.0, -0.0), and exponent form outside that (1e21, 5e-324). JSON has
// no NaN or infinity, so a non-finite v is written as null; readers of
// number fields refuse null, so callers keep values finite.
void append_number(std::string& out, double v);

// The same for a 32-bit float: the shortest text that reads back as the same
// float (3.4028235e38, 0.1).
void append_number(std::string& out, float v);

}  // namespace korvane::json
