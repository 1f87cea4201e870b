#pragma once
// For tests of editor windows without Xlib, in a process of their own.
#include <string>

namespace korvane::window {

// The file x11_functions() loads (a path or a soname), and the next call loads anew through it.
// Empty: the soname again.
void load_x11_from_for_testing(std::string file);

}  // namespace korvane::window
