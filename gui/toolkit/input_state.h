#pragma once

#include <optional>
#include <vector>

#include "gui/toolkit/input.h"

namespace korvane::gui {

struct PointerState {
  std::optional<Vec2> latest_pos;
  std::optional<Vec2> press_origin;
  double press_start_time = 0.0;
  bool down[kPointerButtons] = {false, false, false};
  bool pressed[kPointerButtons] = {false, false, false};
  bool released[kPointerButtons] = {false, false, false};
  std::optional<Vec2> button_origin[kPointerButtons];
  // The primary press that began the current or last click came within the double-click time.
  bool press_is_double = false;
  // The pointer has left the click distance (or the click time) since the primary press.
  bool press_moved = false;
  Vec2 delta;
  double last_move_time = 0.0;
  double last_press_time = -1e9;
  std::optional<Vec2> last_press_pos;

  bool any_down() const { return down[0] || down[1] || down[2]; }
  bool is_down(PointerButton b) const { return down[static_cast<int>(b)]; }
  bool button_pressed(PointerButton b) const { return pressed[static_cast<int>(b)]; }
  bool button_released(PointerButton b) const { return released[static_cast<int>(b)]; }
  std::optional<Vec2> interact_pos() const { return latest_pos; }
};

// The frame's input after the events were applied.
struct InputState {
  Rect screen_rect;
  float pixels_per_point = 1.0f;
  uint32_t max_texture_side = 2048;
  double time = 0.0;
  float dt = 1.0f / 60.0f;
  Modifiers modifiers;
  PointerState pointer;
  Vec2 scroll_delta;
  std::vector<Event> events;
  bool focused = true;

  bool key_pressed(Key key) const;
};

inline constexpr float kMaxClickDistance = 6.0f;
inline constexpr double kMaxClickDuration = 0.8;
inline constexpr double kMaxDoubleClickDelay = 0.3;

}  // namespace korvane::gui
