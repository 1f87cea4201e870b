#pragma once
// Equality of parsed trees as JSON values.

#include "engine/json/value.h"

namespace korvane::json {

// Same kind and same value: an integer never equals a number written with a
// fraction or exponent (16 and 16.0 differ), numbers of one kind compare by
// value, texts byte for byte, arrays element by element, objects by their
// members whatever their order (a key given twice matches only the same
// values in the same order).
bool same_value(const Value& a, const Value& b);

}  // namespace korvane::json
