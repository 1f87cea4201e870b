#pragma once
#include <cstdint>
#include <string_view>

namespace korvane::catalogue {

// The 31-bit id a host sees for a parameter: FNV-1a of the name, top bit cleared.
constexpr std::uint32_t param_id(std::string_view name) {
    std::uint32_t hash = 2166136261u;
    for (char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash & 0x7fffffffu;
}

}  // namespace korvane::catalogue
