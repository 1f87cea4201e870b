#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace korvane::rollick {

// SHA-256 as 64 lower-case hexadecimal digits (empty if OpenSSL cannot run).
std::string sha256_of(std::span<const std::uint8_t> bytes);

}  // namespace korvane::rollick
