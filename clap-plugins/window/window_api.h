#pragma once
// The window api the host embeds editors with on this platform, as CLAP and VST3 name it, and
// the host window handle a clap_window carries for it.
#include <cstdint>

#include "clap-plugins/abi/clap_abi.h"

namespace korvane::window {

#if defined(_WIN32)
inline constexpr const char* kClapWindowApi = CLAP_WINDOW_API_WIN32;
inline constexpr const char* kVst3PlatformType = "HWND";
inline uint64_t window_handle(const clap_window& window) { return reinterpret_cast<uintptr_t>(window.win32); }
inline void set_window_handle(clap_window& window, uint64_t handle) {
    window.win32 = reinterpret_cast<clap_hwnd>(static_cast<uintptr_t>(handle));
}
#else
inline constexpr const char* kClapWindowApi = CLAP_WINDOW_API_X11;
inline constexpr const char* kVst3PlatformType = "X11EmbedWindowID";
inline uint64_t window_handle(const clap_window& window) { return window.x11; }
inline void set_window_handle(clap_window& window, uint64_t handle) { window.x11 = static_cast<clap_xwnd>(handle); }
#endif

}  // namespace korvane::window
