#pragma once
#include <cstdint>
#include <string>

namespace korvane::panels {

// A fresh gesture number from the process-wide counter (the first is 1),
// shared by every editor of every instance.
std::uint64_t next_gesture_number();

// The marker a dragged or edited control writes with: "ui-" and the number.
std::string gesture_marker(std::uint64_t gesture);

}  // namespace korvane::panels
