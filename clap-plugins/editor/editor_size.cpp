/*
 * Converts between physical pixel sizes and logical editor sizes with saturating rounding, and
 * clamps logical sizes to the editor's limits. It also holds a process-wide default editor size,
 * 1040×640 at start, guarded by a mutex so that reads and writes from different threads do not
 * race.
 */
#include "clap-plugins/editor/editor_size.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace korvane::editor {
namespace {

// NaN gives 0; other values are rounded and then saturated to T's range. For example,
// round_to_u32(-3.7) gives 0 and round_to_i32(1e12) gives INT32_MAX.
template <typename T>
T round_saturated(double value) {
  if (std::isnan(value)) return 0;
  const double r = std::round(value);
  if (r <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (r >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(r);
}

std::mutex& default_size_mutex() {
  static std::mutex m;
  return m;
}
LogicalSize g_default_size{1040, 640};

}  // namespace

uint32_t round_to_u32(double value) { return round_saturated<uint32_t>(value); }
int32_t round_to_i32(double value) { return round_saturated<int32_t>(value); }

LogicalSize default_editor_size() {
  std::lock_guard lock(default_size_mutex());
  return g_default_size;
}

void set_default_editor_size(LogicalSize size) {
  std::lock_guard lock(default_size_mutex());
  g_default_size = size;
}

// Physical pixels are divided by scale, rounded, then clamped per axis; for example, 2081 px at
// scale 2 gives 1040.5, which rounds to 1041. A zero scale gives infinity, which saturates and
// clamps to the maximum.
LogicalSize logical_size_for(uint32_t width, uint32_t height, double scale) {
  return {std::clamp(round_to_u32(width / scale), kMinEditorWidth, kMaxEditorWidth),
          std::clamp(round_to_u32(height / scale), kMinEditorHeight, kMaxEditorHeight)};
}

// Uses the same rounding as logical_size_for but reports whether clamping would be needed, without
// clamping.
bool within_editor_limits(uint32_t width, uint32_t height, double scale) {
  const uint32_t w = round_to_u32(width / scale), h = round_to_u32(height / scale);
  return w >= kMinEditorWidth && w <= kMaxEditorWidth && h >= kMinEditorHeight && h <= kMaxEditorHeight;
}

// With no scale, the values are clamped directly against the logical limits. With a scale, they go
// to logical units, are clamped, and are scaled back, so the result sits on a whole logical size.
// For example, 1003 px at 1.5 gives 669 logical, which becomes 1004 px when 669 lies within the
// limits.
void adjust_physical_size(uint32_t& width, uint32_t& height, std::optional<double> scale) {
  if (!scale) {
    width = std::clamp(width, kMinEditorWidth, kMaxEditorWidth);
    height = std::clamp(height, kMinEditorHeight, kMaxEditorHeight);
    return;
  }
  const LogicalSize logical = logical_size_for(width, height, *scale);
  width = round_to_u32(logical.width * *scale);
  height = round_to_u32(logical.height * *scale);
}

}  // namespace korvane::editor
