#pragma once
// Editor sizes: logical points inside, physical pixels towards the host.
#include <cstdint>
#include <optional>

#include "clap-plugins/editor/editor_panel.h"

namespace korvane::editor {

inline constexpr uint32_t kMinEditorWidth = 820;
inline constexpr uint32_t kMaxEditorWidth = 2400;
inline constexpr uint32_t kMinEditorHeight = 500;
inline constexpr uint32_t kMaxEditorHeight = 1500;
// The host scales the editor accepts: half size to four times (the largest
// editor, 2400 x 1500 points, is then 9600 x 6000 pixels).
inline constexpr double kMinEditorScale = 0.5;
inline constexpr double kMaxEditorScale = 4.0;

// Nearest integer, halves away from zero, saturated to the type; NaN gives 0.
uint32_t round_to_u32(double value);
int32_t round_to_i32(double value);

// Shared by every editor in the process; 1040 x 640 until an editor is given a size.
LogicalSize default_editor_size();
void set_default_editor_size(LogicalSize size);

// The host's physical size as a logical size within the limits.
LogicalSize logical_size_for(uint32_t width, uint32_t height, double scale);
// Whether that logical size is the host's own, not one the limits moved.
bool within_editor_limits(uint32_t width, uint32_t height, double scale);

// adjust_size: with an editor's scale, the nearest physical size whose logical size is within
// the limits; without an editor, the physical size clamped to the limits.
void adjust_physical_size(uint32_t& width, uint32_t& height, std::optional<double> scale);

}  // namespace korvane::editor
