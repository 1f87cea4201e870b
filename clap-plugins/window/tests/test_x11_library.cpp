// Editor windows without Xlib: a window is refused, naming the library and why, every time, and
// with the soname back the refusal is no longer the loader's. In children: each one's loader
// starts afresh.
#include <gtest/gtest.h>

#include <string>

#include "clap-plugins/window/x11_library_testing.h"
#include "clap-plugins/window/x11_window_system.h"
#include "engine/testing/forked_child.h"

namespace korvane::window {
namespace {

TEST(X11Library, WithoutItWindowsAreRefusedNamingIt) {
    const std::string absent = "/nonexistent/libX11.so.6";
    const std::string said = absent + " could not be loaded: cannot open shared object file: No such file or directory";
    EXPECT_EQ(korvane::testing::run_in_child([&]() -> std::string {
                  load_x11_from_for_testing(absent);
                  ChildWindowSpec spec;
                  spec.parent = 1;
                  for (int attempt = 0; attempt < 2; ++attempt) {
                      auto window = x11_window_system().create_child(spec);
                      if (window) return "a window was made";
                      if (window.error() != said) return "said \"" + window.error() + "\"";
                  }
                  load_x11_from_for_testing("");
                  spec.parent = 0;  // refused after the connection, or for want of a display
                  auto window = x11_window_system().create_child(spec);
                  return !window && window.error().find("could not be loaded") == std::string::npos
                             ? ""
                             : "with the soname back: " + (window ? std::string("a window") : window.error());
              }),
              "");
}

}  // namespace
}  // namespace korvane::window
