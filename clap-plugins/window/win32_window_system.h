#pragma once
// Child windows of a host's Win32 window. Each window's procedure turns its messages into window
// messages; its 16 ms timer is a window timer, so ticks arrive through the host's own message loop
// and the host's CLAP timer and fd callbacks are not needed.
#include <cstdint>
#include <string>

#include "clap-plugins/window/window_system.h"

namespace korvane::window {

inline constexpr uintptr_t kEditorTimerId = 41169;

WindowSystem& win32_window_system();

// "KorvanePanelView_" and the address of code in this module, so that two copies of the module
// in one process register two classes.
std::wstring editor_class_name();

// The X keysym the editor maps for a Win32 virtual key (letters lower case), 0 for the keys it
// does not use.
uint32_t keysym_from_virtual_key(uint32_t virtual_key);

}  // namespace korvane::window
