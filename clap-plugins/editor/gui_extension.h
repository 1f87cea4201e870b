/*
 * Builds, at compile time, the three CLAP extension tables for one plug-in type from static
 * functions. Each function that forwards to the editor looks up the slot through SlotOf and
 * returns false, or does nothing, when there is no slot. Queries about supported APIs, the
 * preferred API and resize hints go to shared helpers that need no slot. The tables are static
 * constants, so their addresses stay valid for the whole process.
 */
#pragma once
// The "clap.gui", "clap.timer-support" and "clap.posix-fd-support" tables of a plug-in type.
// SlotOf finds a plug-in's editor slot (null when it has none); every callback runs on the
// host's main thread, through host_call.
#include "clap-plugins/abi/clap_abi.h"
#include "clap-plugins/abi/host_call.h"
#include "clap-plugins/editor/plugin_editor.h"

namespace korvane::editor {

template <EditorSlot* (*SlotOf)(const clap_plugin*)>
struct EditorExtensions {
  static bool is_api_supported(const clap_plugin*, const char* api, bool is_floating) {
    return gui_is_api_supported(api, is_floating);
  }
  static bool get_preferred_api(const clap_plugin*, const char** api, bool* is_floating) {
    return gui_get_preferred_api(api, is_floating);
  }
  // A plug-in without a slot refuses to create an editor.
  static bool create(const clap_plugin* p, const char* api, bool is_floating) {
    EditorSlot* s = SlotOf(p);
    return s != nullptr && s->create(api, is_floating);
  }
  static void destroy(const clap_plugin* p) {
    if (EditorSlot* s = SlotOf(p)) s->destroy();
  }
  static bool set_scale(const clap_plugin* p, double scale) {
    EditorSlot* s = SlotOf(p);
    return s != nullptr && s->set_scale(scale);
  }
  static bool get_size(const clap_plugin* p, uint32_t* width, uint32_t* height) {
    EditorSlot* s = SlotOf(p);
    return s != nullptr && s->get_size(width, height);
  }
  // Resizing is always offered; adjust_size keeps sizes within the limits.
  static bool can_resize(const clap_plugin*) { return true; }
  static bool get_resize_hints(const clap_plugin*, clap_gui_resize_hints* hints) {
    return gui_get_resize_hints(hints);
  }
  static bool adjust_size(const clap_plugin* p, uint32_t* width, uint32_t* height) {
    EditorSlot* s = SlotOf(p);
    return s != nullptr && s->adjust_size(width, height);
  }
  static bool set_size(const clap_plugin* p, uint32_t width, uint32_t height) {
    EditorSlot* s = SlotOf(p);
    return s != nullptr && s->set_size(width, height);
  }
  static bool set_parent(const clap_plugin* p, const clap_window* window) {
    EditorSlot* s = SlotOf(p);
    return s != nullptr && s->set_parent(window);
  }
  // Transient parents are refused and title suggestions are ignored, since only embedded windows
  // are supported.
  static bool set_transient(const clap_plugin*, const clap_window*) { return false; }
  static void suggest_title(const clap_plugin*, const char*) {}
  static bool show(const clap_plugin* p) {
    EditorSlot* s = SlotOf(p);
    return s != nullptr && s->show();
  }
  static bool hide(const clap_plugin* p) {
    EditorSlot* s = SlotOf(p);
    return s != nullptr && s->hide();
  }
  static void on_timer(const clap_plugin* p, clap_id timer_id) {
    if (EditorSlot* s = SlotOf(p)) s->on_timer(timer_id);
  }
  static void on_fd(const clap_plugin* p, int fd, clap_posix_fd_flags flags) {
    if (EditorSlot* s = SlotOf(p)) s->on_fd(fd, flags);
  }

  // These are positional initialisers, so their order must follow the fields of clap_plugin_gui or
  // the host would call the wrong function.
  static constexpr clap_plugin_gui gui{
      host_call<&is_api_supported>, host_call<&get_preferred_api>, host_call<&create>,
      host_call<&destroy>,          host_call<&set_scale>,         host_call<&get_size>,
      host_call<&can_resize>,       host_call<&get_resize_hints>,  host_call<&adjust_size>,
      host_call<&set_size>,         host_call<&set_parent>,        host_call<&set_transient>,
      host_call<&suggest_title>,    host_call<&show>,              host_call<&hide>};
  // Timer and descriptor callbacks go to the child window through the slot, which ignores them
  // while no window exists.
  static constexpr clap_plugin_timer_support timer_support{host_call<&on_timer>};
  static constexpr clap_plugin_posix_fd_support fd_support{host_call<&on_fd>};
};

}  // namespace korvane::editor
