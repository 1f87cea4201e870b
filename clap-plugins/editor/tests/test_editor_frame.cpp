/*
 * Tests the per-tick frame path of an EditorSlot over the fake GPU and window. It covers when the
 * surface is reconfigured, what each acquire status leads to, that only a picture the window does
 * not already show is presented, and how textures, parameter flushes and gestures left open are
 * handled. It also checks the surface choices made at set-up and the root UI's layout on its own.
 */
#include <algorithm>
#include <variant>

#include "clap-plugins/editor/editor_frame.h"
#include "clap-plugins/editor/editor_size.h"
#include "clap-plugins/editor/root_ui.h"
#include "clap-plugins/editor/tests/fixture.h"
#include "gui/toolkit/tests/font_fixture.h"

namespace korvane::editor::testing {
namespace {

using gpu::AcquireStatus;

struct Frame : EditorFixture {
  // Resizing tests move the process-wide default; each test starts from the usual one.
  Frame() { set_default_editor_size({1040, 640}); }
  void open_at(double scale, window::ClientSize client) {
    ASSERT_TRUE(slot->create("x11", false));
    ASSERT_TRUE(slot->set_scale(scale));
    ASSERT_TRUE(open());
    // The client size the fake window reports; each tick's frame reads it, as the logical-size
    // test shows.
    windows.live()->size = client;
  }
};

TEST_F(Frame, LogicalSizeIsTheClientAreaOverTheScaleAndAnUnchangedSizeIsNotReconfigured) {
  panel_size = LogicalSize{656, 400};
  open_at(1.25, {820, 500});
  ASSERT_EQ(gpu->configures.size(), 1u);  // set-up, at 820 x 500
  tick();
  tick();
  EXPECT_EQ(gpu->configures.size(), 1u);
  // 820 / 1.25 = 656 points wide and 500 / 1.25 = 400 high; the 22-point footer leaves the panel
  // 378.
  EXPECT_EQ(panel->last_area.width(), 656.0f);
  EXPECT_EQ(panel->last_area.height(), 400.0f - 22.0f);
  // The second frame shows what the first presented.
  ASSERT_EQ(gpu->renders, 1);
  EXPECT_EQ(gpu->presents, 1);
  EXPECT_EQ(gpu->screens[0].width_px, 820u);
  EXPECT_EQ(gpu->screens[0].height_px, 500u);
  EXPECT_EQ(gpu->screens[0].pixels_per_point, 1.25f);
  EXPECT_EQ(gpu->pass_labels[0], "korvane-panel");
  // The font atlas goes up with the first frame only.
  EXPECT_FALSE(gpu->updated.empty());
  EXPECT_EQ(gpu->updated[0], gui::kFontTexture);
}

TEST_F(Frame, AResizedWindowIsReconfiguredBeforeTheNextDraw) {
  open_at(1.0, {1040, 640});
  tick();
  // At scale 1.0 pixels equal points, so the tick that follows configures exactly 1200 x 700
  // before it draws.
  ASSERT_TRUE(slot->set_size(1200, 700));
  tick();
  ASSERT_EQ(gpu->configures.size(), 2u);
  EXPECT_EQ(gpu->configures[1].width, 1200u);
  EXPECT_EQ(gpu->configures[1].height, 700u);
  EXPECT_EQ(gpu->screens.back().width_px, 1200u);
}

TEST_F(Frame, AcquireOutcomesDecideBetweenDrawingReconfiguringAndSkipping) {
  open_at(1.0, {1040, 640});
  // Each tick consumes one status in order; after the sixth, acquires succeed.
  gpu->acquire_script = {AcquireStatus::Occluded, AcquireStatus::Timeout, AcquireStatus::Other,
                         AcquireStatus::Outdated, AcquireStatus::Lost, AcquireStatus::Suboptimal};
  // Each tick: renders, configures and acquires so far. Until one frame is presented every tick
  // tries again; once it is, an unchanged picture acquires nothing.
  struct Want {
    int renders;
    size_t configures;
    size_t acquires;
  };
  // Occluded, Timeout and Other skip the frame and change nothing. Outdated and Lost each
  // reconfigure (configures go to 2, then 3) and skip. Suboptimal still renders and presents. On
  // the last tick nothing has changed, so nothing is acquired.
  const Want want[] = {{0, 1, 1}, {0, 1, 2}, {0, 1, 3}, {0, 2, 4}, {0, 3, 5}, {1, 3, 6}, {1, 3, 6}};
  for (const Want& w : want) {
    tick();
    EXPECT_EQ(gpu->renders, w.renders) << "after " << static_cast<int>(gpu->acquires.back());
    EXPECT_EQ(gpu->presents, w.renders);
    EXPECT_EQ(gpu->configures.size(), w.configures);
    EXPECT_EQ(gpu->acquires.size(), w.acquires);
  }
  // The configuration is re-applied unchanged.
  EXPECT_EQ(gpu->configures[2].width, gpu->configures[0].width);
  EXPECT_EQ(gpu->configures[2].present_mode, gpu->configures[0].present_mode);
}

TEST_F(Frame, AnIdleEditorRunsItsUiEveryTickAndPresentsOnlyItsFirstFrame) {
  open_at(1.0, {960, 562});
  // 101 ticks run the panel 101 times, but only the first acquires, renders and presents.
  for (int i = 0; i < 101; ++i) tick();
  EXPECT_EQ(panel->frames, 101);
  EXPECT_EQ(gpu->acquires.size(), 1u);
  EXPECT_EQ(gpu->renders, 1);
  EXPECT_EQ(gpu->presents, 1);
}

// An editor whose panel draws one rectangle and may hold one texture, ticked idle between the
// changes each case makes.
struct Redraw : Frame {
  void SetUp() override {
    // The body reads x and load on every frame, so a case changes what is drawn by setting them
    // between ticks.
    panel_body = [this](gui::Ui& ui, gui::Rect, PanelFrame&) {
      ui.painter().rect_filled(gui::Rect::from_min_size({x, 10}, {40, 40}), 0, gui::Color32::hex(0x3377aa));
      if (load) {
        image = ui.ctx().load_texture("swatch", gui::ColorImage(4, 4), {});
        // Cleared here so the texture is loaded only once per request and later frames keep the
        // same handle.
        load = false;
      }
    };
    open_at(1.0, {960, 562});
    // Set-up ends idle, so each test starts from a window that already shows the current picture.
    idle();
  }
  // Ticks until three in a row present nothing; the presents counted on the way.
  int idle() {
    const int before = gpu->presents;
    // guard stops the loop after 50 ticks even if presents never settle, so an editor that
    // presents every tick still ends the test.
    for (int quiet = 0, guard = 0; quiet < 3 && guard < 50; ++guard) {
      const int was = gpu->presents;
      tick();
      quiet = gpu->presents == was ? quiet + 1 : 0;
    }
    return gpu->presents - before;
  }

  float x = 10;
  bool load = false;
  gui::TextureHandle image;
};

TEST_F(Redraw, EveryChangeOfWhatIsShownPresentsOnTheNextTickAndOnlyOnce) {
  struct Case {
    const char* what;
    std::function<void(Redraw&)> change;
  };
  // The cases run in order on one editor, so each starts where the previous one left off. "Moved
  // back" counts as a change because the window is showing the moved picture.
  const Case cases[] = {
      {"a shape moved", [](Redraw& r) { r.x += 1; }},
      {"a shape moved back", [](Redraw& r) { r.x -= 1; }},
      {"a texture created", [](Redraw& r) { r.load = true; }},
      {"a texture updated", [](Redraw& r) { r.image.set(gui::ColorImage(4, 4, gui::Color32::hex(0xffffff))); }},
      {"a texture released", [](Redraw& r) { r.image = {}; }},
      {"the window exposed", [](Redraw& r) { r.windows.deliver(window::message::Exposed{}); }},
      {"the window shown", [](Redraw& r) { ASSERT_TRUE(r.slot->show()); }},
      {"the window resized", [](Redraw& r) { ASSERT_TRUE(r.slot->set_size(1640, 1000)); }},
      // The same pixels, twice the points-to-pixels factor.
      {"the scale changed", [](Redraw& r) {
         ASSERT_TRUE(r.slot->set_scale(2.0));
         // The previous case already set 1640 x 1000 at scale 1, so the pixel size stays the same
         // and only pixels_per_point changes. That alone must still present once.
         ASSERT_TRUE(r.slot->set_size(1640, 1000));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int presents = gpu->presents;
    c.change(*this);
    tick();
    EXPECT_EQ(gpu->presents, presents + 1);
    // idle() returning 0 shows the change was presented once and never again.
    EXPECT_EQ(idle(), 0);
  }
  EXPECT_EQ(gpu->screens.back().pixels_per_point, 2.0f);
  EXPECT_EQ(gpu->screens.back().width_px, 1640u);
}

TEST_F(Redraw, ANewParentWindowDrawsItsFirstFrame) {
  clap_window w{};
  w.api = "x11";
  w.x11 = 8;
  // Re-embedding under a different parent handle than the fixture's 7 presents a first frame even
  // with the same picture: two presents counting set-up's.
  ASSERT_TRUE(slot->set_parent(&w));
  tick();
  EXPECT_EQ(gpu->presents, 2);
  EXPECT_EQ(idle(), 0);
}

// What counts is the last presented picture, not the last frame built.
TEST_F(Redraw, AFrameThatCouldNotBePresentedIsComparedWithWhatTheWindowShows) {
  // The picture changes on a tick that cannot present, then changes back.
  auto away_and_back = [&](AcquireStatus missed) {
    x += 5;
    gpu->acquire_script = {missed};
    tick();
    x -= 5;
    tick();
  };
  // The Occluded tick acquires but presents nothing. On the next tick the picture is back to what
  // the window shows, so nothing is acquired: one acquire, still one present.
  const size_t acquires = gpu->acquires.size();
  away_and_back(AcquireStatus::Occluded);
  EXPECT_EQ(gpu->acquires.size(), acquires + 1);
  EXPECT_EQ(gpu->presents, 1);
  // A reconfigured surface shows nothing known, even for the picture presented before.
  away_and_back(AcquireStatus::Outdated);
  // Outdated reconfigures, after which the window's contents count as unknown. The restored
  // picture is therefore acquired and presented: two more acquires, a second present.
  EXPECT_EQ(gpu->acquires.size(), acquires + 3);
  ASSERT_EQ(gpu->presents, 2);

  // A texture that changed while nothing could be presented still reaches the window.
  load = true;
  // Creating the texture is a change of its own, giving the third present.
  tick();
  EXPECT_EQ(gpu->presents, 3);
  image.set(gui::ColorImage(1, 1));
  gpu->acquire_script = {AcquireStatus::Timeout};
  // The update lands on a Timeout tick, which presents nothing. The next tick draws the same
  // shapes yet presents, because the updated texture has not yet been shown.
  tick();
  EXPECT_EQ(gpu->presents, 3);
  tick();
  EXPECT_EQ(gpu->presents, 4);
  EXPECT_EQ(idle(), 0);
}

TEST_F(Frame, TexturesAreFreedWhateverTheAcquireGave) {
  gui::TextureHandle image;
  gui::TextureId dot;
  int frame = 0;
  panel_body = [&](gui::Ui& ui, gui::Rect, PanelFrame&) {
    if (++frame == 1) {
      image = ui.ctx().load_texture("dot", gui::ColorImage(2, 2), {});
      dot = image.id();
    }
    if (frame == 2) image = {};
  };
  open_at(1.0, {1040, 640});
  tick();
  // Frame 2 drops the only handle on an Occluded tick, and frame 3 is occluded too, yet the
  // texture is still uploaded once and freed exactly once.
  gpu->acquire_script = {AcquireStatus::Occluded, AcquireStatus::Occluded};
  tick();
  tick();
  EXPECT_NE(std::find(gpu->updated.begin(), gpu->updated.end(), dot), gpu->updated.end());
  EXPECT_EQ(gpu->freed, std::vector<gui::TextureId>{dot});
}

TEST_F(Frame, ParameterWritesGiveOneFlushPerFrame) {
  int writes = 0;
  panel_body = [&](gui::Ui&, gui::Rect, PanelFrame& frame) {
    if (writes > 0) {
      --writes;
      frame.events_queued = true;  // two writes in one frame
      frame.events_queued = true;
    }
  };
  open_at(1.0, {1040, 640});
  tick();
  EXPECT_EQ(instance.flushes, 0);
  writes = 1;
  tick();
  // Two flags in one frame give a single request_flush, and the quiet frame after adds none.
  EXPECT_EQ(instance.flushes, 1);
  tick();
  EXPECT_EQ(instance.flushes, 1);
}

TEST_F(Frame, AGestureLeftOpenWithNoButtonHeldIsEnded) {
  bool open_one = true;
  panel_body = [&](gui::Ui&, gui::Rect, PanelFrame& frame) {
    if (open_one) {
      frame.open_gestures.push_back(4);
      // Pushed as 4 then 1; the test expects ends for 1 then 4, and an empty open_gestures list
      // afterwards.
      frame.open_gestures.push_back(1);
      open_one = false;
    }
  };
  open_at(1.0, {1040, 640});
  tick();
  EXPECT_EQ(instance.ended(), (std::vector<std::size_t>{1, 4}));
  EXPECT_TRUE(slot->editor()->state->open_gestures.empty());
  // Ending the gestures writes events, so that frame requests one flush. With none left open, the
  // next frame requests nothing.
  EXPECT_EQ(instance.flushes, 1);
  tick();
  EXPECT_EQ(instance.flushes, 1);
}

TEST_F(Frame, AFrameWithoutSurfaceKeepsItsEvents) {
  open_at(1.0, {1040, 640});
  EditorState& state = *slot->editor()->state;
  // With the surface taken away, the tick runs no frame, so the panel never runs and the mouse
  // move stays queued.
  auto surface = std::move(state.surface);
  windows.deliver(window::message::MouseMove{3, 3});
  tick();
  EXPECT_EQ(panel->frames, 0);
  EXPECT_EQ(state.queued_events.size(), 1u);
  state.surface = std::move(surface);
  // With the surface back, the next frame consumes the queue.
  tick();
  EXPECT_TRUE(state.queued_events.empty());
}

TEST(SurfaceChoice, FormatPresentModeAndAlpha) {
  using F = gpu::TextureFormat;
  using P = gpu::PresentMode;
  EXPECT_EQ(choose_surface_format(std::vector<F>{F::Rgba8UnormSrgb, F::Bgra8UnormSrgb}), F::Rgba8UnormSrgb);
  // A non-sRGB format wins over an sRGB one; with only sRGB formats the first listed is kept; an
  // empty list gives nullopt.
  EXPECT_EQ(choose_surface_format(std::vector<F>{F::Bgra8UnormSrgb, F::Bgra8Unorm}), F::Bgra8Unorm);
  EXPECT_EQ(choose_surface_format(std::vector<F>{}), std::nullopt);
  EXPECT_EQ(choose_present_mode(std::vector<P>{P::Fifo}), P::Fifo);
  // Mailbox beats Immediate, which beats Fifo; an empty list falls back to Fifo.
  EXPECT_EQ(choose_present_mode(std::vector<P>{P::Fifo, P::Immediate}), P::Immediate);
  EXPECT_EQ(choose_present_mode(std::vector<P>{P::Immediate, P::Mailbox}), P::Mailbox);
  EXPECT_EQ(choose_present_mode(std::vector<P>{}), P::Fifo);
  EXPECT_EQ(choose_alpha_mode(std::vector<gpu::AlphaMode>{}), gpu::AlphaMode::Auto);
  // An empty list gives Auto; with PreMultiplied and Opaque both offered, PreMultiplied is chosen.
  EXPECT_EQ(choose_alpha_mode(std::vector<gpu::AlphaMode>{gpu::AlphaMode::PreMultiplied, gpu::AlphaMode::Opaque}),
            gpu::AlphaMode::PreMultiplied);
}

TEST(SurfaceChoice, SetUpConfiguresWhatItChose) {
  auto log = std::make_shared<FakeGpuLog>();
  log->caps = {{gpu::TextureFormat::Bgra8UnormSrgb}, {gpu::PresentMode::Fifo, gpu::PresentMode::Mailbox}, {}};
  // Only Bgra8UnormSrgb is offered, so it is used despite being sRGB. Mailbox beats Fifo, the
  // empty alpha list gives Auto, and the target's 1 x 5 becomes the configured size.
  auto s = setup_gpu_surface(fake_gpu(log), gpu::SurfaceTarget::offscreen(1, 1), 0, 5);
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(log->configures.size(), 1u);
  const gpu::SurfaceConfiguration& c = log->configures[0];
  EXPECT_EQ(c.format, gpu::TextureFormat::Bgra8UnormSrgb);
  EXPECT_EQ(c.present_mode, gpu::PresentMode::Mailbox);
  EXPECT_EQ(c.alpha_mode, gpu::AlphaMode::Auto);
  EXPECT_EQ(c.desired_maximum_frame_latency, 2u);
  EXPECT_EQ(c.width, 1u);
  EXPECT_EQ(c.height, 5u);
}

// The root UI on its own, on an 820 x 500 point screen.
struct RootUi : ::testing::Test {
  gui::FullOutput run(EditorPanel* panel) {
    // One context pass at 820 x 500 points with no open gestures. queued starts true, so a test
    // sees whether run replaced it with the frame's flag.
    ctx.set_fonts(gui::testing::dejavu_fonts());
    gui::RawInput in;
    in.screen_rect = gui::Rect::from_min_size({0, 0}, {820, 500});
    std::vector<std::size_t> gestures;
    PanelFrame frame(gestures);
    auto out = ctx.run(std::move(in), [&](gui::Ui& ui) { editor_root_ui(ui, panel, frame); });
    queued = frame.events_queued;
    return out;
  }
  static std::vector<gui::RectShape> rects(const gui::FullOutput& out) {
    std::vector<gui::RectShape> found;
    for (const auto& s : out.shapes)
      if (const auto* r = std::get_if<gui::RectShape>(&s.shape)) found.push_back(*r);
    return found;
  }
  gui::Context ctx;
  bool queued = true;
};

TEST_F(RootUi, PanelAreaAboveA22PointFooterWithSeparatorAndLink) {
  ScriptedPanel panel;
  const auto out = run(&panel);
  // 478 = 500 - 22, the footer height.
  EXPECT_EQ(panel.last_area, gui::Rect::from_min_max({0, 0}, {820, 478}));
  EXPECT_FALSE(queued);
  const auto r = rects(out);
  ASSERT_FALSE(r.empty());
  // With no backdrop and a body that draws nothing, the footer's fill is the first rectangle.
  EXPECT_EQ(r[0].rect, gui::Rect::from_min_max({0, 478}, {820, 500}));
  EXPECT_EQ(r[0].fill, gui::Color32::hex(0x070a12));
  bool separator = false, link = false;
  for (const auto& s : out.shapes) {
    if (const auto* l = std::get_if<gui::LineSegmentShape>(&s.shape)) {
      // The separator sits at 500 - 21.5 = 478.5, half a point below the panel's edge, inset 16
      // points on each side: 16 to 804.
      separator = l->points[0] == gui::Vec2{16, 478.5f} && l->points[1] == gui::Vec2{804, 478.5f} &&
                  l->stroke == gui::Stroke{1.0f, gui::Color32::hex(0x1a2233)};
    }
    if (const auto* t = std::get_if<gui::TextShape>(&s.shape)) {
      const float right = t->pos.x + t->galley->size.x;
      const float middle = t->pos.y + t->galley->size.y * 0.5f;
      // The link is right-centre aligned at 820 - 16 = 804 across and 500 - 11 = 489 down, so its
      // text's right edge and vertical middle land there.
      link = std::abs(right - 804.0f) < 0.01f && std::abs(middle - 489.0f) < 0.01f;
    }
  }
  EXPECT_TRUE(separator);
  EXPECT_TRUE(link);
}

TEST_F(RootUi, ABackdropFillsThePanelAreaBeforeThePanelDraws) {
  ScriptedPanel panel;
  panel.fill = gui::Color32::hex(0x14180f);
  const auto r = rects(run(&panel));
  ASSERT_GE(r.size(), 2u);
  // The backdrop's rectangle comes first, ahead of the footer, and covers exactly the panel area.
  EXPECT_EQ(r[0].rect, gui::Rect::from_min_max({0, 0}, {820, 478}));
  EXPECT_EQ(r[0].fill, gui::Color32::hex(0x14180f));
}

}  // namespace
}  // namespace korvane::editor::testing
