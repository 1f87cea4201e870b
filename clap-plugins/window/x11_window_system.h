#pragma once
// Child windows on the X server named by DISPLAY, through one Xlib connection per process that
// stays open for the process's life (the EGL display made on it does too). The connection's
// descriptor is watched through the host, and every tick reads what is pending as well, so a
// host without fd support still delivers input.
#include <cstdint>

#include "clap-plugins/window/window_system.h"

namespace korvane::window {

WindowSystem& x11_window_system();

// X errors that the window layer's own guarded calls caught in this process.
uint64_t x11_guarded_errors();

}  // namespace korvane::window
