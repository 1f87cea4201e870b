// Tolva's editor (the real Tolva.clap) open at 960 x 562 in a window of the X server named by
// DISPLAY, drawn through Mesa's software driver, its timer fired every 16 ms as a host would:
// the CPU an idle open editor costs, and the CPU of one frame while a knob is dragged. main:
// the host's main thread inside the ticks; process: every thread (the driver rasterises on
// threads of its own), over the whole run.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#undef Success
#undef None
#undef Bool
#undef Status

#include "clap-plugins/window/testing/x11_test_parent.h"
#include "host/clap_host/plugin_instance.h"
#include "host/clap_host/plugin_module.h"

namespace {

using namespace korvane;
using Clock = std::chrono::steady_clock;

constexpr auto kTick = std::chrono::milliseconds(16);

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The driver draws on threads of its own, so the whole process is counted too.
double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

struct CpuSpan {
  double main = 0;
  double process = 0;
  double wall = 0;
  // Ticks after which the editor's window had been drawn into.
  int drawn = 0;
};

class OpenEditor : public window::testing::X11TestParent {
 public:
  // Empty on success.
  std::string open_editor() {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    if (std::string failed = open(1100, 700); !failed.empty()) return failed;
    std::string error;
    module_ = host::Module::load(KORVANE_TOLVA_CLAP, &error);
    if (!module_) return error;
    instance = host::Instance::create(module_, "com.korvane.community.tolva", &error);
    if (!instance) return error;
    if (!instance->init() || !instance->activate(48000.0, 1, 1024)) return "the plug-in did not start";
    gui_ = instance->extension<clap_plugin_gui>(CLAP_EXT_GUI);
    if (!gui_ || !gui_->create(instance->plugin(), "x11", false)) return "no editor";
    uint32_t w = 0, h = 0;
    gui_->get_size(instance->plugin(), &w, &h);
    if (w != 960 || h != 562) return "the editor is not 960 x 562";
    clap_window parent_window{};
    parent_window.api = "x11";
    parent_window.x11 = parent;
    if (!gui_->set_parent(instance->plugin(), &parent_window)) return "set_parent failed";
    const auto kids = children();
    if (kids.size() != 1) return "no editor window";
    editor = kids[0];
    // Mapped, first frames drawn, fonts and images up.
    ticks(60, [] {});
    return {};
  }

  ~OpenEditor() {
    if (gui_ && instance) gui_->destroy(instance->plugin());
    instance.reset();
    close();
  }

  // n ticks 16 ms apart; before each, `input` may send events to the editor's window.
  // The server reports every drawing into the editor's window; the reports are read between
  // ticks, outside the measured time.
  template <class Input>
  CpuSpan ticks(int n, Input input) {
    int event_base = 0, error_base = 0;
    Damage damage = 0;
    if (XDamageQueryExtension(display, &event_base, &error_base)) {
      damage = XDamageCreate(display, editor, XDamageReportNonEmpty);
      was_drawn(damage, event_base);  // a new report starts with the whole window
    }
    CpuSpan span;
    const double process0 = process_cpu_seconds();
    const Clock::time_point start = Clock::now();
    Clock::time_point next = start;
    for (int i = 0; i < n; ++i) {
      next += kTick;
      std::this_thread::sleep_until(next);
      input();
      const double main0 = thread_cpu_seconds();
      instance->fire_timers();
      span.main += thread_cpu_seconds() - main0;
      if (damage != 0 && was_drawn(damage, event_base)) ++span.drawn;
    }
    span.process = process_cpu_seconds() - process0;
    span.wall = std::chrono::duration<double>(Clock::now() - start).count();
    if (damage != 0) XDamageDestroy(display, damage);
    XSync(display, 0);
    return span;
  }

  bool was_drawn(Damage damage, int event_base) {
    // The editor's last request reaches the server before its tick returns (it ends on a round trip).
    XSync(display, 0);
    bool seen = false;
    while (XPending(display) > 0) {
      XEvent e;
      XNextEvent(display, &e);
      seen = seen || e.type == event_base + XDamageNotify;
    }
    if (seen) XDamageSubtract(display, damage, 0, 0);
    return seen;
  }

  void send_pointer(int type, int x, int y) {
    XEvent e{};
    e.xany.type = type;
    e.xany.display = display;
    e.xany.window = editor;
    if (type == MotionNotify) {
      e.xmotion.x = x;
      e.xmotion.y = y;
      e.xmotion.state = Button1Mask;
      e.xmotion.same_screen = 1;
    } else {
      e.xbutton.x = x;
      e.xbutton.y = y;
      e.xbutton.button = Button1;
      e.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
      e.xbutton.same_screen = 1;
    }
    XSendEvent(display, editor, 0, 0, &e);
    XSync(display, 0);
  }

  std::unique_ptr<host::Instance> instance;
  Window editor = 0;

 private:
  std::shared_ptr<host::Module> module_;
  const clap_plugin_gui* gui_ = nullptr;
};

void report(benchmark::State& state, const CpuSpan& span, int frames) {
  state.counters["main_cpu_pct"] = 100.0 * span.main / span.wall;
  state.counters["process_cpu_pct"] = 100.0 * span.process / span.wall;
  state.counters["main_us_per_frame"] = 1e6 * span.main / frames;
  state.counters["process_us_per_frame"] = 1e6 * span.process / frames;
  state.counters["ticks_drawn"] = span.drawn;
}

// 625 ticks: ten seconds of an open editor nobody touches.
void BM_EditorIdleTenSeconds(benchmark::State& state) {
  OpenEditor editor;
  if (const std::string failed = editor.open_editor(); !failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }
  CpuSpan span;
  for (auto _ : state) span = editor.ticks(625, [] {});
  report(state, span, 625);
}
BENCHMARK(BM_EditorIdleTenSeconds)->Iterations(1)->Unit(benchmark::kMillisecond);

// BITE's knob dragged up and down, one pointer move before every tick, for four seconds.
void BM_EditorKnobDragFrames(benchmark::State& state) {
  OpenEditor editor;
  if (const std::string failed = editor.open_editor(); !failed.empty()) {
    state.SkipWithError(failed.c_str());
    return;
  }
  const int cx = 135 + 85, cy = 212 + 85;
  editor.send_pointer(MotionNotify, cx, cy);
  editor.send_pointer(ButtonPress, cx, cy);
  editor.ticks(2, [] {});
  int step = 0;
  CpuSpan span;
  for (auto _ : state) {
    span = editor.ticks(250, [&] {
      ++step;
      editor.send_pointer(MotionNotify, cx, cy - 3 * (step % 40 < 20 ? step % 20 : 20 - step % 20));
    });
  }
  editor.send_pointer(ButtonRelease, cx, cy);
  editor.ticks(2, [] {});
  report(state, span, 250);
}
BENCHMARK(BM_EditorKnobDragFrames)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
