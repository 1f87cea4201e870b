#pragma once
// Xlib, which editor windows are made with, in one table loaded on first use: a host that only
// scans the plug-ins never maps it.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

// clang-format off
#define KORVANE_X11_FUNCTIONS(X) \
  X(XOpenDisplay) X(XkbSetDetectableAutoRepeat) X(XSync) X(XSetErrorHandler) X(XCreateWindow) X(XMapWindow) \
  X(XUnmapWindow) X(XDestroyWindow) X(XResizeWindow) X(XCreateFontCursor) X(XDefineCursor) X(XSetInputFocus) \
  X(XGetWindowAttributes) X(XGetInputFocus) X(XLookupKeysym) X(XLookupString) X(XPending) X(XNextEvent)
// clang-format on

namespace korvane::window {

// Each member has the name and type of the function it points to.
struct X11Functions {
#define KORVANE_X11_MEMBER(name) decltype(&::name) name = nullptr;
    KORVANE_X11_FUNCTIONS(KORVANE_X11_MEMBER)
#undef KORVANE_X11_MEMBER
};

// The table, every function in it set, libX11 kept for the rest of the process once loaded.
// nullptr with "{library} could not be loaded: {why}" in error when it is absent or lacks a
// function. Memory that runs out while it loads throws bad_alloc; the next call tries again.
const X11Functions* x11_functions(std::string& error);

}  // namespace korvane::window
