/*
 * Implements the editor slot each hosted instance owns. create builds a PluginEditor with its
 * state and logical size but no window. set_parent then creates the child window and GPU surface,
 * and show, hide, timer and descriptor calls go to that window. Sizes are kept in logical points
 * and converted with the scale on each call. drop_plugin_editor closes the window before detaching
 * the state.
 */
#include "clap-plugins/editor/plugin_editor.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "clap-plugins/editor/editor_frame.h"
#include "clap-plugins/editor/editor_size.h"
#include "clap-plugins/editor/hosted_editor.h"
#include "clap-plugins/editor/row_panel.h"

namespace korvane::editor {
namespace {

// A null API name counts as unsupported rather than reaching strcmp.
bool is_editor_api(const char* api) { return api != nullptr && std::strcmp(api, kEditorWindowApi) == 0; }

}  // namespace

EditorServices default_editor_services() {
  return {&window::native_window_system(), default_gpu_instance_factory(),
          [](EditorInstance& instance) { return make_row_panel(instance); }};
}

void drop_plugin_editor(std::unique_ptr<PluginEditor>& editor) {
  if (!editor) return;
  std::unique_ptr<PluginEditor> dropping = std::move(editor);
  // Closing the window first stops its timer and unlinks the state, so no frame or message can
  // touch the state while it is detached.
  close_editor_window(dropping->window);
  if (dropping->state) detach_editor_state(*dropping->state);
  dropping.reset();
}

bool gui_is_api_supported(const char* api, bool is_floating) { return !is_floating && is_editor_api(api); }

bool gui_get_preferred_api(const char** api, bool* is_floating) {
  if (api == nullptr || is_floating == nullptr) return false;
  *api = kEditorWindowApi;
  *is_floating = false;
  return true;
}

bool gui_get_resize_hints(clap_gui_resize_hints* hints) {
  if (hints == nullptr) return false;
  hints->can_resize_horizontally = true;
  hints->can_resize_vertically = true;
  hints->preserve_aspect_ratio = false;
  hints->aspect_ratio_width = 0;
  hints->aspect_ratio_height = 0;
  return true;
}

EditorSlot::EditorSlot(EditorInstance& instance, EditorServices services)
    : instance_(instance), services_(std::move(services)) {}

EditorSlot::~EditorSlot() { drop_plugin_editor(editor_); }

bool EditorSlot::create(const char* api, bool is_floating) {
  if (!gui_is_api_supported(api, is_floating)) return false;
  // A second create keeps the existing editor with its size and scale, and still reports success.
  if (editor_) return true;
  auto panel = services_.panel ? services_.panel(instance_) : make_placeholder_panel(instance_);
  // The panel's own size wins; otherwise the editor takes the size last set on any editor in the
  // process.
  const LogicalSize size = panel->initial_size().value_or(default_editor_size());
  auto editor = std::make_unique<PluginEditor>();
  editor->state = create_editor_state(instance_, std::move(panel));
  editor->width = size.width;
  editor->height = size.height;
  editor_ = std::move(editor);
  return true;
}

void EditorSlot::destroy() { drop_plugin_editor(editor_); }

bool EditorSlot::set_scale(double scale) {
  // The negated range test also rejects NaN, and a scale set before create is refused.
  if (!(scale >= kMinEditorScale && scale <= kMaxEditorScale) || !editor_) return false;
  editor_->scale = scale;
  return true;
}

bool EditorSlot::get_size(uint32_t* width, uint32_t* height) const {
  // The host reads the logical size times the scale, rounded: 1040 x 640 points at scale 1.5 read
  // as 1560 x 960.
  if (!editor_ || width == nullptr || height == nullptr) return false;
  *width = round_to_u32(editor_->width * editor_->scale);
  *height = round_to_u32(editor_->height * editor_->scale);
  return true;
}

bool EditorSlot::adjust_size(uint32_t* width, uint32_t* height) const {
  if (width == nullptr || height == nullptr) return false;
  // This works without an editor too, clamping the physical size to the limits.
  adjust_physical_size(*width, *height, editor_ ? std::optional<double>(editor_->scale) : std::nullopt);
  return true;
}

bool EditorSlot::set_size(uint32_t width, uint32_t height) {
  if (!editor_) return false;
  const LogicalSize logical = logical_size_for(width, height, editor_->scale);
  editor_->width = logical.width;
  editor_->height = logical.height;
  // The new size becomes the shared default, so the next editor opened anywhere in the process
  // starts at this size.
  set_default_editor_size(logical);
  if (editor_->window) {
    EditorWindow& w = *editor_->window;
    // The window adopts the slot's latest scale before resizing, so a set_scale made since the
    // window was created takes effect here.
    if (editor_->scale > 0.0) w.scale = editor_->scale;
    w.child().resize(round_to_i32(logical.width * w.scale), round_to_i32(logical.height * w.scale));
  }
  // A size beyond the limits is not the one the editor took.
  return within_editor_limits(width, height, editor_->scale);
}

bool EditorSlot::set_parent(const clap_window* window) {
  if (window == nullptr || !editor_) return false;
  const uint64_t parent = window::window_handle(*window);
  if (parent == 0) return false;
  PluginEditor& e = *editor_;
  // A second set_parent replaces the old window, and hwnd is cleared first so a failure leaves no
  // stale handle.
  close_editor_window(e.window);
  e.hwnd = 0;
  EditorWindowSpec spec{parent, instance_.host(), e.width, e.height, e.scale};
  auto created = create_editor_window(*services_.windows, services_.gpu, spec, *e.state);
  if (!created) {
    std::fprintf(stderr, "korvane: plugin window: %s\n", created.error().c_str());
    return false;
  }
  e.window = created.take();
  e.hwnd = e.window->child().handle();
  e.parent = parent;
  return true;
}

bool EditorSlot::show() {
  if (!editor_ || !editor_->window) return false;
  editor_->window->child().show();
  if (editor_->state) redraw_next_frame(*editor_->state);
  return true;
}

bool EditorSlot::hide() {
  if (!editor_ || !editor_->window) return false;
  editor_->window->child().hide();
  return true;
}

void EditorSlot::on_timer(clap_id timer_id) {
  if (editor_ && editor_->window) editor_->window->child().on_timer(timer_id);
}

void EditorSlot::on_fd(int fd, clap_posix_fd_flags flags) {
  if (editor_ && editor_->window) editor_->window->child().on_fd(fd, flags);
}

bool row_offers_editor(std::string_view row_key) {
  // substr on a key shorter than four characters yields the whole key, so "kvn" alone does not
  // match.
  return row_key == "vocoder" || row_key.substr(0, 4) == "kvn:";
}

}  // namespace korvane::editor
