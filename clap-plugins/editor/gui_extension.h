#pragma once
// The "clap.gui", "clap.timer-support" and "clap.posix-fd-support" tables of a plug-in type.
// SlotOf finds a plug-in's editor slot (null when it has none); every callback runs on the
// host's main thread.
#include "clap-plugins/abi/clap_abi.h"
#include "clap-plugins/editor/plugin_editor.h"

namespace korvane::editor {

template <EditorSlot* (*SlotOf)(const clap_plugin*)>
struct EditorExtensions {
  static bool CLAP_ABI is_api_supported(const clap_plugin*, const char* api, bool is_floating) noexcept {
    return gui_is_api_supported(api, is_floating);
  }
  static bool CLAP_ABI get_preferred_api(const clap_plugin*, const char** api, bool* is_floating) noexcept {
    return gui_get_preferred_api(api, is_floating);
  }
  static bool CLAP_ABI create(const clap_plugin* p, const char* api, bool is_floating) noexcept {
    EditorSlot* s = SlotOf(p);
    return s != nullptr && s->create(api, is_floating);
  }
  static void CLAP_ABI destroy(const clap_plugin* p) noexcept {
    if (EditorSlot* s = SlotOf(p)) s->destroy();
  }
  static bool CLAP_ABI set_scale(const clap_plugin* p, double scale) noexcept {
    EditorSlot* s = SlotOf(p);
    return s != nullptr && s->set_scale(scale);
  }
  static bool CLAP_ABI get_size(const clap_plugin* p, uint32_t* width, uint32_t* height) noexcept {
    EditorSlot* s = SlotOf(p);
    return s != nullptr && s->get_size(width, height);
  }
  static bool CLAP_ABI can_resize(const clap_plugin*) noexcept { return true; }
  static bool CLAP_ABI get_resize_hints(const clap_plugin*, clap_gui_resize_hints* hints) noexcept {
    return gui_get_resize_hints(hints);
  }
  static bool CLAP_ABI adjust_size(const clap_plugin* p, uint32_t* width, uint32_t* height) noexcept {
    EditorSlot* s = SlotOf(p);
    return s != nullptr && s->adjust_size(width, height);
  }
  static bool CLAP_ABI set_size(const clap_plugin* p, uint32_t width, uint32_t height) noexcept {
    EditorSlot* s = SlotOf(p);
    return s != nullptr && s->set_size(width, height);
  }
  static bool CLAP_ABI set_parent(const clap_plugin* p, const clap_window* window) noexcept {
    EditorSlot* s = SlotOf(p);
    return s != nullptr && s->set_parent(window);
  }
  static bool CLAP_ABI set_transient(const clap_plugin*, const clap_window*) noexcept { return false; }
  static void CLAP_ABI suggest_title(const clap_plugin*, const char*) noexcept {}
  static bool CLAP_ABI show(const clap_plugin* p) noexcept {
    EditorSlot* s = SlotOf(p);
    return s != nullptr && s->show();
  }
  static bool CLAP_ABI hide(const clap_plugin* p) noexcept {
    EditorSlot* s = SlotOf(p);
    return s != nullptr && s->hide();
  }
  static void CLAP_ABI on_timer(const clap_plugin* p, clap_id timer_id) noexcept {
    if (EditorSlot* s = SlotOf(p)) s->on_timer(timer_id);
  }
  static void CLAP_ABI on_fd(const clap_plugin* p, int fd, clap_posix_fd_flags flags) noexcept {
    if (EditorSlot* s = SlotOf(p)) s->on_fd(fd, flags);
  }

  static constexpr clap_plugin_gui gui{is_api_supported, get_preferred_api, create,      destroy,   set_scale,
                                       get_size,         can_resize,        get_resize_hints, adjust_size, set_size,
                                       set_parent,       set_transient,     suggest_title, show,      hide};
  static constexpr clap_plugin_timer_support timer_support{on_timer};
  static constexpr clap_plugin_posix_fd_support fd_support{on_fd};
};

}  // namespace korvane::editor
