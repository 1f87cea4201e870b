#pragma once
#include <cstdint>
#include <string_view>

namespace korvane::catalogue {

// How a parameter's values are read: any value, whole steps, off and on, or
// one of named choices. The unit word decides, read per device.
inline constexpr std::uint8_t kContinuousParam = 0;
inline constexpr std::uint8_t kSteppedParam = 1;
inline constexpr std::uint8_t kSwitchParam = 2;
inline constexpr std::uint8_t kChoiceParam = 3;

std::uint8_t param_kind(std::string_view key, std::string_view unit);

}  // namespace korvane::catalogue
