#pragma once
// Message digests and the system's random source: OpenSSL and getrandom on Linux, BCrypt on
// Windows.
#include <array>
#include <cstdint>
#include <span>

namespace korvane::platform {

using Sha1 = std::array<std::uint8_t, 20>;
using Sha256 = std::array<std::uint8_t, 32>;

// False only when the system's provider fails.
bool sha1(std::span<const std::uint8_t> data, Sha1& out);
bool sha256(std::span<const std::uint8_t> data, Sha256& out);
// Fills out from the system's cryptographic random source.
bool system_random(std::span<std::uint8_t> out);

}  // namespace korvane::platform
