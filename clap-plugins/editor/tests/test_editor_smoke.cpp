#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <string>
#include <vector>

#undef Success
#undef None
#undef Bool
#undef Status

#include "gui/png/png_io.h"
#include "clap-plugins/window/testing/x11_test_parent.h"
#include "host/clap_host/plugin_instance.h"
#include "host/clap_host/plugin_module.h"

namespace korvane::editor {
namespace {

// Tolva.clap through the test host, embedded in a real X window with a real EGL surface.
class EditorSmoke : public ::testing::Test, public window::testing::X11TestParent {
 protected:
  void SetUp() override {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) GTEST_SKIP() << "no DISPLAY: the editor smoke test needs an X server (tools/test starts Xvfb)";
    const std::string failed = open(1100, 700);
    ASSERT_TRUE(failed.empty()) << failed;
    std::string error;
    module = host::Module::load(KORVANE_TOLVA_CLAP, &error);
    ASSERT_NE(module, nullptr) << error;
  }
  void TearDown() override { close(); }

  gui::RgbaImage screenshot(Window w, unsigned width, unsigned height) {
    gui::RgbaImage shot;
    XImage* image = XGetImage(display, w, 0, 0, width, height, AllPlanes, ZPixmap);
    if (image == nullptr) return shot;
    shot.width = width;
    shot.height = height;
    shot.rgba.resize(size_t{width} * height * 4);
    auto channel = [](unsigned long pixel, unsigned long mask) {
      if (mask == 0) return uint8_t{0};
      int shift = 0;
      while (((mask >> shift) & 1) == 0) ++shift;
      const unsigned long max = mask >> shift;
      return static_cast<uint8_t>(((pixel & mask) >> shift) * 255 / max);
    };
    for (unsigned y = 0; y < height; ++y) {
      for (unsigned x = 0; x < width; ++x) {
        const unsigned long p = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
        uint8_t* o = &shot.rgba[(size_t{y} * width + x) * 4];
        o[0] = channel(p, image->red_mask);
        o[1] = channel(p, image->green_mask);
        o[2] = channel(p, image->blue_mask);
        o[3] = 255;
      }
    }
    XDestroyImage(image);
    return shot;
  }

  std::shared_ptr<host::Module> module;
};

TEST_F(EditorSmoke, OpensDrawsAndClosesTwiceWithoutErrorsOrLeftoverWindows) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string error;
    auto instance = host::Instance::create(module, "com.korvane.community.tolva", &error);
    ASSERT_NE(instance, nullptr) << error;
    ASSERT_TRUE(instance->init());
    const auto* gui = instance->extension<clap_plugin_gui>(CLAP_EXT_GUI);
    ASSERT_NE(gui, nullptr);
    ASSERT_TRUE(gui->is_api_supported(instance->plugin(), "x11", false));
    ASSERT_FALSE(gui->is_api_supported(instance->plugin(), "win32", false));
    ASSERT_TRUE(gui->create(instance->plugin(), "x11", false));
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(gui->get_size(instance->plugin(), &width, &height));
    ASSERT_TRUE(children().empty());

    clap_window w{};
    w.api = "x11";
    w.x11 = parent;
    ASSERT_TRUE(gui->set_parent(instance->plugin(), &w));
    const auto kids = children();
    ASSERT_EQ(kids.size(), 1u);
    ASSERT_EQ(instance->host().timers().size(), 1u);
    EXPECT_EQ(instance->host().timers()[0].period_ms, 16u);
    EXPECT_FALSE(instance->host().fds().empty());

    for (int i = 0; i < 6; ++i) EXPECT_EQ(instance->fire_timers(), 1);
    XSync(display, 0);
    const gui::RgbaImage shot = screenshot(kids[0], width, height);
    ASSERT_EQ(shot.width, width);
    const std::string path = ::testing::TempDir() + "editor_smoke_" + std::to_string(round) + ".png";
    EXPECT_EQ(gui::write_png_file(path, shot), "");
    // The footer's separator line, one pixel row 21.5 points above the bottom.
    const uint8_t* sep = &shot.rgba[(size_t{height - 22} * width + width / 2) * 4];
    EXPECT_NEAR(sep[0], 0x1a, 3);
    EXPECT_NEAR(sep[1], 0x22, 3);
    EXPECT_NEAR(sep[2], 0x33, 3);
    const uint8_t* footer = &shot.rgba[(size_t{height - 4} * width + 4) * 4];
    EXPECT_NEAR(footer[0], 0x07, 3);
    EXPECT_NEAR(footer[1], 0x0a, 3);
    EXPECT_NEAR(footer[2], 0x12, 3);

    gui->destroy(instance->plugin());
    XSync(display, 0);
    EXPECT_TRUE(children().empty());
    EXPECT_TRUE(instance->host().timers().empty());
    EXPECT_TRUE(instance->host().fds().empty());
    instance.reset();
  }
  XSync(display, 0);
  EXPECT_EQ(window::testing::x_error_count(), 0);
}

}  // namespace
}  // namespace korvane::editor
