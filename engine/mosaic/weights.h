#pragma once
// Network weights as rig texts carry them: strict base64 (base64.h) of 32-bit
// IEEE 754 floats stored least significant byte first. The list is sized from
// the text, never from a count written elsewhere.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace korvane::mosaic {

// A capture's weights: one to three bytes left over at the end are ignored.
std::optional<std::vector<float>> decode_weights_base64(std::string_view text);

// Exactly count floats: any other decoded length is refused.
std::optional<std::vector<float>> decode_weights_base64(std::string_view text, std::size_t count);

}  // namespace korvane::mosaic
