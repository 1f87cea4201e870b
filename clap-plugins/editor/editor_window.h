#pragma once
// The editor's child window: its messages become toolkit events, its ticks run frames.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "clap-plugins/editor/editor_state.h"
#include "clap-plugins/window/window_system.h"
#include "gui/toolkit/input.h"
#include "gui/toolkit/output.h"

namespace korvane::editor {

inline constexpr uint32_t kEditorTimerPeriodMs = 16;

class EditorWindow final : public window::WindowHandler {
 public:
  EditorWindow(std::unique_ptr<window::ChildWindow> child, double scale);
  ~EditorWindow() override;
  EditorWindow(const EditorWindow&) = delete;
  EditorWindow& operator=(const EditorWindow&) = delete;

  void on_message(const window::Message& message) override;

  window::ChildWindow& child() { return *child_; }
  // None until the window's surface is set up; messages are dropped while it is none.
  EditorState* state = nullptr;
  double scale = 1.0;

 private:
  template <typename E>
  void push(E event) {
    state->queued_events.emplace_back(std::in_place_type<E>, std::move(event));
  }
  void push_pointer_button(int32_t x, int32_t y, gui::PointerButton button, bool pressed,
                           const window::KeyModifiers& modifiers);
  void timer_step();
  std::unique_ptr<window::ChildWindow> child_;
};

struct EditorWindowSpec {
  uint64_t parent = 0;
  const clap_host* host = nullptr;
  uint32_t width = 0;  // logical
  uint32_t height = 0;
  double scale = 1.0;
};

// The window with its surface set up in the state and its timer running, or the error text.
gpu::Result<std::unique_ptr<EditorWindow>> create_editor_window(window::WindowSystem& windows,
                                                                const GpuInstanceFactory& gpu,
                                                                const EditorWindowSpec& spec, EditorState& state);

// Stops the timer, detaches the state, hands focus back to the parent, releases the surface
// while its window still exists, and destroys the window.
void close_editor_window(std::unique_ptr<EditorWindow>& window);

std::optional<gui::Key> key_from_keysym(uint32_t keysym);
window::PointerShape pointer_shape_for(gui::CursorIcon icon);
gui::Modifiers toolkit_modifiers(const window::KeyModifiers& modifiers);
// The typed text of a code, or none for controls, surrogates and codes past U+10FFFF.
std::optional<std::string> typed_text(uint32_t code);

}  // namespace korvane::editor
