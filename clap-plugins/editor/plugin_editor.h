#pragma once
// The editor a plug-in instance holds, and the "clap.gui" callbacks over it.
#include <cstdint>
#include <functional>
#include <memory>

#include "clap-plugins/abi/clap_abi.h"
#include "clap-plugins/editor/editor_instance.h"
#include "clap-plugins/editor/editor_panel.h"
#include "clap-plugins/editor/editor_state.h"
#include "clap-plugins/editor/editor_surface.h"
#include "clap-plugins/editor/editor_window.h"
#include "clap-plugins/window/window_api.h"
#include "clap-plugins/window/window_system.h"

namespace korvane::editor {

// The window api the editor embeds in; the only one it supports ("x11", or "win32" on Windows).
inline constexpr const char* kEditorWindowApi = window::kClapWindowApi;

struct EditorServices {
  window::WindowSystem* windows = nullptr;
  GpuInstanceFactory gpu;
  std::function<std::unique_ptr<EditorPanel>(EditorInstance&)> panel;
};

// This platform's windows and GPU back end, and the row's own panel.
EditorServices default_editor_services();

struct PluginEditor {
  std::unique_ptr<EditorState> state;
  uint32_t width = 0;  // logical
  uint32_t height = 0;
  double scale = 1.0;
  std::unique_ptr<EditorWindow> window;
  uint64_t hwnd = 0;
  uint64_t parent = 0;
};

// The full teardown: window, gestures and flush, surface, then the state.
void drop_plugin_editor(std::unique_ptr<PluginEditor>& editor);

bool gui_is_api_supported(const char* api, bool is_floating);
bool gui_get_preferred_api(const char** api, bool* is_floating);
bool gui_get_resize_hints(clap_gui_resize_hints* hints);

// The instance's editor slot: empty until the host creates the editor.
class EditorSlot {
 public:
  explicit EditorSlot(EditorInstance& instance, EditorServices services = default_editor_services());
  ~EditorSlot();
  EditorSlot(const EditorSlot&) = delete;
  EditorSlot& operator=(const EditorSlot&) = delete;

  PluginEditor* editor() { return editor_.get(); }

  bool create(const char* api, bool is_floating);
  void destroy();
  bool set_scale(double scale);
  bool get_size(uint32_t* width, uint32_t* height) const;
  bool adjust_size(uint32_t* width, uint32_t* height) const;
  bool set_size(uint32_t width, uint32_t height);
  bool set_parent(const clap_window* window);
  bool show();
  bool hide();

  // The host's main-loop callbacks, for the editor window.
  void on_timer(clap_id timer_id);
  void on_fd(int fd, clap_posix_fd_flags flags);

 private:
  EditorInstance& instance_;
  EditorServices services_;
  std::unique_ptr<PluginEditor> editor_;
};

}  // namespace korvane::editor
