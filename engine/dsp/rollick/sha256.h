#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace korvane::rollick {

// SHA-256 as 64 lower-case hexadecimal digits (empty if the system's provider fails).
std::string sha256_of(std::span<const std::uint8_t> bytes);

}  // namespace korvane::rollick
