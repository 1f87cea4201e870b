/*
 * Types for one frame's input: modifier state, keys and pointer buttons, a variant over the input
 * events, and the RawInput the platform passes each frame with screen size, scale, texture limit
 * and time.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "gui/toolkit/geometry.h"

namespace korvane::gui {

struct Modifiers {
  bool alt = false;
  bool ctrl = false;
  bool shift = false;
  bool mac_cmd = false;
  // ctrl on this platform, cmd on a Mac.
  bool command = false;
  constexpr bool operator==(const Modifiers&) const = default;
};

enum class PointerButton : uint8_t { Primary = 0, Secondary = 1, Middle = 2 };
// The number of PointerButton values, for arrays indexed by button.
inline constexpr int kPointerButtons = 3;

enum class Key : uint8_t {
  Backspace, Tab, Enter, Escape, Space, End, Home,
  ArrowLeft, ArrowUp, ArrowRight, ArrowDown, Delete,
  A, C, V, X, Z,
};

enum class WheelUnit : uint8_t { Point, Line, Page };

namespace event {
struct PointerMoved { Vec2 pos; };
struct PointerButton {
  Vec2 pos;
  gui::PointerButton button = gui::PointerButton::Primary;
  bool pressed = false;
  Modifiers modifiers;
};
struct PointerGone {};
struct MouseWheel {
  WheelUnit unit = WheelUnit::Line;
  Vec2 delta;
  Modifiers modifiers;
};
struct ModifiersChanged { Modifiers modifiers; };
struct Key {
  gui::Key key = gui::Key::Enter;
  bool pressed = false;
  bool repeat = false;
  Modifiers modifiers;
};
// UTF-8 text typed this frame; drag_value's text edit inserts it at the cursor.
struct Text { std::string text; };
struct WindowFocused { bool focused = false; };
}  // namespace event

using Event = std::variant<event::PointerMoved, event::PointerButton, event::PointerGone, event::MouseWheel,
                           event::ModifiersChanged, event::Key, event::Text, event::WindowFocused>;

enum class Theme : uint8_t { Dark, Light };

// Everything the platform hands to one frame.
struct RawInput {
  // When the platform sets nothing, the defaults are an 800 x 600 screen and a frame time of 1/60
  // s.
  Rect screen_rect = Rect::from_min_size({0, 0}, {800, 600});
  float pixels_per_point = 1.0f;
  uint32_t max_texture_side = 2048;
  double time = 0.0;
  float predicted_dt = 1.0f / 60.0f;
  std::vector<Event> events;
  bool focused = true;
  Theme system_theme = Theme::Dark;
};

}  // namespace korvane::gui
