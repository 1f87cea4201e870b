#pragma once
// Strict base64 of the standard alphabet. The plain form, as rig texts carry
// network weights: any trailing "=" is dropped, then only canonical unpadded
// text is accepted (no white space, no inner "=", no length of 4k + 1, zero
// spare bits in a final group of two or three symbols). The padded form asks
// for canonical "=" padding as well.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace korvane {

// The text without its trailing "=".
std::string_view strip_base64_padding(std::string_view text);

// How many bytes the text decodes to, judged from its length alone (after the
// padding is dropped); none for a length of 4k + 1.
std::optional<std::size_t> base64_decoded_size(std::string_view text);

// Decodes into out, which must hold exactly base64_decoded_size(text) bytes;
// false for any text that is not strict base64 (out is then undefined).
bool decode_base64_into(std::string_view text, std::span<std::uint8_t> out);

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

// Only a length of 4k with the one or two "=" the last group needs, or none.
std::optional<std::vector<std::uint8_t>> decode_padded_base64(std::string_view text);

}  // namespace korvane
