/*
 * Bridges a native child window to the toolkit. EditorWindow handles the child's messages and
 * turns pointer, wheel, key and character input into events queued in the shared EditorState,
 * dividing pixel coordinates by the scale to get logical points. Each timer message runs one frame
 * at the window's logical size and then syncs keyboard focus and the pointer shape from the state.
 * create_editor_window links the state only after the window, surface and timer exist, and
 * close_editor_window unwinds that in reverse.
 */
#include "clap-plugins/editor/editor_window.h"

#include <type_traits>
#include <utility>

#include "clap-plugins/editor/editor_frame.h"
#include "clap-plugins/editor/editor_size.h"

namespace korvane::editor {

EditorWindow::EditorWindow(std::unique_ptr<window::ChildWindow> child, double window_scale)
    : scale(window_scale), child_(std::move(child)) {
  // The window reports its messages to this object; close_editor_window clears the handler again
  // before the window is destroyed.
  child_->set_handler(this);
}

EditorWindow::~EditorWindow() = default;

void EditorWindow::push_pointer_button(int32_t x, int32_t y, gui::PointerButton button, bool pressed,
                                       const window::KeyModifiers& modifiers) {
  // Pixels become logical points: at scale 1.5, a click at pixel (300, 150) lands at point (200,
  // 100).
  const gui::Vec2 pos{static_cast<float>(x / scale), static_cast<float>(y / scale)};
  // A move is sent before the button so the toolkit sees the pointer where the press happened.
  push(gui::event::PointerMoved{pos});
  push(gui::event::PointerButton{pos, button, pressed, toolkit_modifiers(modifiers)});
}

void EditorWindow::on_message(const window::Message& message) {
  // Messages are dropped before create_editor_window links a state and after close_editor_window
  // unlinks it.
  if (state == nullptr) return;
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        namespace msg = window::message;
        if constexpr (std::is_same_v<M, msg::MouseMove>) {
          push(gui::event::PointerMoved{{static_cast<float>(m.x / scale), static_cast<float>(m.y / scale)}});
        } else if constexpr (std::is_same_v<M, msg::Button>) {
          switch (m.button) {
            case window::MouseButton::Left:
              if (m.pressed) {
                // Holding capture during a left press keeps moves arriving while a drag leaves the
                // window; the release hands capture back.
                child_->capture();
              } else {
                child_->release_capture();
              }
              push_pointer_button(m.x, m.y, gui::PointerButton::Primary, m.pressed, m.modifiers);
              break;
            case window::MouseButton::Right:
              push_pointer_button(m.x, m.y, gui::PointerButton::Secondary, m.pressed, m.modifiers);
              break;
            case window::MouseButton::Middle:
              push_pointer_button(m.x, m.y, gui::PointerButton::Middle, m.pressed, m.modifiers);
              break;
          }
        } else if constexpr (std::is_same_v<M, msg::Wheel>) {
          const gui::Modifiers mods = toolkit_modifiers(m.modifiers);
          // Each axis goes out as its own wheel event, and a zero axis sends none. The horizontal
          // amount enters with its sign flipped.
          if (m.vertical != 0.0)
            push(gui::event::MouseWheel{gui::WheelUnit::Line, {0.0f, static_cast<float>(m.vertical)}, mods});
          if (m.horizontal != 0.0)
            push(gui::event::MouseWheel{gui::WheelUnit::Line, {static_cast<float>(-m.horizontal), 0.0f}, mods});
        } else if constexpr (std::is_same_v<M, msg::MouseLeave>) {
          push(gui::event::PointerGone{});
        } else if constexpr (std::is_same_v<M, msg::Key>) {
          // Keys and typed text reach the toolkit only while it asks for the keyboard. A key whose
          // keysym has no mapping still updates the modifiers.
          if (!state->wants_keyboard) return;
          const gui::Modifiers mods = toolkit_modifiers(m.modifiers);
          push(gui::event::ModifiersChanged{mods});
          if (auto key = key_from_keysym(m.keysym)) push(gui::event::Key{*key, m.pressed, false, mods});
        } else if constexpr (std::is_same_v<M, msg::Char>) {
          if (!state->wants_keyboard) return;
          if (auto text = typed_text(m.code)) push(gui::event::Text{std::move(*text)});
        } else if constexpr (std::is_same_v<M, msg::Timer>) {
          timer_step();
        } else if constexpr (std::is_same_v<M, msg::Exposed>) {
          redraw_next_frame(*state);
        }
      },
      message);
}

void EditorWindow::timer_step() {
  // A hidden or zero-sized window skips the frame entirely.
  if (!child_->visible()) return;
  const window::ClientSize size = child_->client_size();
  if (size.width <= 0 || size.height <= 0) return;
  const auto s = static_cast<float>(scale);
  // The client size in pixels divided by the scale gives the logical area: 1560 x 960 pixels at
  // scale 1.5 draws 1040 x 640 points.
  editor_frame(*state, static_cast<float>(size.width) / s, static_cast<float>(size.height) / s, s);
  const bool focused = child_->has_focus();
  // Focus follows the toolkit: the window takes focus while text input is wanted and hands it back
  // to the parent window otherwise.
  if (!focused && state->wants_keyboard) {
    child_->take_focus();
  } else if (focused && !state->wants_keyboard) {
    child_->focus_parent();
  }
  child_->set_cursor(pointer_shape_for(state->cursor));
}

gpu::Result<std::unique_ptr<EditorWindow>> create_editor_window(window::WindowSystem& windows,
                                                                const GpuInstanceFactory& gpu,
                                                                const EditorWindowSpec& spec, EditorState& state) {
  using R = gpu::Result<std::unique_ptr<EditorWindow>>;
  // A zero, negative or NaN scale is treated as 1.
  const double s = spec.scale > 0.0 ? spec.scale : 1.0;
  // The child is sized in pixels: 1040 x 640 points at scale 1.5 make 1560 x 960.
  const int32_t w = round_to_i32(spec.width * s), h = round_to_i32(spec.height * s);
  auto child = windows.create_child({spec.parent, w, h, spec.host});
  if (!child) return R::failure(child.error());
  auto record = std::make_unique<EditorWindow>(child.take(), s);
  const auto target = record->child().surface_target();
  auto surface = setup_gpu_surface(gpu, target, static_cast<uint32_t>(std::max(w, 1)),
                                   static_cast<uint32_t>(std::max(h, 1)));
  if (!surface) return R::failure(surface.error());
  state.surface = surface.take();
  auto timer = record->child().start_timer(kEditorTimerPeriodMs);
  // If the timer fails, the surface just stored in the state is dropped while its window still
  // exists.
  if (!timer) {
    state.surface.reset();
    return R::failure(timer.error());
  }
  // The state is linked last, so no message reaches it until the surface is in place.
  record->state = &state;
  return record;
}

void close_editor_window(std::unique_ptr<EditorWindow>& window) {
  if (!window) return;
  // Moving the window out first leaves the caller's pointer empty for the whole teardown.
  std::unique_ptr<EditorWindow> closing = std::move(window);
  window::ChildWindow& child = closing->child();
  // The timer stops and the handler is cleared before anything is released, so no frame or message
  // runs on a half-closed window.
  child.stop_timer();
  EditorState* state = std::exchange(closing->state, nullptr);
  child.set_handler(nullptr);
  if (child.has_focus()) child.focus_parent();
  // An X window must outlive the GL surface drawn on it.
  if (state != nullptr) state->surface.reset();
  closing.reset();
}

std::optional<gui::Key> key_from_keysym(uint32_t keysym) {
  // Several keysyms can map to one key, letters count in either case, and any keysym not listed
  // gives none.
  switch (keysym) {
    case 0xff08: return gui::Key::Backspace;
    case 0xff09: case 0xfe20: return gui::Key::Tab;  // Tab, and Shift+Tab's ISO_Left_Tab
    case 0xff0d: case 0xff8d: return gui::Key::Enter;
    case 0xff1b: return gui::Key::Escape;
    case 0xff57: case 0xff9c: return gui::Key::End;
    case 0xff50: case 0xff95: return gui::Key::Home;
    case 0xff51: case 0xff96: return gui::Key::ArrowLeft;
    case 0xff52: case 0xff97: return gui::Key::ArrowUp;
    case 0xff53: case 0xff98: return gui::Key::ArrowRight;
    case 0xff54: case 0xff99: return gui::Key::ArrowDown;
    case 0xffff: case 0xff9f: return gui::Key::Delete;
    case 'a': case 'A': return gui::Key::A;
    case 'c': case 'C': return gui::Key::C;
    case 'v': case 'V': return gui::Key::V;
    case 'x': case 'X': return gui::Key::X;
    case 'z': case 'Z': return gui::Key::Z;
    default: return std::nullopt;
  }
}

window::PointerShape pointer_shape_for(gui::CursorIcon icon) {
  using gui::CursorIcon;
  using window::PointerShape;
  // Any icon not listed falls back to the arrow.
  switch (icon) {
    case CursorIcon::PointingHand: return PointerShape::Hand;
    case CursorIcon::Text: return PointerShape::IBeam;
    case CursorIcon::Move: case CursorIcon::Grab: case CursorIcon::Grabbing: case CursorIcon::AllScroll:
      return PointerShape::SizeAll;
    case CursorIcon::NoDrop: case CursorIcon::NotAllowed: return PointerShape::No;
    case CursorIcon::ResizeHorizontal: case CursorIcon::ResizeEast: case CursorIcon::ResizeWest:
    case CursorIcon::ResizeColumn:
      return PointerShape::SizeWE;
    case CursorIcon::ResizeVertical: case CursorIcon::ResizeNorth: case CursorIcon::ResizeSouth:
    case CursorIcon::ResizeRow:
      return PointerShape::SizeNS;
    default: return PointerShape::Arrow;
  }
}

// Ctrl fills both the second and the last field, and the fourth is always false.
gui::Modifiers toolkit_modifiers(const window::KeyModifiers& m) { return {m.alt, m.ctrl, m.shift, false, m.ctrl}; }

std::optional<std::string> typed_text(uint32_t code) {
  if (code < 0x20 || (code >= 0x7f && code <= 0x9f) || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff)
    return std::nullopt;
  std::string out;
  // Accepted codes are encoded as one to four UTF-8 bytes. For example, U+00E9 becomes 0xC3 0xA9,
  // since 0xE9 >> 6 is 3 and 0xE9 & 0x3F is 0x29.
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xc0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xe0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  }
  return out;
}

}  // namespace korvane::editor
