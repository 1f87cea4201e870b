/*
 * Tests for how Context turns raw pointer and key events into widget responses: clicks, keyboard
 * focus, double clicks, drags, overlap between widgets, typed records in Memory, a numeric
 * drag-and-edit field, tooltips, popups and texture lifetime. InputTest drives frames by building
 * a RawInput for a 400×300 screen with the current time and the given events, then calling ctx.run
 * with the current build function. Build functions store their responses in members, so each
 * assertion sees the response from the latest frame. The last FullOutput is kept for checking
 * shapes, the cursor and texture deltas.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <string>

#include "gui/toolkit/context.h"
#include "gui/toolkit/tests/font_fixture.h"
#include "gui/toolkit/ui.h"

namespace korvane::gui {
namespace {

// Drives frames 1/60 s apart; each frame's UI is the current build function.
class InputTest : public ::testing::Test {
 protected:
  // The fonts are set before the first frame so that text widgets lay out with real glyphs.
  InputTest() { ctx.set_fonts(testing::dejavu_fonts()); }

  FullOutput frame(std::vector<Event> events = {}, double dt = 1.0 / 60.0) {
    RawInput in;
    in.screen_rect = Rect::from_min_size({0, 0}, {400, 300});
    in.time = time;
    in.events = std::move(events);
    // The time is stamped before it is advanced, so a dt given to one frame delays the frame after
    // it. The double-click and tooltip tests use this to create gaps.
    time += dt;
    out = ctx.run(std::move(in), build);
    return out;
  }
  static Event move(Vec2 p) { return event::PointerMoved{p}; }
  static Event press(Vec2 p, PointerButton b = PointerButton::Primary) { return event::PointerButton{p, b, true, {}}; }
  static Event release(Vec2 p, PointerButton b = PointerButton::Primary) {
    return event::PointerButton{p, b, false, {}};
  }
  static Event key(Key k, Modifiers m = {}) { return event::Key{k, true, false, m}; }
  static Event text(std::string t) { return event::Text{std::move(t)}; }
  // Sends the move, press and release within a single frame.
  void click(Vec2 p) { frame({move(p), press(p), release(p)}); }

  // A button-like widget; its response of the last frame is kept.
  void widget(Rect rect, Sense sense = Sense::click_and_drag()) {
    // The id comes from the Ui's id plus "w" on every frame, so the context recognises the same
    // widget from frame to frame.
    build = [this, rect, sense](Ui& ui) { r = ui.interact(rect, ui.id().with("w"), sense); };
  }

  Context ctx;
  FullOutput out;
  Response r;
  double time = 10.0;
  std::function<void(Ui&)> build = [](Ui&) {};
};

const Rect kBox = Rect::from_min_size({100, 100}, {50, 30});
const Vec2 kIn{120, 110};

TEST_F(InputTest, ClickCountsOnReleaseInsideOnly) {
  widget(kBox);
  frame({move(kIn)});
  EXPECT_TRUE(r.hovered());
  frame({press(kIn)});
  // A press alone is not a click; the click is reported on the release that follows, provided it
  // lands inside.
  EXPECT_FALSE(r.clicked());
  frame({release(kIn)});
  EXPECT_TRUE(r.clicked());
  EXPECT_FALSE(r.double_clicked());
  EXPECT_FALSE(r.drag_started());
  frame();
  // A click lasts for one frame only.
  EXPECT_FALSE(r.clicked());
  // Pressed and released within one frame.
  frame({press(kIn), release(kIn)});
  EXPECT_TRUE(r.clicked());
  // Pressed outside, released inside; then pressed inside, released outside.
  frame({move({10, 10}), press({10, 10})});
  frame({move(kIn), release(kIn)});
  EXPECT_FALSE(r.clicked());
  frame({press(kIn)});
  frame({move({300, 250}), release({300, 250})});
  EXPECT_FALSE(r.clicked());
}

TEST_F(InputTest, EnterOnTheFocusedWidgetIsAClick) {
  widget(kBox, Sense::click_only());
  frame();
  // Focus is requested on the last frame's response and takes effect when the next frame runs.
  r.request_focus();
  frame({key(Key::Enter)});
  EXPECT_TRUE(r.has_focus());
  EXPECT_TRUE(r.clicked());
  frame({key(Key::Escape)});
  // Only Enter counts as a click; Escape on the focused widget does not.
  EXPECT_FALSE(r.clicked());
}

TEST_F(InputTest, SecondClickSoonAfterIsADoubleClick) {
  widget(kBox);
  frame({move(kIn), press(kIn), release(kIn)});
  EXPECT_FALSE(r.double_clicked());
  frame({press(kIn), release(kIn)});
  EXPECT_TRUE(r.clicked());
  EXPECT_TRUE(r.double_clicked());
  // Too late for a double click.
  frame({press(kIn), release(kIn)}, 0.5);
  frame({press(kIn), release(kIn)});
  EXPECT_FALSE(r.double_clicked());
  frame({press(kIn, PointerButton::Secondary), release(kIn, PointerButton::Secondary)});
  // The secondary button is reported separately and never as a primary click.
  EXPECT_TRUE(r.secondary_clicked());
  EXPECT_FALSE(r.clicked());
}

TEST_F(InputTest, DragStartsPastTheClickDistanceAndStopsOnRelease) {
  widget(kBox);
  frame({move(kIn), press(kIn)});
  EXPECT_FALSE(r.drag_started());
  // Moving 4 points down stays within the click distance, so no drag starts yet.
  frame({move(kIn + Vec2{0, 4})});
  EXPECT_FALSE(r.dragged());
  frame({move(kIn + Vec2{0, 20})});
  EXPECT_TRUE(r.drag_started());
  EXPECT_TRUE(r.dragged());
  // The delta is this frame's movement only, 20 − 4 = 16, while the press origin stays at kIn.
  EXPECT_EQ(r.drag_delta(), (Vec2{0, 16}));
  EXPECT_EQ(ctx.input().pointer.press_origin, kIn);
  // Dragged far outside, it stays with the widget.
  frame({move({390, 290})});
  EXPECT_TRUE(r.dragged());
  EXPECT_FALSE(r.drag_started());
  EXPECT_TRUE(ctx.is_being_dragged(r.id));
  frame({release({390, 290})});
  EXPECT_TRUE(r.drag_stopped());
  EXPECT_FALSE(r.dragged());
  // A release that ends a drag is not a click.
  EXPECT_FALSE(r.clicked());
  frame();
  EXPECT_FALSE(r.drag_stopped());
  // The drag state is cleared one frame after the drag stops.
  EXPECT_FALSE(ctx.is_being_dragged(r.id));
}

TEST_F(InputTest, DragOnlyWidgetsStartOnThePress) {
  widget(kBox, Sense::drag_only());
  frame({move(kIn), press(kIn)});
  // With a drag-only sense, the drag starts on the press itself, with no movement needed.
  EXPECT_TRUE(r.drag_started());
  frame({release(kIn)});
  EXPECT_TRUE(r.drag_stopped());
  EXPECT_FALSE(r.clicked());
}

TEST_F(InputTest, TheLaterOfTwoOverlappingWidgetsTakesThePointer) {
  Response below, above;
  build = [&](Ui& ui) {
    below = ui.interact(kBox, ui.id().with("below"), Sense::click_only());
    above = ui.interact(Rect::from_min_size({110, 105}, {20, 10}), ui.id().with("above"), Sense::click_only());
  };
  frame({move(kIn)});
  frame({move(kIn)});
  EXPECT_TRUE(above.hovered());
  EXPECT_FALSE(below.hovered());
  frame({press(kIn), release(kIn)});
  EXPECT_TRUE(above.clicked());
  EXPECT_FALSE(below.clicked());
  // (102, 128) is inside kBox but outside the upper widget's rect, which spans x 110–130 and y
  // 105–115, so the lower widget takes this click.
  frame({move({102, 128}), press({102, 128}), release({102, 128})});
  EXPECT_TRUE(below.clicked());
}

struct Counter {
  int n = 0;
};

TEST_F(InputTest, MemoryKeepsTypedRecordsAcrossFrames) {
  const Id id = Id::from_text("knob").with("plugin").with("gain");
  // Ids chain like successive with() calls. Joining two parts into one string, or changing the
  // root text, gives a different id.
  EXPECT_EQ(id, Id::root().with_all("knob", "plugin", "gain"));
  EXPECT_NE(id, Id::root().with_all("knob", "plugingain"));
  EXPECT_NE(id, Id::root().with_all("fld", "plugin", "gain"));
  // Numbers of any integer type hash alike, and apart from their digits as text.
  EXPECT_EQ(Id::root().with(3), Id::root().with(uint32_t{3}));
  EXPECT_EQ(Id::root().with(3), Id::root().with(size_t{3}));
  EXPECT_NE(Id::root().with(3), Id::root().with("3"));
  build = [&](Ui& ui) {
    Memory& m = ui.ctx().memory();
    Counter* c = m.data<Counter>(id);
    // data<T> gives null while no record of type T exists, and insert returns the stored record,
    // so the same Counter is incremented on every frame.
    if (!c) c = &m.insert(id, Counter{});
    ++c->n;
  };
  frame();
  frame();
  frame();
  ASSERT_NE(ctx.memory().data<Counter>(id), nullptr);
  // Three frames give a count of 3, which shows the record persists between frames.
  EXPECT_EQ(ctx.memory().data<Counter>(id)->n, 3);
  // Another type under the same id is another record.
  EXPECT_EQ(ctx.memory().data<double>(id), nullptr);
  ctx.memory().insert(id, 2.5);
  EXPECT_EQ(*ctx.memory().data<double>(id), 2.5);
  ctx.memory().remove<Counter>(id);
  EXPECT_EQ(ctx.memory().data<Counter>(id), nullptr);
  EXPECT_EQ(*ctx.memory().data<double>(id), 2.5);
}

// A field like the panels' numeric fields: two decimals, typed text parsed as a plain number.
class FieldTest : public InputTest {
 protected:
  // The field's range is 0–100, and each point dragged changes the value by 0.5.
  FieldTest() {
    spec.min = 0;
    spec.max = 100;
    spec.speed = 0.5;
    spec.format = [](double v) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.2f", v);
      return std::string(buf);
    };
    spec.parse = [](std::string_view s) -> std::optional<double> {
      double v = 0;
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
      // from_chars must consume the whole text, so "abc", or a number followed by other
      // characters, is rejected.
      if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
      return v;
    };
    build = [this](Ui& ui) {
      r = drag_value(ui, kBox, ui.id().with("fld"), value, spec);
      // A second widget at the top left gives the tests somewhere to click away from the field.
      other = ui.interact(Rect::from_min_size({0, 0}, {40, 40}), ui.id().with("other"), Sense::click_only());
    };
  }
  // Takes the first text shape in the display list, which is the field's text.
  const TextShape* shown_text() const {
    for (const auto& s : out.shapes)
      if (const auto* t = std::get_if<TextShape>(&s.shape)) return t;
    return nullptr;
  }

  DragValueSpec spec;
  double value = 25;
  Response other;
};

TEST_F(FieldTest, DraggingChangesByTheSpeedAndClamps) {
  frame({move(kIn)});
  // Hovering the field shows the horizontal resize cursor.
  EXPECT_EQ(out.platform.cursor_icon, CursorIcon::ResizeHorizontal);
  frame({press(kIn)});
  frame({move(kIn + Vec2{10, 0})});  // starts the drag: 10 points right
  // 10 points × 0.5 = +5, so 25 becomes 30.
  EXPECT_DOUBLE_EQ(value, 30);
  EXPECT_TRUE(r.changed());
  frame({move(kIn + Vec2{10, -4})});  // up increases too
  // 4 points up × 0.5 adds 2, giving 32; upward movement increases the value just as rightward
  // movement does.
  EXPECT_DOUBLE_EQ(value, 32);
  frame({move(kIn + Vec2{400, 0})});
  // Another 390 points to the right would add 195, but the value is clamped to the maximum of 100.
  EXPECT_DOUBLE_EQ(value, 100);
  frame({release(kIn + Vec2{400, 0})});
  EXPECT_TRUE(r.drag_stopped());
  EXPECT_FALSE(r.has_focus());
  // Dragging never gives the field keyboard focus.
  EXPECT_FALSE(out.platform.wants_keyboard);
}

TEST_F(FieldTest, ClickEditsWithEverythingSelectedAndEnterCommits) {
  frame({move(kIn)});
  click(kIn);
  EXPECT_TRUE(r.has_focus());
  EXPECT_TRUE(out.platform.wants_keyboard);
  ASSERT_NE(shown_text(), nullptr);
  // Editing starts from the formatted value, with all of it selected.
  EXPECT_EQ(shown_text()->galley->text, "25.00");
  // Typing replaces the selection.
  frame({text("4"), text("2")});
  EXPECT_EQ(shown_text()->galley->text, "42");
  EXPECT_DOUBLE_EQ(value, 25);  // nothing written while typing
  // The trace runs "42" → Backspace → "4" → "47" → Home → Delete → "7" → "57".
  frame({key(Key::Backspace), text("7"), key(Key::Home), key(Key::Delete), text("5")});
  EXPECT_EQ(shown_text()->galley->text, "57");
  frame({key(Key::Enter)});
  EXPECT_DOUBLE_EQ(value, 57);
  EXPECT_TRUE(r.changed());
  EXPECT_TRUE(r.lost_focus());
  EXPECT_FALSE(r.has_focus());
  EXPECT_FALSE(out.platform.wants_keyboard);
  frame();
  EXPECT_FALSE(r.lost_focus());
  // Once committed, the field shows the value formatted again with two decimals.
  EXPECT_EQ(shown_text()->galley->text, "57.00");
}

TEST_F(FieldTest, EscapeCancelsAndBadTextKeepsTheValue) {
  frame({move(kIn)});
  click(kIn);
  frame({text("9"), key(Key::Escape)});
  EXPECT_DOUBLE_EQ(value, 25);
  EXPECT_TRUE(r.lost_focus());
  EXPECT_FALSE(r.changed());
  click(kIn);
  frame({text("abc"), key(Key::Enter)});
  // Text that fails to parse still ends the edit, but leaves the value unchanged.
  EXPECT_DOUBLE_EQ(value, 25);
  EXPECT_TRUE(r.lost_focus());
  click(kIn);
  frame({text("500"), key(Key::Enter)});
  // 500 is above the maximum, so it is stored as 100.
  EXPECT_DOUBLE_EQ(value, 100);  // clamped
}

TEST_F(FieldTest, ClickingElsewhereCommitsAndSelectAllWorks) {
  frame({move(kIn)});
  click(kIn);
  Modifiers ctrl;
  ctrl.ctrl = ctrl.command = true;
  // ArrowRight collapses the selection, and select-all restores it, so "12.5" replaces the whole
  // text.
  frame({key(Key::ArrowRight), key(Key::A, ctrl), text("12.5")});
  EXPECT_EQ(shown_text()->galley->text, "12.5");
  click({20, 20});
  EXPECT_TRUE(r.lost_focus());
  EXPECT_DOUBLE_EQ(value, 12.5);
  // A click on another widget both commits the field and counts as that widget's click, all in the
  // same frame.
  EXPECT_TRUE(other.clicked());
  EXPECT_FALSE(out.platform.wants_keyboard);
}

TEST_F(FieldTest, AFieldThatIsNoLongerDrawnGivesUpTheKeyboard) {
  frame({move(kIn)});
  click(kIn);
  EXPECT_TRUE(out.platform.wants_keyboard);
  build = [](Ui&) {};
  frame();
  // When the focused field is not built on a frame, the keyboard is released.
  EXPECT_FALSE(out.platform.wants_keyboard);
}

TEST_F(InputTest, TooltipWaitsUntilThePointerRests) {
  build = [this](Ui& ui) {
    r = ui.interact(kBox, ui.id().with("w"), Sense::click_only());
    r.on_hover_text("Gain\nDrag up/down");
  };
  auto tooltip_shapes = [this] {
    size_t n = 0;
    for (const auto& s : out.shapes) n += s.layer == Layer::Tooltip;
    return n;
  };
  frame({move(kIn)});
  frame({}, 0.2);
  EXPECT_EQ(tooltip_shapes(), 0u);
  // While the pointer rests before the delay has passed, a repaint is still requested, so the
  // tooltip can appear without further input.
  EXPECT_TRUE(out.repaint);
  frame({}, 0.3);  // 0.5 s after the last move, past the 0.5 s default delay... minus one frame
  frame();
  // This frame runs 1/60 + 0.2 + 0.3 ≈ 0.517 s after the pointer move, so the tooltip shows.
  ASSERT_GT(tooltip_shapes(), 0u);
  const TextShape* tip = nullptr;
  for (const auto& s : out.shapes)
    if (s.layer == Layer::Tooltip)
      if (const auto* t = std::get_if<TextShape>(&s.shape)) tip = t;
  ASSERT_NE(tip, nullptr);
  // The newline in the hover text gives two rows.
  EXPECT_EQ(tip->galley->rows, 2u);
  // Tooltips come last in the display list.
  EXPECT_EQ(out.shapes.back().layer, Layer::Tooltip);
  frame({move(kIn + Vec2{1, 0})});
  // Any movement of the pointer hides the tooltip again.
  EXPECT_EQ(tooltip_shapes(), 0u);
}

TEST_F(InputTest, PopupOpensOnClickAndClosesOnAPick) {
  const Id popup = Id::from_text("dd");
  std::optional<int> picked;
  build = [&](Ui& ui) {
    r = ui.interact(kBox, ui.id().with("box"), Sense::click_only());
    // A click toggles the popup: the first opens it, and a later click on the box closes it.
    if (r.clicked()) ui.ctx().memory().toggle_popup(popup);
    popup_below_widget(ui, popup, r, [&](Ui& inner) {
      for (int i = 0; i < 3; ++i)
        if (inner.selectable_label(i == 1, "Option " + std::to_string(i)).clicked()) picked = i;
    });
  };
  frame({move(kIn)});
  click(kIn);
  EXPECT_TRUE(ctx.memory().is_popup_open(popup));
  size_t foreground = 0;
  for (const auto& s : out.shapes) foreground += s.layer == Layer::Foreground;
  EXPECT_GE(foreground, 4u);  // frame, shadow, the selected entry's fill and three texts
  frame();
  // Entries sit under the box, one interact height apart.
  const Vec2 second{kBox.min.x + 10, kBox.max.y + 2 + 5 + 20 + 4 + 10};
  click(second);
  EXPECT_EQ(picked, 1);
  EXPECT_FALSE(ctx.memory().is_popup_open(popup));
  // Opened again, a click outside closes it without a pick.
  picked.reset();
  click(kIn);
  frame();
  // The point (390, 10) lies outside both the box and the popup entries.
  click({390, 10});
  EXPECT_FALSE(ctx.memory().is_popup_open(popup));
  EXPECT_FALSE(picked.has_value());
  // A click on the box while open closes it.
  click(kIn);
  click(kIn);
  EXPECT_FALSE(ctx.memory().is_popup_open(popup));
}

TEST_F(InputTest, TexturesAreFreedWhenTheLastHandleGoes) {
  frame();
  // The upload is queued as soon as the texture is loaded and appears in the next frame's
  // textures_delta.
  TextureHandle a = ctx.load_texture("kvn-panel-a", ColorImage(2, 3), {});
  TextureHandle copy = a;
  EXPECT_EQ(a.size(), (std::pair{2u, 3u}));
  EXPECT_EQ(a.name(), "kvn-panel-a");
  frame();
  bool created = false;
  for (const auto& [id, d] : out.textures_delta.set) created |= id == a.id() && d.image.height == 3;
  EXPECT_TRUE(created);
  const TextureId gone = a.id();
  a = TextureHandle();
  frame();
  // The copy still shares the same entry, so nothing is freed yet.
  EXPECT_TRUE(out.textures_delta.free.empty());
  copy = TextureHandle();
  frame();
  // Dropping the last handle queues exactly one free, and the live count returns to zero.
  ASSERT_EQ(out.textures_delta.free.size(), 1u);
  EXPECT_EQ(out.textures_delta.free[0], gone);
  EXPECT_EQ(ctx.textures().live_count(), 0u);
}

}  // namespace
}  // namespace korvane::gui
