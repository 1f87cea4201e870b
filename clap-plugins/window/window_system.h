#pragma once
// The few window-system services the editor window needs: a child window of the host's window,
// a frame timer, capture, cursor shapes, focus, visibility, client size and its input messages.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "clap-plugins/abi/clap_abi.h"
#include "gui/gpu/gpu.h"

namespace korvane::window {

template <typename T>
using Result = gpu::Result<T>;

enum class MouseButton : uint8_t { Left, Right, Middle };

struct KeyModifiers {
  bool alt = false;
  bool ctrl = false;
  bool shift = false;
  constexpr bool operator==(const KeyModifiers&) const = default;
};

enum class PointerShape : uint8_t { Arrow, Hand, IBeam, SizeAll, No, SizeWE, SizeNS };

// Input, timer and expose messages, positions in client pixels.
namespace message {
struct MouseMove {
  int32_t x = 0;
  int32_t y = 0;
};
struct Button {
  MouseButton button = MouseButton::Left;
  bool pressed = false;
  int32_t x = 0;
  int32_t y = 0;
  KeyModifiers modifiers;
};
// In notches: vertical +1 is one step away from the user, horizontal +1 one step to the right.
struct Wheel {
  double vertical = 0.0;
  double horizontal = 0.0;
  KeyModifiers modifiers;
};
struct MouseLeave {};
// keysym: the X keysym of the key without shift (letters lower case).
struct Key {
  uint32_t keysym = 0;
  bool pressed = false;
  KeyModifiers modifiers;
};
// A code the keyboard typed, control codes included, as the layout produced it.
struct Char {
  uint32_t code = 0;
};
struct Timer {};
// The window system lost or damaged what the window showed (uncovered, mapped again, asked to
// paint): the next frame must draw even an unchanged picture.
struct Exposed {};
}  // namespace message

using Message = std::variant<message::MouseMove, message::Button, message::Wheel, message::MouseLeave, message::Key,
                             message::Char, message::Timer, message::Exposed>;

class WindowHandler {
 public:
  virtual ~WindowHandler() = default;
  virtual void on_message(const Message& message) = 0;
};

struct ClientSize {
  int32_t width = 0;
  int32_t height = 0;
};

// Destroying it stops the timer, hands focus back to the parent when the window had it and
// destroys the window; no message arrives afterwards.
class ChildWindow {
 public:
  virtual ~ChildWindow() = default;
  virtual uint64_t handle() const = 0;
  virtual uint64_t parent() const = 0;
  // Messages go to the handler; with none they are dropped.
  virtual void set_handler(WindowHandler* handler) = 0;
  // A repeating Timer message.
  virtual Result<bool> start_timer(uint32_t period_ms) = 0;
  virtual void stop_timer() = 0;

  virtual void show() = 0;
  virtual void hide() = 0;
  // Shown and all its ancestors shown.
  virtual bool visible() = 0;
  virtual ClientSize client_size() = 0;
  virtual void resize(int32_t width, int32_t height) = 0;

  virtual void capture() = 0;
  virtual void release_capture() = 0;
  // The shape shown while the pointer is over the window.
  virtual void set_cursor(PointerShape shape) = 0;
  virtual bool has_focus() = 0;
  virtual void take_focus() = 0;
  virtual void focus_parent() = 0;

  virtual gpu::SurfaceTarget surface_target() const = 0;

  // The host's main-loop callbacks; each says whether it was this window's.
  virtual bool on_timer(clap_id timer_id) = 0;
  virtual bool on_fd(int fd, clap_posix_fd_flags flags) = 0;
};

struct ChildWindowSpec {
  uint64_t parent = 0;
  int32_t width = 1;  // physical pixels
  int32_t height = 1;
  const clap_host* host = nullptr;  // its timer and fd support drive the window
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  // A shown child window at (0, 0) of the parent.
  virtual Result<std::unique_ptr<ChildWindow>> create_child(const ChildWindowSpec& spec) = 0;
};

// This platform's windows: X11 on Linux, Win32 on Windows.
WindowSystem& native_window_system();

}  // namespace korvane::window
