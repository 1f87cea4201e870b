/*
 * Checks that an OpenGL surface on a real X11 window can be cleared, read back and presented, and
 * that resizing the window makes acquire report Outdated until the surface is configured again.
 * The fixture opens the display named by DISPLAY, creates and maps a 64x48 window and syncs before
 * each test, then destroys both afterwards. The test follows the order the API needs: instance,
 * surface, an adapter chosen for that surface, device, capabilities, configure, renderer, and then
 * acquire, render and present.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>

// Xlib's macros collide with ordinary names; the GPU header comes after and needs none of them.
#undef Success
#undef None
#undef Bool
#undef Status

#include "gui/gpu/gpu.h"

namespace korvane::gpu {
namespace {

// Needs an X server (tools/test starts Xvfb); without DISPLAY the test is skipped.
class X11Surface : public ::testing::Test {
 protected:
  // An unset or empty DISPLAY skips the test. GTEST_SKIP returns from SetUp, so display stays null
  // and TearDown does nothing.
  void SetUp() override {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) GTEST_SKIP() << "no DISPLAY: window surfaces need an X server";
    display = XOpenDisplay(name);
    ASSERT_NE(display, nullptr) << "cannot open X display " << name;
    // The 64x48 size matches the width and height the test configures later, so the first acquire
    // sees no size change.
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 64, 48, 0, 0, 0);
    XMapWindow(display, window);
    // XSync makes the server process the create and map requests before a surface is built on the
    // window.
    XSync(display, 0);
  }
  void TearDown() override {
    if (!display) return;
    XDestroyWindow(display, window);
    XCloseDisplay(display);
  }
  Display* display = nullptr;
  Window window = 0;
};

TEST_F(X11Surface, ClearsPresentsAndReportsAResizeAsOutdated) {
  auto instance = Instance::create(Backend::OpenGL);
  ASSERT_TRUE(instance);
  // Window id 0 must be refused, even though the display is valid.
  EXPECT_FALSE(instance.value()->create_surface(SurfaceTarget::x11(display, 0)));
  auto surface = instance.value()->create_surface(SurfaceTarget::x11(display, window));
  ASSERT_TRUE(surface) << surface.error();
  auto adapter = instance.value()->request_adapter({}, *surface.value());
  ASSERT_TRUE(adapter) << adapter.error();
  auto device = adapter.value()->request_device({"korvane-panel", {}});
  ASSERT_TRUE(device) << device.error();
  auto caps = surface.value()->capabilities(*adapter.value());
  ASSERT_TRUE(caps);
  ASSERT_FALSE(caps.value().formats.empty());
  SurfaceConfiguration config;
  config.format = caps.value().formats.front();
  config.width = 64;
  config.height = 48;
  config.present_mode = PresentMode::Immediate;
  auto configured = surface.value()->configure(*device.value(), config);
  ASSERT_TRUE(configured) << configured.error();
  auto renderer = device.value()->create_renderer(config.format);
  ASSERT_NE(renderer, nullptr);

  // acquire has to succeed before the renderer draws into the surface.
  ASSERT_EQ(surface.value()->acquire(), AcquireStatus::Success);
  // Opaque red clear colour: read_pixels returns 64*48*4 bytes, so the first pixel's bytes are 255
  // for red and 0 for green.
  renderer->render({"korvane-panel", {1.0, 0.0, 0.0, 1.0}}, {}, {64, 48, 1.0f});
  const auto px = surface.value()->read_pixels();
  ASSERT_EQ(px.size(), 64u * 48u * 4u);
  EXPECT_EQ(px[0], 255);
  EXPECT_EQ(px[1], 0);
  surface.value()->present();

  // The window becomes 80x60 while the surface is still configured for 64x48.
  XResizeWindow(display, window, 80, 60);
  XSync(display, 0);
  AcquireStatus status = AcquireStatus::Success;
  // The window system may take a moment to report the new size.
  for (int i = 0; i < 50 && status == AcquireStatus::Success; ++i) {
    status = surface.value()->acquire();
    if (status == AcquireStatus::Success) {
      renderer->render({"korvane-panel", {0.0, 0.0, 0.0, 1.0}}, {}, {64, 48, 1.0f});
      surface.value()->present();
    }
  }
  EXPECT_EQ(status, AcquireStatus::Outdated);
  config.width = 80;
  config.height = 60;
  // Configuring with the new size clears the Outdated state, so acquire succeeds again.
  ASSERT_TRUE(surface.value()->configure(*device.value(), config));
  EXPECT_EQ(surface.value()->acquire(), AcquireStatus::Success);
}

}  // namespace
}  // namespace korvane::gpu
