/*
 * Hands out increasing gesture numbers from one atomic counter and turns them into write markers.
 */
#include "panels/controls/gesture_counter.h"

#include <atomic>

namespace korvane::panels {
namespace {
std::atomic<std::uint64_t> next_gesture{1};
}

// Relaxed order still gives every caller a distinct number.
std::uint64_t next_gesture_number() { return next_gesture.fetch_add(1, std::memory_order_relaxed); }

std::string gesture_marker(std::uint64_t gesture) { return "ui-" + std::to_string(gesture); }

}  // namespace korvane::panels
