#pragma once
// What the every-device table allows each device key beyond the defaults of
// DeviceLimits (+24 dBFS ceiling, silent with silence in and after reset).
#include <string_view>

#include "engine/testing/device_checks.h"

namespace korvane::testing {

DeviceLimits limits_for_key(std::string_view key);

}  // namespace korvane::testing
