#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <variant>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#undef Success
#undef None
#undef Bool
#undef Status

#include "clap-plugins/plugin/plugin_instance.h"
#include "clap-plugins/plugin/plugin_panel_instance.h"
#include "clap-plugins/rows/testing/row_index.h"
#include "clap-plugins/window/testing/x11_test_parent.h"
#include "engine/device/device_meters.h"
#include "engine/testing/eventually.h"
#include "gui/gpu/testing/offscreen_golden.h"
#include "gui/png/png_io.h"
#include "host/clap_host/events.h"
#include "host/clap_host/host_record.h"
#include "host/clap_host/plugin_instance.h"
#include "host/clap_host/plugin_module.h"
#include "panels/lorel/lorel_layout.h"
#include "panels/lorel/lorel_panel.h"
#include "panels/theme/panel_theme.h"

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

  static constexpr uint32_t kFooterFill = 0x070a12;
  // How long a drawing the test expects may take to reach the server.
  static constexpr int kDrawWaitMs = 10000;

  // Within 3 of the colour in every channel.
  static ::testing::AssertionResult pixel_is(const gui::RgbaImage& shot, unsigned x, unsigned y, uint32_t rgb) {
    const uint8_t* p = &shot.rgba[(size_t{y} * shot.width + x) * 4];
    for (int c = 0; c < 3; ++c) {
      const int want = static_cast<int>((rgb >> (16 - 8 * c)) & 0xff);
      if (std::abs(p[c] - want) > 3)
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") channel " << c << " is "
                                             << int{p[c]} << ", not " << want;
    }
    return ::testing::AssertionSuccess();
  }

  // Mapping is asynchronous and the server keeps nothing drawn before it, so frames run until
  // the footer's fill shows (a generous bound at most).
  template <class Tick>
  gui::RgbaImage drawn(Tick tick, Window w, unsigned width, unsigned height) {
    gui::RgbaImage shot;
    korvane::testing::eventually([&] {
      tick();
      XSync(display, 0);
      shot = screenshot(w, width, height);
      return shot.width == width && pixel_is(shot, 4, height - 4, kFooterFill);
    });
    return shot;
  }

  // The top rows of a screenshot: the panel area above the footer.
  static std::vector<uint8_t> top_rows(const gui::RgbaImage& shot, uint32_t rows) {
    return {shot.rgba.begin(), shot.rgba.begin() + static_cast<std::ptrdiff_t>(size_t{shot.width} * rows * 4)};
  }

  // Pointer input as the X server would deliver it to the editor's window.
  void send_button(Window w, int x, int y, bool pressed) {
    XEvent e{};
    e.xbutton.type = pressed ? ButtonPress : ButtonRelease;
    e.xbutton.display = display;
    e.xbutton.window = w;
    e.xbutton.x = x;
    e.xbutton.y = y;
    e.xbutton.button = Button1;
    e.xbutton.state = pressed ? 0 : Button1Mask;
    e.xbutton.same_screen = 1;
    XSendEvent(display, w, 0, 0, &e);
    settle();
  }
  void send_motion(Window w, int x, int y) {
    XEvent e{};
    e.xmotion.type = MotionNotify;
    e.xmotion.display = display;
    e.xmotion.window = w;
    e.xmotion.x = x;
    e.xmotion.y = y;
    e.xmotion.state = Button1Mask;
    e.xmotion.same_screen = 1;
    XSendEvent(display, w, 0, 0, &e);
    settle();
  }
  // Once the server has answered, the event waits on the editor's connection.
  void settle() { XSync(display, 0); }

  // Whether anything drew into the window since the last look: every present of the editor
  // reaches the server as drawing into its window, which the damage extension reports.
  class DamageWatch {
   public:
    DamageWatch(Display* display, Window w) : display_(display) {
      int error_base = 0;
      if (XDamageQueryExtension(display_, &event_base_, &error_base))
        damage_ = XDamageCreate(display_, w, XDamageReportNonEmpty);
      XSync(display_, 0);
      if (damage_ != 0) damaged();  // a new report starts with the whole window
    }
    ~DamageWatch() {
      if (damage_ != 0) XDamageDestroy(display_, damage_);
      XSync(display_, 0);
    }
    bool available() const { return damage_ != 0; }
    // Looks for `wait_ms` at most (the editor's drawing reaches the server from its own connection,
    // which a busy machine may delay: a drawing the test waits for gets kDrawWaitMs).
    bool damaged(int wait_ms = 0) {
      bool seen = false;
      for (int waited = 0;; waited += 5) {
        XSync(display_, 0);
        while (XPending(display_) > 0) {
          XEvent e;
          XNextEvent(display_, &e);
          if (e.type == event_base_ + XDamageNotify) seen = true;
        }
        if (seen) {
          XDamageSubtract(display_, damage_, 0, 0);
          XSync(display_, 0);
          return true;
        }
        if (waited >= wait_ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }

   private:
    Display* display_;
    Damage damage_ = 0;
    int event_base_ = 0;
  };

  // Ticks until `quiet` ticks in a row draw nothing; false when that never happens.
  template <class Tick>
  static bool settles(Tick tick, DamageWatch& watch, int quiet = 5) {
    for (int calm = 0, guard = 0; guard < 200; ++guard) {
      tick();
      calm = watch.damaged(20) ? 0 : calm + 1;
      if (calm == quiet) return true;
    }
    return false;
  }

  // Tolva's editor open at its design size in our parent, processing, its first frames shown
  // and then drawing nothing.
  struct OpenTolva {
    std::unique_ptr<host::Instance> instance;
    const clap_plugin_gui* gui = nullptr;
    Window window = 0;
    std::optional<host::ParamInfo> bite;
    std::unique_ptr<DamageWatch> watch;
    void tick() const { instance->fire_timers(); }
  };
  void open_tolva(OpenTolva& t) {
    std::string error;
    t.instance = host::Instance::create(module, "com.korvane.community.tolva", &error);
    ASSERT_NE(t.instance, nullptr) << error;
    ASSERT_TRUE(t.instance->init());
    ASSERT_TRUE(t.instance->activate(48000.0, 1, 1024));
    ASSERT_TRUE(t.instance->start_processing());
    t.bite = t.instance->find_param("bite_db");
    ASSERT_TRUE(t.bite.has_value());
    t.gui = t.instance->extension<clap_plugin_gui>(CLAP_EXT_GUI);
    ASSERT_NE(t.gui, nullptr);
    ASSERT_TRUE(t.gui->create(t.instance->plugin(), "x11", false));
    clap_window w{};
    w.api = "x11";
    w.x11 = parent;
    ASSERT_TRUE(t.gui->set_parent(t.instance->plugin(), &w));
    const auto kids = children();
    ASSERT_EQ(kids.size(), 1u);
    t.window = kids[0];
    ASSERT_EQ(drawn([&] { t.tick(); }, t.window, 960, 562).width, 960u);
    t.watch = std::make_unique<DamageWatch>(display, t.window);
    ASSERT_TRUE(t.watch->available()) << "the test X server has no damage extension";
    ASSERT_TRUE(settles([&] { t.tick(); }, *t.watch));
  }
  void close_tolva(OpenTolva& t) {
    t.watch.reset();
    if (t.gui) t.gui->destroy(t.instance->plugin());
    t.instance.reset();
    XSync(display, 0);
  }
  // The host moves a value the way automation does: an event in a processed block.
  static void host_sets(OpenTolva& t, double value) {
    host::EventList in;
    in.add(host::param_value(0, t.bite->id, value, t.bite->cookie));
    auto audio = t.instance->make_buffers(64);
    ASSERT_NE(t.instance->process(audio, 64, &in, nullptr), CLAP_PROCESS_ERROR);
  }
  static constexpr const char* kTolvaGolden = "../../panels/community/testdata/tolva_panel.png";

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
    const gui::RgbaImage shot = drawn([&] { instance->fire_timers(); }, kids[0], width, height);
    ASSERT_EQ(shot.width, width);
    const std::string path = ::testing::TempDir() + "editor_smoke_" + std::to_string(round) + ".png";
    EXPECT_EQ(gui::write_png_file(path, shot), "");
    // The footer's separator line, one pixel row 21.5 points above the bottom.
    EXPECT_TRUE(pixel_is(shot, width / 2, height - 22, 0x1a2233));
    EXPECT_TRUE(pixel_is(shot, 4, height - 4, kFooterFill));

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

// Tolva's editor opens at its design size plus the footer, so its panel area is the golden's.
TEST_F(EditorSmoke, TolvaShowsItsPanelAndADragOnBiteReachesTheHost) {
  std::string error;
  auto instance = host::Instance::create(module, "com.korvane.community.tolva", &error);
  ASSERT_NE(instance, nullptr) << error;
  ASSERT_TRUE(instance->init());
  ASSERT_TRUE(instance->activate(48000.0, 1, 1024));
  ASSERT_TRUE(instance->start_processing());
  const auto bite = instance->find_param("bite_db");
  ASSERT_TRUE(bite.has_value());
  const double before = *instance->param_value(bite->id);

  const auto* gui = instance->extension<clap_plugin_gui>(CLAP_EXT_GUI);
  ASSERT_NE(gui, nullptr);
  ASSERT_TRUE(gui->create(instance->plugin(), "x11", false));
  uint32_t width = 0, height = 0;
  ASSERT_TRUE(gui->get_size(instance->plugin(), &width, &height));
  ASSERT_EQ(width, 960u);
  ASSERT_EQ(height, 562u);
  clap_window w{};
  w.api = "x11";
  w.x11 = parent;
  ASSERT_TRUE(gui->set_parent(instance->plugin(), &w));
  const auto kids = children();
  ASSERT_EQ(kids.size(), 1u);
  const gui::RgbaImage shot = drawn([&] { instance->fire_timers(); }, kids[0], width, height);
  ASSERT_EQ(shot.width, width);
  gpu::testing::expect_close_to_png(top_rows(shot, 540), 960, 540, "../../panels/community/testdata/tolva_panel.png");
  // Frames without input write nothing, so the host is never asked to flush for them.
  EXPECT_EQ(instance->host().count(host::Callback::params_request_flush), 0u);

  // BITE's knob: 170 points square at (135, 212).
  const int cx = 135 + 85, cy = 212 + 85;
  send_motion(kids[0], cx, cy);
  instance->fire_timers();
  send_button(kids[0], cx, cy, true);
  instance->fire_timers();
  // The drag hands out a value at most once a write interval (counted on the editor's clock):
  // every step waits for its write to reach the host, however long that takes.
  const auto flushes = [&] { return instance->host().count(host::Callback::params_request_flush); };
  for (int step = 1; step <= 6; ++step) {
    const std::size_t seen = flushes();
    send_motion(kids[0], cx, cy - 10 * step);
    EXPECT_TRUE(korvane::testing::eventually([&] {
      instance->fire_timers();
      return flushes() > seen;
    })) << "step " << step;
  }
  const std::size_t dragged = flushes();
  send_button(kids[0], cx, cy - 60, false);
  EXPECT_TRUE(korvane::testing::eventually([&] {
    instance->fire_timers();
    return flushes() > dragged;
  })) << "the release";

  auto audio = instance->make_buffers(256);
  host::OutputEvents out;
  ASSERT_NE(instance->process(audio, 256, nullptr, &out), CLAP_PROCESS_ERROR);
  std::vector<uint16_t> kinds;
  for (uint32_t i = 0; i < out.size(); ++i) {
    const clap_event_header* h = out.get(i);
    if (h->type == CLAP_EVENT_PARAM_VALUE) {
      EXPECT_EQ(out.as<clap_event_param_value>(i)->param_id, bite->id);
    } else if (h->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || h->type == CLAP_EVENT_PARAM_GESTURE_END) {
      EXPECT_EQ(out.as<clap_event_param_gesture>(i)->param_id, bite->id);
    } else {
      continue;
    }
    kinds.push_back(h->type);
  }
  // The begin, a value for each step after the first at least, and the end.
  ASSERT_GE(kinds.size(), 7u);
  EXPECT_EQ(kinds.front(), CLAP_EVENT_PARAM_GESTURE_BEGIN);
  EXPECT_EQ(kinds.back(), CLAP_EVENT_PARAM_GESTURE_END);
  for (std::size_t i = 1; i + 1 < kinds.size(); ++i) EXPECT_EQ(kinds[i], CLAP_EVENT_PARAM_VALUE) << i;
  EXPECT_GT(*instance->param_value(bite->id), before);

  gui->destroy(instance->plugin());
  instance.reset();
  XSync(display, 0);
  EXPECT_EQ(window::testing::x_error_count(), 0);
}

TEST_F(EditorSmoke, AnIdleTolvaEditorPresentsNothingUntilTheHostMovesAValue) {
  OpenTolva t;
  ASSERT_NO_FATAL_FAILURE(open_tolva(t));
  DamageWatch& watch = *t.watch;
  int presented = 0;
  for (int i = 0; i < 100; ++i) {
    t.tick();
    presented += watch.damaged() ? 1 : 0;
  }
  EXPECT_FALSE(watch.damaged(50));
  EXPECT_EQ(presented, 0);
  // What the window shows stayed the panel.
  gpu::testing::expect_close_to_png(top_rows(screenshot(t.window, 960, 562), 540), 960, 540, kTolvaGolden);

  // What BITE drives, and nothing else, shows the new value at once: its knob (170 points
  // square at (135, 212)), its read-out below and the stage images (440 x 300 at (420, 76)).
  host_sets(t, t.bite->max_value);
  t.tick();
  EXPECT_TRUE(watch.damaged(kDrawWaitMs));
  const gui::RgbaImage moved = screenshot(t.window, 960, 562);
  EXPECT_EQ(gui::write_png_file(::testing::TempDir() + "editor_smoke_bite_max.png", moved), "");
  auto read = gui::read_png_file(kTolvaGolden);
  ASSERT_TRUE(std::holds_alternative<gui::RgbaImage>(read));
  const gui::RgbaImage& golden = std::get<gui::RgbaImage>(read);
  ASSERT_EQ(golden.width, 960u);
  struct Area {
    unsigned x0, y0, x1, y1;
    int changed = 0;
  };
  Area areas[] = {{135, 212, 305, 382}, {135, 400, 305, 435}, {420, 76, 860, 376}};
  int elsewhere = 0;
  for (unsigned y = 0; y < 540; ++y) {
    for (unsigned x = 0; x < 960; ++x) {
      const uint8_t* a = &moved.rgba[(size_t{y} * 960 + x) * 4];
      const uint8_t* b = &golden.rgba[(size_t{y} * golden.width + x) * 4];
      if (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) <= 48) continue;
      Area* in = nullptr;
      for (Area& area : areas)
        if (x >= area.x0 && x < area.x1 && y >= area.y0 && y < area.y1) in = &area;
      ++(in ? in->changed : elsewhere);
    }
  }
  for (const Area& area : areas) EXPECT_GT(area.changed, 20) << "area at (" << area.x0 << ", " << area.y0 << ")";
  EXPECT_LT(elsewhere, 50);
  EXPECT_TRUE(settles([&] { t.tick(); }, watch));

  host_sets(t, t.bite->default_value);
  t.tick();
  EXPECT_TRUE(watch.damaged(kDrawWaitMs));
  gpu::testing::expect_close_to_png(top_rows(screenshot(t.window, 960, 562), 540), 960, 540, kTolvaGolden);
  close_tolva(t);
  EXPECT_EQ(window::testing::x_error_count(), 0);
}

// A window of another program laid over the editor and taken away again.
TEST_F(EditorSmoke, AnExposedTolvaEditorDrawsItsPanelAgain) {
  OpenTolva t;
  ASSERT_NO_FATAL_FAILURE(open_tolva(t));
  DamageWatch& watch = *t.watch;

  XSetWindowAttributes attrs{};
  attrs.override_redirect = 1;
  attrs.background_pixel = WhitePixel(display, DefaultScreen(display));
  const Window cover = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 1100, 700, 0, CopyFromParent,
                                     InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
  XMapRaised(display, cover);
  XSync(display, 0);
  XDestroyWindow(display, cover);
  XSync(display, 0);  // the server has handled both: the uncovered area is repaired and exposed
  watch.damaged();    // the server's own repair of the uncovered area
  // The expose reaches the editor's own connection when the server gets to it: a loaded
  // machine may need a few ticks before the editor hears of it.
  EXPECT_TRUE(korvane::testing::eventually([&] {
    t.tick();
    return watch.damaged(5);
  }));
  gpu::testing::expect_close_to_png(top_rows(screenshot(t.window, 960, 562), 540), 960, 540, kTolvaGolden);
  EXPECT_TRUE(settles([&] { t.tick(); }, watch));
  close_tolva(t);
}

// The pointer rests on BITE: its tooltip shows a little later, with no further input.
TEST_F(EditorSmoke, ATooltipShowsWhileThePointerRests) {
  OpenTolva t;
  ASSERT_NO_FATAL_FAILURE(open_tolva(t));
  DamageWatch& watch = *t.watch;
  const gui::RgbaImage before = screenshot(t.window, 960, 562);
  send_motion(t.window, 220, 297);
  // Whatever draws first (a hover look) may not be the tooltip yet: look until the picture changes.
  EXPECT_TRUE(korvane::testing::eventually([&] {
    t.tick();
    return watch.damaged(5) && top_rows(screenshot(t.window, 960, 562), 540) != top_rows(before, 540);
  }));
  close_tolva(t);
}

// The shipped factory lists only Tolva, so the vocoder row's instance is made in this process.
TEST_F(EditorSmoke, VocoderShowsTheLorelPanelAndAClickReachesItsParameters) {
  host::Host host;
  const std::size_t row = rows::testing::row_index_of("vocoder");
  ASSERT_LT(row, rows::plugin_rows().size());
  const clap_plugin* plugin = plugin::create_instance(row, nullptr, host.clap());
  ASSERT_NE(plugin, nullptr);
  ASSERT_TRUE(plugin->init(plugin));
  plugin::PluginInstance& self = *plugin::instance_of(plugin);
  const auto* gui = static_cast<const clap_plugin_gui*>(plugin->get_extension(plugin, CLAP_EXT_GUI));
  const auto* timer = static_cast<const clap_plugin_timer_support*>(plugin->get_extension(plugin, CLAP_EXT_TIMER_SUPPORT));
  ASSERT_NE(gui, nullptr);
  ASSERT_NE(timer, nullptr);
  auto tick = [&] {
    for (const auto& t : host.timers()) timer->on_timer(plugin, t.id);
  };

  // The Lorel panel's own design size: 820 x 478 above the footer.
  ASSERT_TRUE(gui->create(plugin, "x11", false));
  ASSERT_TRUE(gui->set_size(plugin, 820, 500));
  clap_window w{};
  w.api = "x11";
  w.x11 = parent;
  ASSERT_TRUE(gui->set_parent(plugin, &w));
  const auto kids = children();
  ASSERT_EQ(kids.size(), 1u);
  const gui::RgbaImage shot = drawn(tick, kids[0], 820, 500);
  ASSERT_EQ(shot.width, 820u);
  EXPECT_EQ(gui::write_png_file(::testing::TempDir() + "editor_smoke_vocoder.png", shot), "");

  // The same panel drawn directly, off-screen, for the instance as it stands.
  {
    gpu::testing::Offscreen target(820, 478, "lorel-reference");
    ASSERT_TRUE(target.error.empty()) << target.error;
    gui::Context ctx;
    panels::setup_system_fonts(ctx);
    plugin::PluginPanelInstance view(self);
    std::vector<std::size_t> open;
    lorel::LorelPanelState state;
    gui::RawInput in;
    in.screen_rect = gui::Rect::from_min_size({0, 0}, {820, 478});
    gui::FullOutput drawn = ctx.run(std::move(in), [&](gui::Ui& ui) {
      panels::PanelParams params(view, open);
      lorel::lorel_panel_ui(params, ui, ui.max_rect(), state);
    });
    gpu::testing::expect_close_to_image(top_rows(shot, 478), 820, 478, target.draw(drawn, ctx));
  }

  EXPECT_EQ(host.count(host::Callback::params_request_flush), 0u);
  EXPECT_FALSE(self.panel_in.pop().has_value());

  const std::size_t freeze = *self.params->position_of_name("freeze");
  ASSERT_EQ(self.shared.value(freeze), 0.0);
  const lorel::Box box = lorel::lorel_layout({0, 0, 820, 478}).freeze;
  const int fx = static_cast<int>((box.min_x + box.max_x) / 2), fy = static_cast<int>((box.min_y + box.max_y) / 2);
  send_motion(kids[0], fx, fy);
  tick();
  send_button(kids[0], fx, fy, true);
  tick();
  send_button(kids[0], fx, fy, false);
  tick();
  EXPECT_EQ(self.shared.value(freeze), 1.0);
  bool value_queued = false;
  while (auto e = self.panel_in.pop())
    if (e->kind == plugin::kPanelValue && e->index == freeze && e->value == 1.0) value_queued = true;
  EXPECT_TRUE(value_queued);
  EXPECT_GT(host.count(host::Callback::params_request_flush), 0u);

  // Meters moving as a running vocoder's: every tick presents; still meters present nothing.
  auto meters = DeviceMeters::make(2, 0);
  meters->set_value(0, 20);
  meters->set_value(2, 48);
  meters->set_value(7, 1);
  self.shared.meters.store(meters);
  DamageWatch watch(display, kids[0]);
  auto feed = [&](int step) {
    for (int i = 0; i < 32; ++i) {
      const float band = std::exp(-0.12f * static_cast<float>(i % 20)) * (0.3f + 0.1f * static_cast<float>(step % 6));
      meters->level(0).write(band);
      meters->level(1).write(band * 0.7f);
    }
  };
  int presented = 0;
  for (int step = 0; step < 30; ++step) {
    feed(step);
    tick();
    presented += watch.damaged(kDrawWaitMs) ? 1 : 0;
  }
  EXPECT_GE(presented, 29);
  EXPECT_TRUE(settles(tick, watch));

  gui->destroy(plugin);
  plugin->destroy(plugin);
  XSync(display, 0);
  EXPECT_TRUE(children().empty());
  EXPECT_EQ(window::testing::x_error_count(), 0);
}

}  // namespace
}  // namespace korvane::editor
