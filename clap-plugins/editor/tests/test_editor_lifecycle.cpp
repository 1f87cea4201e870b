/*
 * Exercises the editor slot's lifecycle against a fake window system and a fake GPU: create, size
 * and scale queries, size clamping, parenting, show/hide, destroy and failure reporting. Each test
 * starts from the EditorFixture's `slot`, `instance`, `windows` and `gpu`. Cases that need a clean
 * start build their own EditorSlot from the same fakes. The last test reaches the same slot
 * through the C extension tables, as a host would.
 */
#include <cmath>
#include <limits>

#include "clap-plugins/editor/editor_size.h"
#include "clap-plugins/editor/gui_extension.h"
#include "clap-plugins/editor/tests/fixture.h"

namespace korvane::editor::testing {
namespace {

using Lifecycle = EditorFixture;

// With no panel size set, get_size reports the process-wide default at scale 1: 1040 x 640.
TEST_F(Lifecycle, FirstEditorOfTheProcessOpensAtTheSharedDefaultSize) {
  ASSERT_TRUE(slot->create("x11", false));
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(slot->get_size(&w, &h));
  EXPECT_EQ(w, 1040u);
  EXPECT_EQ(h, 640u);
}

TEST_F(Lifecycle, CreateAcceptsOnlyEmbeddedX11AndASecondCreateKeepsTheFirstEditor) {
  EXPECT_FALSE(slot->create("win32", false));
  EXPECT_FALSE(slot->create("x11", true));
  EXPECT_FALSE(slot->create(nullptr, false));
  EXPECT_EQ(slot->editor(), nullptr);
  ASSERT_TRUE(slot->create("x11", false));
  PluginEditor* first = slot->editor();
  EditorState* state = first->state.get();
  // A repeated valid create still answers true, but it keeps both the editor pointer and its state
  // object.
  ASSERT_TRUE(slot->create("x11", false));
  EXPECT_EQ(slot->editor(), first);
  EXPECT_EQ(slot->editor()->state.get(), state);

  EXPECT_TRUE(gui_is_api_supported("x11", false));
  EXPECT_FALSE(gui_is_api_supported("win32", false));
  const char* api = nullptr;
  bool floating = true;
  ASSERT_TRUE(gui_get_preferred_api(&api, &floating));
  EXPECT_STREQ(api, "x11");
  EXPECT_FALSE(floating);
  // A null api out-pointer is refused instead of being written through.
  EXPECT_FALSE(gui_get_preferred_api(nullptr, &floating));
}

TEST_F(Lifecycle, ScaleMultipliesTheReportedSizeAndRefusesWhatTheEditorCannotDraw) {
  // A panel size replaces the shared default as the logical size, so scale 2 doubles 900 x 600.
  panel_size = LogicalSize{900, 600};
  ASSERT_TRUE(slot->create("x11", false));
  ASSERT_TRUE(slot->set_scale(2.0));
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(slot->get_size(&w, &h));
  EXPECT_EQ(w, 1800u);
  EXPECT_EQ(h, 1200u);
  // Zero, negatives, NaN, infinity and anything outside 0.5 to 4.0 are refused. A refusal leaves
  // the earlier 2.0 in place.
  for (double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     1e300, 0.49, 4.01, 16.0})
    EXPECT_FALSE(slot->set_scale(bad)) << bad;
  EXPECT_EQ(slot->editor()->scale, 2.0);
  // Both ends of the range are taken: 0.5 reports 450 x 300 and 4.0 reports 3600 x 2400.
  for (double edge : {0.5, 4.0}) {
    ASSERT_TRUE(slot->set_scale(edge));
    ASSERT_TRUE(slot->get_size(&w, &h));
    EXPECT_EQ(w, static_cast<uint32_t>(900 * edge));
    EXPECT_EQ(h, static_cast<uint32_t>(600 * edge));
  }
  EXPECT_FALSE(slot->get_size(nullptr, &h));
  // After destroy there is no editor, so scale and size calls fail.
  slot->destroy();
  EXPECT_FALSE(slot->set_scale(1.0));
  EXPECT_FALSE(slot->get_size(&w, &h));
}

TEST_F(Lifecycle, AdjustSizeKeepsTheLogicalSizeWithinTheLimits) {
  struct Case {
    std::optional<double> scale;  // none: no editor
    uint32_t w, h, want_w, want_h;
  };
  // Logical sizes clamp to 820..2400 by 500..1500, and the result is scaled back to physical
  // pixels. At 2.0, 1639 x 999 becomes 819.5 x 499.5, then 820 x 500, then 1640 x 1000. Without an
  // editor the clamp runs at scale 1.
  const Case cases[] = {
      {1.0, 100, 100, 820, 500},
      {1.0, 5000, 5000, 2400, 1500},
      // 1000 / 1.5 = 667 rises to 820, x 1.5 = 1230; 800 / 1.5 = 533, x 1.5 = 799.5 rounds up.
      {1.5, 1000, 800, 1230, 800},
      {2.0, 1639, 999, 1640, 1000},  // 819.5 and 499.5 round up
      {std::nullopt, 100, 100, 820, 500},
      {std::nullopt, 1000, 800, 1000, 800},
      {std::nullopt, 9000, 9000, 2400, 1500},
  };
  for (const Case& c : cases) {
    // A fresh slot per case keeps one case's scale from reaching the next.
    EditorSlot s(instance, {&windows, fake_gpu(gpu), {}});
    if (c.scale) {
      ASSERT_TRUE(s.create("x11", false));
      ASSERT_TRUE(s.set_scale(*c.scale));
    }
    uint32_t w = c.w, h = c.h;
    ASSERT_TRUE(s.adjust_size(&w, &h));
    EXPECT_EQ(w, c.want_w) << c.w << " at " << c.scale.value_or(0);
    EXPECT_EQ(h, c.want_h) << c.h << " at " << c.scale.value_or(0);
  }
  uint32_t w = 0;
  // A null height pointer fails even when width is valid.
  EXPECT_FALSE(slot->adjust_size(&w, nullptr));
}

TEST_F(Lifecycle, SetSizeAnswersWhetherTheEditorTookTheSizeAsked) {
  struct Case {
    double scale;
    uint32_t w, h;
    bool taken;
    uint32_t logical_w, logical_h;
  };
  // set_size answers true only when size / scale already lies inside the limits. Otherwise the
  // editor still moves to the nearest allowed size and answers false. For example, 4802 / 2.0 is
  // 2401 points, so the width becomes 2400. At 1.5, 1230 x 800 is taken as 820 x 533.
  const Case cases[] = {
      {1.0, 820, 500, true, 820, 500},
      {1.0, 2400, 1500, true, 2400, 1500},
      {1.0, 819, 500, false, 820, 500},
      {1.0, 2401, 1500, false, 2400, 1500},
      {1.0, 4000000000u, 4000000000u, false, 2400, 1500},
      {1.0, 0, 0, false, 820, 500},
      {1.5, 1230, 800, true, 820, 533},  // what adjust_size gives for 1000 x 800
      {2.0, 4800, 3000, true, 2400, 1500},
      {2.0, 4802, 3000, false, 2400, 1500},  // 2401 points
  };
  for (const Case& c : cases) {
    EditorSlot s(instance, {&windows, fake_gpu(gpu), {}});
    ASSERT_TRUE(s.create("x11", false));
    ASSERT_TRUE(s.set_scale(c.scale));
    EXPECT_EQ(s.set_size(c.w, c.h), c.taken) << c.w << " x " << c.h << " at " << c.scale;
    EXPECT_EQ(s.editor()->width, c.logical_w) << c.w << " at " << c.scale;  // the nearest size it can take
    EXPECT_EQ(s.editor()->height, c.logical_h) << c.h << " at " << c.scale;
  }
}

TEST_F(Lifecycle, SetSizeIsSharedWithTheNextEditorOfARowWithoutPanelSize) {
  // Without an editor there is nothing to size.
  EXPECT_FALSE(slot->set_size(1000, 700));
  ASSERT_TRUE(slot->create("x11", false));
  ASSERT_TRUE(slot->set_scale(1.5));
  EXPECT_FALSE(slot->set_size(1500, 600));  // 1000 x 400: the editor takes 1000 x 500
  EXPECT_EQ(slot->editor()->width, 1000u);
  EXPECT_EQ(slot->editor()->height, 500u);
  // The size the editor settled on becomes the default, so an editor in another instance opens at
  // 1000 x 500.
  EXPECT_EQ(default_editor_size(), (LogicalSize{1000, 500}));

  FakeEditorInstance other;
  EditorSlot second(other, {&windows, fake_gpu(gpu), {}});
  ASSERT_TRUE(second.create("x11", false));
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(second.get_size(&w, &h));
  EXPECT_EQ(w, 1000u);
  EXPECT_EQ(h, 500u);
}

TEST_F(Lifecycle, WindowOpensAtTheSizeSetBeforeAndFollowsLaterSizes) {
  ASSERT_TRUE(slot->create("x11", false));
  ASSERT_TRUE(slot->set_scale(1.25));
  // A size set before set_parent is held and used when the window is made.
  ASSERT_TRUE(slot->set_size(1250, 750));  // 1000 x 600 points
  clap_window w{};
  w.api = "x11";
  w.x11 = 42;
  ASSERT_TRUE(slot->set_parent(&w));
  // The window and the single GPU configure both use the physical size. The fake records a 16 ms
  // timer.
  EXPECT_EQ(windows.calls.front(), "create parent=42 1250x750");
  ASSERT_EQ(gpu->configures.size(), 1u);
  EXPECT_EQ(gpu->configures[0].width, 1250u);
  EXPECT_EQ(gpu->configures[0].height, 750u);
  EXPECT_EQ(gpu->device_label, "korvane-panel");
  EXPECT_EQ(windows.live()->timer_period_ms, 16u);

  ASSERT_TRUE(slot->set_scale(2.0));  // the window keeps its own scale until the next size
  EXPECT_EQ(slot->editor()->window->scale, 1.25);
  ASSERT_TRUE(slot->set_size(2000, 1200));
  EXPECT_EQ(slot->editor()->window->scale, 2.0);
  EXPECT_EQ(windows.calls.back(), "100 resize 2000x1200");
}

TEST_F(Lifecycle, SetParentRefusesNullWindowsSilently) {
  clap_window w{};
  w.api = "x11";
  w.x11 = 5;
  EXPECT_FALSE(slot->set_parent(&w));  // no editor
  ASSERT_TRUE(slot->create("x11", false));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(slot->set_parent(nullptr));
  // An x11 handle of 0 counts as no window. Both refusals are silent and never reach the window
  // system.
  w.x11 = 0;
  EXPECT_FALSE(slot->set_parent(&w));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(windows.calls.empty());
}

TEST_F(Lifecycle, SecondSetParentLeavesOneChildInTheSecondParent) {
  // Re-parenting replaces the first child. One live window remains, it and the editor name 12 as
  // parent, the editor holds its handle, and only one surface exists.
  ASSERT_TRUE(open(11));
  clap_window w{};
  w.api = "x11";
  w.x11 = 12;
  ASSERT_TRUE(slot->set_parent(&w));
  EXPECT_EQ(windows.live_count(), 1);
  EXPECT_EQ(windows.live()->parent, 12u);
  EXPECT_EQ(slot->editor()->parent, 12u);
  EXPECT_EQ(slot->editor()->hwnd, windows.live()->handle);
  EXPECT_EQ(gpu->live_surfaces, 1);
  EXPECT_NE(slot->editor()->state->surface, nullptr);
}

TEST_F(Lifecycle, ClosingStopsTheTimerAndDetachesBeforeDestroying) {
  ASSERT_TRUE(open());
  // Focus is set so that the expected order includes handing focus back to the parent: first stop
  // the timer, then clear the handler, then focus the parent, and destroy last.
  windows.live()->focused = true;
  windows.calls.clear();
  slot->destroy();
  const std::vector<std::string> want = {"100 stop_timer", "100 clear_handler", "100 focus_parent", "100 destroy"};
  EXPECT_EQ(windows.calls, want);
  EXPECT_EQ(gpu->live_surfaces, 0);
  EXPECT_EQ(slot->editor(), nullptr);
  EXPECT_EQ(instance.flushes, 0);  // no gesture was open
  slot->destroy();                 // nothing left: nothing happens
}

TEST_F(Lifecycle, DestroyDuringADragEndsTheGestureAndAsksForAFlush) {
  // On its first frame the panel opens gesture 3 and marks events queued, as a drag on a control
  // would.
  panel_body = [](gui::Ui&, gui::Rect, PanelFrame& frame) {
    if (frame.open_gestures.empty()) {
      frame.open_gestures.push_back(3);
      frame.events_queued = true;
    }
  };
  ASSERT_TRUE(open());
  windows.live()->size = {1040, 640};
  windows.deliver(window::message::Button{window::MouseButton::Left, true, 100, 100, {}});
  tick();
  ASSERT_EQ(slot->editor()->state->open_gestures, std::vector<std::size_t>{3});
  EXPECT_TRUE(instance.ended().empty());  // the button is still down
  const int flushes = instance.flushes;
  // Destroying while the button is still down ends gesture 3 and asks the host for exactly one
  // more flush.
  slot->destroy();
  EXPECT_EQ(instance.ended(), std::vector<std::size_t>{3});
  EXPECT_EQ(instance.flushes, flushes + 1);
}

TEST_F(Lifecycle, GestureEndsLostToAFullRingStillAskForAFlush) {
  ASSERT_TRUE(slot->create("x11", false));
  // The ring holds one event. Gestures end newest first, so 2 fits and 1 is lost, yet the flush is
  // still requested.
  instance.panel.capacity = 1;
  slot->editor()->state->open_gestures = {1, 2};
  slot->destroy();
  EXPECT_EQ(instance.ended(), std::vector<std::size_t>{2});  // last opened first; 1 was lost
  EXPECT_EQ(instance.flushes, 1);
}

TEST_F(Lifecycle, ShowAndHideNeedAWindow) {
  EXPECT_FALSE(slot->show());
  ASSERT_TRUE(slot->create("x11", false));
  // An editor without a window refuses both show and hide.
  EXPECT_FALSE(slot->show());
  EXPECT_FALSE(slot->hide());
  ASSERT_TRUE(open());
  EXPECT_TRUE(slot->hide());
  EXPECT_FALSE(windows.live()->shown);
  EXPECT_TRUE(slot->show());
  EXPECT_TRUE(windows.live()->shown);
}

TEST_F(Lifecycle, FailedWindowSetUpsReportOneLineAndLeaveNoWindow) {
  struct Case {
    std::string gpu_fail;
    bool window_fails;
    bool timer_fails;
    std::string line;
  };
  // Each failing stage writes one prefixed line to stderr and leaves no window, surface or editor
  // window behind.
  const Case cases[] = {
      {"", true, false, "korvane: plugin window: XCreateWindow failed\n"},
      {"surface", false, false, "korvane: plugin window: surface: no surface today\n"},
      {"adapter", false, false, "korvane: plugin window: adapter: no suitable graphics adapter was found\n"},
      {"device", false, false, "korvane: plugin window: device: no device today\n"},
      {"", false, true, "korvane: plugin window: the host offers neither timer nor fd support\n"},
  };
  for (const Case& c : cases) {
    window::testing::FakeWindowSystem ws;
    auto log = std::make_shared<FakeGpuLog>();
    log->fail_at = c.gpu_fail;
    ws.fail_next_create = c.window_fails;
    ws.fail_timer = c.timer_fails;
    EditorSlot s(instance, {&ws, fake_gpu(log), {}});
    ASSERT_TRUE(s.create("x11", false));
    clap_window w{};
    w.api = "x11";
    w.x11 = 9;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(s.set_parent(&w));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(ws.live_count(), 0) << c.line;
    EXPECT_EQ(s.editor()->window, nullptr);
    EXPECT_EQ(log->live_surfaces, 0);
    // A later attempt may succeed.
    log->fail_at.clear();
    ws.fail_timer = false;
    // The retry leaves fail_next_create untouched and still expects success, so that flag covers a
    // single create.
    EXPECT_TRUE(s.set_parent(&w)) << c.line;
    EXPECT_EQ(ws.live_count(), 1);
  }
  // Capabilities without any format.
  gpu->caps.formats.clear();
  ASSERT_TRUE(slot->create("x11", false));
  clap_window w{};
  w.api = "x11";
  w.x11 = 9;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(slot->set_parent(&w));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "korvane: plugin window: format: There was no valid format for the surface at all.\n");
}

// The C tables reach the slot through the plug-in record.
struct PluginWithSlot {
  clap_plugin plugin{};
  EditorSlot* slot = nullptr;
};
// Valid only while plugin_data points at a PluginWithSlot.
EditorSlot* slot_of(const clap_plugin* p) { return static_cast<PluginWithSlot*>(p->plugin_data)->slot; }
using Tables = EditorExtensions<&slot_of>;

TEST_F(Lifecycle, TheCTablesForwardToTheSlot) {
  PluginWithSlot p;
  p.plugin.plugin_data = &p;
  const clap_plugin_gui& gui = Tables::gui;
  EXPECT_FALSE(gui.create(&p.plugin, "x11", false));  // no slot
  p.slot = slot.get();
  ASSERT_TRUE(gui.create(&p.plugin, "x11", false));
  // The editor reports free resizing in both directions with no fixed aspect ratio. A null hints
  // pointer and any transient are refused.
  EXPECT_TRUE(gui.can_resize(&p.plugin));
  clap_gui_resize_hints hints{};
  ASSERT_TRUE(gui.get_resize_hints(&p.plugin, &hints));
  EXPECT_TRUE(hints.can_resize_horizontally && hints.can_resize_vertically);
  EXPECT_FALSE(hints.preserve_aspect_ratio);
  EXPECT_FALSE(gui.get_resize_hints(&p.plugin, nullptr));
  EXPECT_FALSE(gui.set_transient(&p.plugin, nullptr));
  gui.suggest_title(&p.plugin, "ignored");
  clap_window w{};
  w.api = "x11";
  w.x11 = 3;
  ASSERT_TRUE(gui.set_parent(&p.plugin, &w));
  EXPECT_TRUE(gui.hide(&p.plugin));
  // Only the forwarding is checked here: timer and fd callbacks return, and the destroy that
  // follows leaves no editor and no window.
  Tables::timer_support.on_timer(&p.plugin, 1);
  Tables::fd_support.on_fd(&p.plugin, 4, CLAP_POSIX_FD_READ);
  gui.destroy(&p.plugin);
  EXPECT_EQ(slot->editor(), nullptr);
  EXPECT_EQ(windows.live_count(), 0);
}

}  // namespace
}  // namespace korvane::editor::testing
