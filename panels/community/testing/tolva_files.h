#pragma once
// Tolva's built-in files, read through the module's own asset routine.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "modules/tolva/tolva_routines.h"

namespace korvane::panels::testing {

// Empty when the module has no file of that name.
inline std::vector<std::uint8_t> tolva_file(std::string_view wanted) {
  const CommunityAbi* abi = tolva_routines();
  for (std::uint32_t i = 0;; ++i) {
    const char* name = nullptr;
    const std::uint8_t* data = nullptr;
    std::uint32_t len = 0;
    if (abi->asset(i, &name, &data, &len) != 0) return {};
    if (name == wanted) return std::vector<std::uint8_t>(data, data + len);
  }
}

inline std::string tolva_text(std::string_view wanted) {
  const std::vector<std::uint8_t> bytes = tolva_file(wanted);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace korvane::panels::testing
