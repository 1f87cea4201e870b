/*
 * Embeds the editor as an X11 child window over one Xlib connection per process, opened on first
 * use once the library loads. Each X11ChildWindow registers itself in the connection's map and has
 * its HostLoop watch the connection descriptor. When the host reports that descriptor or a tick
 * fires, pump reads every queued event and routes it by window id to handle(), which translates it
 * for the window's handler. Calls that can fail because the parent or the window is gone run
 * inside an ErrorGuard, which counts their X errors instead of passing them to the host's handler.
 */
#include "clap-plugins/window/x11_window_system.h"

#include <X11/cursorfont.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <string>

#include "clap-plugins/window/host_loop.h"
#include "clap-plugins/window/x11_library.h"

namespace korvane::window {
namespace {

// Xlib once open_connection has loaded it: every other call works on the connection it made.
const X11Functions& x11() {
  std::string unused;
  return *x11_functions(unused);
}

// Total errors every guard has caught in this process; x11_guarded_errors reports it, and tests
// compare it before and after a call.
uint64_t g_guarded_errors = 0;

// Catches the errors of a few calls on our connection, so that a bad parent or a window the
// host already destroyed cannot reach the host's handler (whose default ends the process).
// Errors of other connections go to the handler that was installed before.
class ErrorGuard {
 public:
  explicit ErrorGuard(Display* display) : display_(display) {
    // Syncing before the handler changes lets errors from earlier requests reach the previous
    // handler, not this guard.
    x11().XSync(display_, False);
    // The state is static because Xlib's handler is a plain function with no context pointer, so
    // one guard's counts live there at a time.
    guarded_ = display_;
    errors_ = 0;
    previous_ = x11().XSetErrorHandler(&ErrorGuard::handle);
  }
  ~ErrorGuard() { finish(); }
  ErrorGuard(const ErrorGuard&) = delete;
  ErrorGuard& operator=(const ErrorGuard&) = delete;

  // Number of errors the guarded calls raised.
  int finish() {
    if (guarded_ == nullptr) return errors_;
    // The sync makes the server answer every guarded request before the old handler returns. A
    // second call, as the destructor makes after an explicit finish(), only returns the count.
    x11().XSync(display_, False);
    x11().XSetErrorHandler(previous_);
    guarded_ = nullptr;
    g_guarded_errors += static_cast<uint64_t>(errors_);
    return errors_;
  }

 private:
  static int handle(Display* display, XErrorEvent* event) {
    // Xlib ignores the return value; counting is all the guard does for its own connection.
    if (display == guarded_) {
      ++errors_;
      return 0;
    }
    return previous_ != nullptr ? previous_(display, event) : 0;
  }
  Display* display_;
  static inline Display* guarded_ = nullptr;
  static inline int errors_ = 0;
  static inline XErrorHandler previous_ = nullptr;
};

class X11ChildWindow;

struct Connection {
  Display* display = nullptr;
  // Routes each event to its window by id; a window leaves it when destroyed or found gone, so
  // later events for it are dropped.
  std::map<Window, X11ChildWindow*> windows;
  // One cursor per PointerShape value, created on first use and shared by every window; 0 means
  // not made yet.
  std::array<Cursor, 7> cursors{};
};

// nullptr with the reason in error.
Connection* open_connection(std::string& error) {
  // Only a successful open is kept, and it stays open for the rest of the process; after a failure
  // the next window tries again.
  static Connection* connection = nullptr;
  if (connection != nullptr) return connection;
  if (x11_functions(error) == nullptr) return nullptr;
  // nullptr opens the display the DISPLAY environment variable names.
  Display* display = x11().XOpenDisplay(nullptr);
  if (display == nullptr) {
    error = "XOpenDisplay failed";
    return nullptr;
  }
  Bool supported = False;
  // Held keys then repeat as presses only, as the toolkit expects.
  x11().XkbSetDetectableAutoRepeat(display, True, &supported);
  connection = new Connection();
  connection->display = display;
  return connection;
}

unsigned int cursor_font_shape(PointerShape shape) {
  switch (shape) {
    case PointerShape::Hand: return XC_hand2;
    case PointerShape::IBeam: return XC_xterm;
    case PointerShape::SizeAll: return XC_fleur;
    case PointerShape::No: return XC_X_cursor;
    case PointerShape::SizeWE: return XC_sb_h_double_arrow;
    case PointerShape::SizeNS: return XC_sb_v_double_arrow;
    case PointerShape::Arrow: break;
  }
  return XC_left_ptr;
}

KeyModifiers modifiers_of(unsigned int state) {
  return {(state & Mod1Mask) != 0, (state & ControlMask) != 0, (state & ShiftMask) != 0};
}

// Any of buttons 1 to 3 held means a drag, for LeaveNotify.
constexpr unsigned int kButtonsHeld = Button1Mask | Button2Mask | Button3Mask;

// StructureNotifyMask brings the window's DestroyNotify and ExposureMask its Expose events; the
// rest are the input handle() translates.
constexpr long kEventMask = ExposureMask | PointerMotionMask | ButtonPressMask | ButtonReleaseMask |
                            LeaveWindowMask | KeyPressMask | KeyReleaseMask | StructureNotifyMask |
                            FocusChangeMask;

// Declared ahead because tick() pumps, and pump needs X11ChildWindow::handle, defined later.
void pump(Connection& connection);

class X11ChildWindow final : public ChildWindow {
 public:
  X11ChildWindow(Connection& connection, Window window, Window parent, const clap_host* host)
      : connection_(connection), window_(window), parent_(parent), loop_(host) {
    connection_.windows[window_] = this;
    // Several windows watch the same descriptor; whichever one the host calls back pumps events
    // for all of them.
    loop_.watch(ConnectionNumber(connection_.display));
  }

  ~X11ChildWindow() override {
    // Ticks stop and the handler clears first, so nothing below can deliver a message.
    loop_.stop_ticks();
    handler_ = nullptr;
    // Leaving the map first makes pump drop events still queued for this id.
    connection_.windows.erase(window_);
    // A window the server already destroyed is not touched; otherwise the guard absorbs errors if
    // the host destroyed the parent meanwhile.
    if (!gone_) {
      ErrorGuard guard(connection_.display);
      if (focused_now()) x11().XSetInputFocus(connection_.display, parent_, RevertToParent, CurrentTime);
      x11().XDestroyWindow(connection_.display, window_);
    }
    // Events still queued for this window are read and dropped by the next pump.
  }

  uint64_t handle() const override { return window_; }
  uint64_t parent() const override { return parent_; }
  void set_handler(WindowHandler* handler) override { handler_ = handler; }
  Result<bool> start_timer(uint32_t period_ms) override { return loop_.start_ticks(period_ms); }
  void stop_timer() override { loop_.stop_ticks(); }

  void show() override {
    // The map state changes, so a cached look is stale.
    looked_ = false;
    guarded([&] { x11().XMapWindow(connection_.display, window_); });
  }
  void hide() override {
    looked_ = false;
    guarded([&] { x11().XUnmapWindow(connection_.display, window_); });
  }
  bool visible() override {
    const XWindowAttributes* a = look();
    // IsViewable needs the window and every ancestor mapped.
    return a != nullptr && a->map_state == IsViewable;
  }
  ClientSize client_size() override {
    const XWindowAttributes* a = look();
    if (a == nullptr) return {};
    return {a->width, a->height};
  }
  void resize(int32_t width, int32_t height) override {
    looked_ = false;
    guarded([&] {
      // X does not accept a zero size, so each side is at least 1.
      x11().XResizeWindow(connection_.display, window_, static_cast<unsigned>(std::max(width, 1)),
                    static_cast<unsigned>(std::max(height, 1)));
    });
  }

  // The server grabs the pointer for the window a button went down in until every button is up,
  // so a release outside still arrives here; nothing more is needed.
  void capture() override {}
  void release_capture() override {}

  void set_cursor(PointerShape shape) override {
    // Redefining the shape already defined is skipped, saving a request.
    if (gone_ || (cursor_defined_ && shape == cursor_)) return;
    Cursor& c = connection_.cursors[static_cast<size_t>(shape)];
    if (c == 0) c = x11().XCreateFontCursor(connection_.display, cursor_font_shape(shape));
    guarded([&] { x11().XDefineCursor(connection_.display, window_, c); });
    cursor_ = shape;
    cursor_defined_ = true;
  }
  // A destroyed window has no focus, and the server is not asked.
  bool has_focus() override { return !gone_ && focused_now(); }
  void take_focus() override {
    guarded([&] { x11().XSetInputFocus(connection_.display, window_, RevertToParent, CurrentTime); });
  }
  void focus_parent() override {
    guarded([&] { x11().XSetInputFocus(connection_.display, parent_, RevertToParent, CurrentTime); });
  }

  gpu::SurfaceTarget surface_target() const override { return gpu::SurfaceTarget::x11(connection_.display, window_); }

  bool on_timer(clap_id timer_id) override {
    if (!loop_.is_tick_timer(timer_id)) return false;
    tick();
    return true;
  }
  bool on_fd(int fd, clap_posix_fd_flags) override {
    // A descriptor the loop owns for ticks comes first. The connection's descriptor counts only if
    // this window's loop watches it, so another window's callback is not claimed here.
    if (loop_.take_tick_fd(fd)) {
      tick();
      return true;
    }
    if (fd != ConnectionNumber(connection_.display) || !loop_.watches(fd)) return false;
    pump(connection_);
    return true;
  }

  void handle(XEvent& event);

 private:
  template <typename F>
  void guarded(F&& call) {
    if (gone_) return;
    ErrorGuard guard(connection_.display);
    call();
  }
  bool attributes(XWindowAttributes& a) {
    if (gone_) return false;
    ErrorGuard guard(connection_.display);
    const Status ok = x11().XGetWindowAttributes(connection_.display, window_, &a);
    // Either an X error or a zero status means no attributes.
    return guard.finish() == 0 && ok != 0;
  }
  // Each look is a few round trips to the server, so within a tick the first one serves the
  // rest of it; outside ticks every call looks anew.
  const XWindowAttributes* look() {
    // Example: during a tick, visible() queries and client_size() reuses that answer. show(),
    // hide() and resize() clear looked_, so the next look in the same tick queries again.
    if (!(in_tick_ && looked_)) {
      look_ok_ = attributes(look_);
      // looked_ stays false outside ticks, so the next call there queries again.
      looked_ = in_tick_;
    }
    return look_ok_ ? &look_ : nullptr;
  }
  bool focused_now() {
    Window focus = 0;
    int revert = 0;
    x11().XGetInputFocus(connection_.display, &focus, &revert);
    return focus == window_;
  }
  void tick() {
    // Input that arrived since the last look comes before the frame, as it would in order.
    pump(connection_);
    // in_tick_ lasts only while the handler runs, and looked_ resets so the tick's first look is
    // fresh.
    in_tick_ = true;
    looked_ = false;
    deliver(message::Timer{});
    in_tick_ = false;
  }
  void deliver(const Message& m) {
    if (handler_ != nullptr) handler_->on_message(m);
  }

  Connection& connection_;
  Window window_;
  Window parent_;
  HostLoop loop_;
  WindowHandler* handler_ = nullptr;
  PointerShape cursor_ = PointerShape::Arrow;
  bool cursor_defined_ = false;
  bool gone_ = false;
  XWindowAttributes look_{};
  bool look_ok_ = false;
  bool looked_ = false;
  bool in_tick_ = false;
};

void X11ChildWindow::handle(XEvent& event) {
  switch (event.type) {
    case MotionNotify:
      deliver(message::MouseMove{event.xmotion.x, event.xmotion.y});
      break;
    case ButtonPress:
    case ButtonRelease: {
      const XButtonEvent& b = event.xbutton;
      const bool pressed = event.type == ButtonPress;
      const KeyModifiers mods = modifiers_of(b.state);
      switch (b.button) {
        // In X, Button2 is the middle button and Button3 the right.
        case Button1: deliver(message::Button{MouseButton::Left, pressed, b.x, b.y, mods}); break;
        case Button2: deliver(message::Button{MouseButton::Middle, pressed, b.x, b.y, mods}); break;
        case Button3: deliver(message::Button{MouseButton::Right, pressed, b.x, b.y, mods}); break;
        // Wheel notches arrive as presses (and releases) of buttons 4 to 7.
        case Button4: if (pressed) deliver(message::Wheel{1.0, 0.0, mods}); break;
        // Releases are skipped so each notch gives one Wheel: 4 and 5 are +1 and -1 vertically, 6
        // is -1 and 7 is +1 horizontally.
        case Button5: if (pressed) deliver(message::Wheel{-1.0, 0.0, mods}); break;
        case 6: if (pressed) deliver(message::Wheel{0.0, -1.0, mods}); break;
        case 7: if (pressed) deliver(message::Wheel{0.0, 1.0, mods}); break;
        default: break;
      }
      break;
    }
    case LeaveNotify: {
      const XCrossingEvent& c = event.xcrossing;
      // While a button holds the pointer grab the pointer has not gone: the release (and the
      // leave that ends the grab) follow.
      if (c.detail == NotifyInferior) break;
      // NotifyInferior means the pointer went into a child of this window. A normal leave counts
      // only with no button held, and the end of a grab always counts. In the test, a NotifyNormal
      // leave with Button1Mask is dropped and the NotifyUngrab one delivered.
      if ((c.mode == NotifyNormal && (c.state & kButtonsHeld) == 0) || c.mode == NotifyUngrab)
        deliver(message::MouseLeave{});
      break;
    }
    case KeyPress:
    case KeyRelease: {
      XKeyEvent& k = event.xkey;
      const bool pressed = event.type == KeyPress;
      // Index 0 gives the keysym without shift, so Shift+A still reports the lower-case keysym.
      const auto base = static_cast<uint32_t>(x11().XLookupKeysym(&k, 0));
      deliver(message::Key{base, pressed, modifiers_of(k.state)});
      // Releases carry no text.
      if (!pressed) break;
      char text[32] = {};
      KeySym typed = 0;
      // n may be 0, as for a bare modifier, and then no Char follows; Ctrl+A gives the single byte
      // 1.
      const int n = x11().XLookupString(&k, text, sizeof text, &typed, nullptr);
      // Keysyms from 0x1000100 on carry the code in their low bits: 0x10020ac gives 0x20ac, one
      // Char whatever bytes XLookupString wrote.
      if (typed >= 0x1000100 && typed <= 0x110ffff) {
        deliver(message::Char{static_cast<uint32_t>(typed - 0x1000000)});
      } else {
        // XLookupString gives Latin-1 bytes.
        for (int i = 0; i < n; ++i) deliver(message::Char{static_cast<unsigned char>(text[i])});
      }
      break;
    }
    // count is how many more Expose events follow in the series; 0 marks its last.
    case Expose:
      // One message for the whole series; the frame draws the whole window.
      if (event.xexpose.count == 0) deliver(message::Exposed{});
      break;
    case DestroyNotify:
      // The server destroyed the window, as when the host destroys the parent. From then on gone_
      // keeps every call off it, and the destructor skips XDestroyWindow.
      if (event.xdestroywindow.window == window_) {
        gone_ = true;
        connection_.windows.erase(window_);
      }
      break;
    default:
      break;
  }
}

void pump(Connection& connection) {
  // XPending reads what the server sent and says how many events are queued, so XNextEvent never
  // blocks and the loop ends when the queue is empty.
  while (x11().XPending(connection.display) > 0) {
    XEvent event;
    x11().XNextEvent(connection.display, &event);
    auto it = connection.windows.find(event.xany.window);
    // Events for windows not in the map, destroyed or never made here, are read and dropped.
    if (it != connection.windows.end()) it->second->handle(event);
  }
}

class X11WindowSystem final : public WindowSystem {
 public:
  Result<std::unique_ptr<ChildWindow>> create_child(const ChildWindowSpec& spec) override {
    using R = Result<std::unique_ptr<ChildWindow>>;
    std::string unconnected;
    // The connection comes before the parent check, so a missing Xlib is reported as such for any
    // parent.
    Connection* connection = open_connection(unconnected);
    if (connection == nullptr) return R::failure(unconnected);
    if (spec.parent == 0) return R::failure("XCreateWindow failed: no parent window");
    Display* d = connection->display;
    const auto parent = static_cast<Window>(spec.parent);
    XSetWindowAttributes attrs{};
    attrs.event_mask = kEventMask;
    // With no background the server does not clear the window between frames.
    attrs.background_pixmap = None;
    ErrorGuard guard(d);
    // XCreateWindow returns an id before the server checks the request, so a bad parent only shows
    // as an error when the guard syncs in finish().
    const Window w = x11().XCreateWindow(d, parent, 0, 0, static_cast<unsigned>(std::max(spec.width, 1)),
                                   static_cast<unsigned>(std::max(spec.height, 1)), 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWEventMask | CWBackPixmap, &attrs);
    x11().XMapWindow(d, w);
    if (guard.finish() != 0) {
      // The id may exist though creation failed; it is destroyed under its own guard, which
      // absorbs the error if the server never made it.
      if (w != 0) {
        ErrorGuard cleanup(d);
        x11().XDestroyWindow(d, w);
      }
      return R::failure("XCreateWindow failed");
    }
    return std::unique_ptr<ChildWindow>(std::make_unique<X11ChildWindow>(*connection, w, parent, spec.host));
  }
};

}  // namespace

WindowSystem& x11_window_system() {
  static X11WindowSystem system;
  return system;
}

WindowSystem& native_window_system() { return x11_window_system(); }

uint64_t x11_guarded_errors() { return g_guarded_errors; }

}  // namespace korvane::window
