#pragma once
// A mapped parent window of our own on the test X server, counting the X
// errors raised while it is open. Tests that need no server skip without DISPLAY.
#include <X11/Xlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/testing/eventually.h"

namespace korvane::window::testing {

inline int& x_error_count() {
    static int count = 0;
    return count;
}

inline int count_x_error(Display*, XErrorEvent*) {
    ++x_error_count();
    return 0;
}

struct X11TestParent {
    // Empty on success, else why there is no parent.
    std::string open(unsigned width, unsigned height) {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) return "no DISPLAY";
        // A server busy with other test processes can refuse a connection for a moment.
        korvane::testing::eventually([&] { return (display = XOpenDisplay(name)) != nullptr; });
        if (display == nullptr) return std::string("cannot open X display ") + name;
        x_error_count() = 0;
        previous = XSetErrorHandler(count_x_error);
        parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, 0, 0);
        XMapWindow(display, parent);
        XSync(display, 0);
        return {};
    }

    void close() {
        if (!display) return;
        XDestroyWindow(display, parent);
        XSync(display, 0);
        XSetErrorHandler(previous);
        XCloseDisplay(display);
        display = nullptr;
    }

    std::vector<Window> children() const {
        Window root = 0, up = 0, *kids = nullptr;
        unsigned n = 0;
        XQueryTree(display, parent, &root, &up, &kids, &n);
        std::vector<Window> out(kids, kids + n);
        if (kids) XFree(kids);
        return out;
    }

    Display* display = nullptr;
    Window parent = 0;
    XErrorHandler previous = nullptr;
};

}  // namespace korvane::window::testing
