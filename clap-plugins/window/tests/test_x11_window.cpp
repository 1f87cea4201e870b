/*
 * Drives the X11 editor window against a live X server, under a parent window the fixture opens
 * and closes around each test. Synthetic events sent to the child with XSendEvent stay queued
 * until a tick. The tick pumps them and hands the recorder their translated messages ahead of the
 * Timer message. The tests then check that resizing, hiding, showing and focus act on the server.
 * They also check that destroying the window, or failing to make one under a bad parent, leaves no
 * child, no host timer or fd and no X error counted by the test parent.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#undef Success
#undef None
#undef Bool
#undef Status

#include "clap-plugins/window/x11_window_system.h"
#include "clap-plugins/window/testing/x11_test_parent.h"
#include "host/clap_host/host_record.h"

namespace korvane::window {
namespace {

// Keeps every message in arrival order, so the tests can check both each translation and the
// sequence.
struct Recorder : WindowHandler {
  void on_message(const Message& m) override { messages.push_back(m); }
  std::vector<Message> messages;
};

// A parent window of our own on the test X server (tools/test starts one).
class X11Window : public ::testing::Test, public testing::X11TestParent {
 protected:
  void SetUp() override {
    const char* name = std::getenv("DISPLAY");
    // Skipped rather than failed, so the suite still runs where no X server exists.
    if (!name || !*name) GTEST_SKIP() << "no DISPLAY: editor windows need an X server";
    const std::string failed = open(300, 200);
    ASSERT_TRUE(failed.empty()) << failed;
  }
  void TearDown() override { close(); }
  // Addresses the event to one window and syncs, so the server has passed it to the window
  // system's connection before the next tick pumps it.
  void send(Window to, XEvent e, long mask) {
    e.xany.window = to;
    e.xany.display = display;
    XSendEvent(display, to, 0, mask, &e);
    XSync(display, 0);
  }

  // Records the timers and descriptors the window registers through host.clap(), which the tests
  // count.
  host::Host host;
};

TEST_F(X11Window, ChildOfTheParentDeliversInputInOrderOnEachTick) {
  auto created = x11_window_system().create_child({parent, 120, 80, host.clap()});
  ASSERT_TRUE(created) << created.error();
  auto& w = *created.value();
  ASSERT_EQ(children(), std::vector<Window>{static_cast<Window>(w.handle())});
  EXPECT_EQ(w.parent(), parent);
  EXPECT_TRUE(w.visible());
  EXPECT_EQ(w.client_size().width, 120);
  EXPECT_EQ(w.client_size().height, 80);
  // The 16 ms ticks become one host timer whose period the host record keeps.
  ASSERT_TRUE(w.start_timer(16));
  ASSERT_EQ(host.timers().size(), 1u);
  EXPECT_EQ(host.timers()[0].period_ms, 16u);
  ASSERT_EQ(host.fds().size(), 1u);  // the connection's descriptor

  Recorder rec;
  w.set_handler(&rec);
  const Window child = static_cast<Window>(w.handle());
  XEvent e{};
  e.type = ButtonPress;
  e.xbutton.x = 10;
  e.xbutton.y = 20;
  e.xbutton.button = Button1;
  e.xbutton.state = ShiftMask;
  send(child, e, ButtonPressMask);
  e.xbutton.button = Button4;
  send(child, e, ButtonPressMask);
  e.xbutton.button = 6;
  send(child, e, ButtonPressMask);
  XEvent k{};
  k.type = KeyPress;
  k.xkey.keycode = XKeysymToKeycode(display, XK_a);
  k.xkey.state = ControlMask;
  send(child, k, KeyPressMask);
  XEvent leave{};
  leave.type = LeaveNotify;
  leave.xcrossing.mode = NotifyNormal;
  leave.xcrossing.state = Button1Mask;  // a drag: not gone
  send(child, leave, LeaveWindowMask);
  leave.xcrossing.mode = NotifyUngrab;
  leave.xcrossing.state = 0;
  send(child, leave, LeaveWindowMask);

  // A timer id that is not the window's is declined and delivers nothing.
  EXPECT_FALSE(w.on_timer(host.timers()[0].id + 1));
  ASSERT_TRUE(w.on_timer(host.timers()[0].id));
  // Eight messages: the expose of the first map, the left press, two wheel notches, the key and
  // its character, one leave and the tick. The leave sent with a button held was dropped, and no
  // key release was sent.
  ASSERT_EQ(rec.messages.size(), 8u);
  // Mapping the window exposed it before any input arrived.
  EXPECT_TRUE(std::holds_alternative<message::Exposed>(rec.messages[0]));
  const auto& b = std::get<message::Button>(rec.messages[1]);
  EXPECT_EQ(b.button, MouseButton::Left);
  EXPECT_TRUE(b.pressed);
  EXPECT_EQ(b.x, 10);
  EXPECT_EQ(b.y, 20);
  EXPECT_TRUE(b.modifiers.shift);
  EXPECT_EQ(std::get<message::Wheel>(rec.messages[2]).vertical, 1.0);
  // Button 6 is a horizontal notch to the left.
  EXPECT_EQ(std::get<message::Wheel>(rec.messages[3]).horizontal, -1.0);
  const auto& key = std::get<message::Key>(rec.messages[4]);
  EXPECT_EQ(key.keysym, static_cast<uint32_t>(XK_a));
  EXPECT_TRUE(key.modifiers.ctrl);
  EXPECT_EQ(std::get<message::Char>(rec.messages[5]).code, 1u);  // Ctrl+A as the control code
  EXPECT_TRUE(std::holds_alternative<message::MouseLeave>(rec.messages[6]));
  EXPECT_TRUE(std::holds_alternative<message::Timer>(rec.messages[7]));

  // Outside a tick no attributes are cached, so the new width is read back from the server at
  // once.
  w.resize(200, 100);
  EXPECT_EQ(w.client_size().width, 200);
  ASSERT_TRUE(w.on_timer(host.timers()[0].id));
  w.hide();
  EXPECT_FALSE(w.visible());
  w.show();
  EXPECT_TRUE(w.visible());
  // Shown again, the window lost its contents: one expose, before the tick.
  rec.messages.clear();
  // Syncing lets the expose of the new map reach the queue before the tick pumps it.
  XSync(display, 0);
  ASSERT_TRUE(w.on_timer(host.timers()[0].id));
  ASSERT_EQ(rec.messages.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<message::Exposed>(rec.messages[0]));
  EXPECT_TRUE(std::holds_alternative<message::Timer>(rec.messages[1]));
  w.set_cursor(PointerShape::Hand);
  w.take_focus();
  EXPECT_TRUE(w.has_focus());
  w.focus_parent();
  EXPECT_FALSE(w.has_focus());

  // Destroying the window must remove it from the parent and unregister its timer and descriptor.
  created.value().reset();
  XSync(display, 0);
  EXPECT_TRUE(children().empty());
  EXPECT_TRUE(host.timers().empty());
  EXPECT_TRUE(host.fds().empty());
  EXPECT_EQ(testing::x_error_count(), 0);
}

TEST_F(X11Window, ABadParentFailsWithoutReachingTheHostsErrorHandler) {
  const uint64_t before = x11_guarded_errors();
  // A nonzero parent that names no window passes the zero check, and the failure only shows when
  // the guard syncs, counted among the guarded errors.
  auto created = x11_window_system().create_child({0x7ffffff0, 100, 100, host.clap()});
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "XCreateWindow failed");
  EXPECT_GT(x11_guarded_errors(), before);
  EXPECT_EQ(testing::x_error_count(), 0);
  EXPECT_TRUE(host.timers().empty());
  EXPECT_TRUE(host.fds().empty());
}

}  // namespace
}  // namespace korvane::window
