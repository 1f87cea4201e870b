#pragma once
// Strict base64: the standard alphabet, length a multiple of 4, canonical "="
// padding only at the end and zero bits under it. Anything else is refused.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace korvane::lumo {

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace korvane::lumo
