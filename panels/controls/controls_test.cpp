/*
 * Drives the panel controls through a toolkit context, frame by frame, over a fake five-parameter
 * instance. Checks the events they queue, the values written, and the shapes and text they draw.
 * Each frame builds a fresh PanelParams over the shared instance and open-gesture list, then runs
 * the test's `build` callback. It logs every instance event added during that frame with the
 * frame's time, so tests can check pacing as well as order. Subclasses set `build` to one control;
 * PickerTest and the slider test set it inside each test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "gui/toolkit/context.h"
#include "gui/toolkit/ui.h"
#include "panels/controls/knob_drag.h"
#include "panels/controls/param_controls.h"
#include "panels/controls/pickers.h"
#include "panels/params/fake_panel_instance.h"

namespace korvane::panels {
namespace {

using gui::Event;
using gui::Rect;
using gui::Vec2;
using testing::FakePanelInstance;

// Reads a DejaVu font file whole from the system font directory; a file that cannot be opened
// yields an empty buffer.
std::shared_ptr<const std::vector<uint8_t>> read_font(const char* file) {
    std::ifstream in(std::filesystem::path("/usr/share/fonts/truetype/dejavu") / file, std::ios::binary);
    return std::make_shared<const std::vector<uint8_t>>(std::istreambuf_iterator<char>(in),
                                                        std::istreambuf_iterator<char>());
}

// Proportional text uses DejaVu Sans and monospace uses DejaVu Sans Mono, the family the knob
// read-out is checked against.
gui::FontDefinitions test_fonts() {
    gui::FontDefinitions defs;
    defs.font_data["ui"] = gui::FontData{read_font("DejaVuSans.ttf"), 0};
    defs.font_data["num"] = gui::FontData{read_font("DejaVuSansMono.ttf"), 0};
    defs.families[gui::FontFamily::Proportional] = {"ui"};
    defs.families[gui::FontFamily::Monospace] = {"num"};
    return defs;
}

// This accent's lit colours are the ones worked by hand in the colour mix tests: fill 0x625238,
// outline 0x976f31, text 0xedc586.
const gui::Color32 kAccent = gui::Color32::hex(0xe3a545);

// Frames 1/60 s apart over a compressor instance; each frame's UI is `build`.
class ControlsTest : public ::testing::Test {
protected:
    ControlsTest() { ctx.set_fonts(test_fonts()); }

    // Pairs each queued event with the time of the frame that produced it.
    struct Logged {
        PanelEvent event;
        double time;
    };

    void frame(std::vector<Event> events = {}, double dt = 1.0 / 60.0) {
        gui::RawInput in;
        in.screen_rect = Rect::from_min_size({0, 0}, {400, 300});
        in.time = time;
        in.events = std::move(events);
        // Only events appended during this frame are logged. They are stamped with this frame's
        // time before time advances by dt.
        const std::size_t before = instance.events.size();
        out = ctx.run(std::move(in), [this](gui::Ui& ui) {
            // PanelParams is rebuilt every frame over the same instance and `open` list.
            // events_queued is copied out before it goes out of scope.
            PanelParams params(instance, open);
            build(params, ui);
            queued = params.events_queued;
        });
        for (std::size_t i = before; i < instance.events.size(); ++i) log.push_back({instance.events[i], time});
        time += dt;
    }
    static Event move(Vec2 p) { return gui::event::PointerMoved{p}; }
    static Event press(Vec2 p, gui::Modifiers m = {}) {
        return gui::event::PointerButton{p, gui::PointerButton::Primary, true, m};
    }
    static Event release(Vec2 p) { return gui::event::PointerButton{p, gui::PointerButton::Primary, false, {}}; }
    // A modifier change is its own event, so a test can press shift in the middle of a drag.
    static Event shift(bool held) {
        gui::Modifiers m;
        m.shift = held;
        return gui::event::ModifiersChanged{m};
    }
    // Moves, presses and releases in one frame: a hover, then a complete click at that point.
    void click(Vec2 p) { frame({move(p), press(p), release(p)}); }

    std::vector<const gui::TextShape*> texts() const {
        std::vector<const gui::TextShape*> found;
        for (const auto& s : out.shapes)
            if (const auto* t = std::get_if<gui::TextShape>(&s.shape)) found.push_back(t);
        return found;
    }
    // Returns the first text shape whose string matches exactly, or null.
    const gui::TextShape* text(std::string_view wanted) const {
        for (const auto* t : texts())
            if (t->galley->text == wanted) return t;
        return nullptr;
    }
    // Dereferences without a check, so only names present in the instance may be passed.
    std::size_t position(std::string_view name) const { return *instance.position_of_name(name); }
    double value(std::string_view name) const { return instance.values[position(name)]; }

    // Each row gives name, minimum, maximum and default value; key_listen carries an extra true
    // flag.
    FakePanelInstance instance{{
        {"threshold_db", -60, 0, -18},
        {"makeup_db", -12, 24, 0},
        {"mix", 0, 1, 1},
        {"key_listen", 0, 1, 0, true},
        {"key_hpf_hz", 20, 2000, 20},
    }};
    std::vector<std::size_t> open;
    gui::Context ctx;
    gui::FullOutput out;
    std::function<void(PanelParams&, gui::Ui&)> build = [](PanelParams&, gui::Ui&) {};
    std::vector<Logged> log;
    bool queued = false;
    double time = 10.0;
};

// The knob is drawn at this point with size 40, and tick angles are measured from it.
const Vec2 kKnob{100, 100};

class KnobTest : public ControlsTest {
protected:
    KnobTest() {
        build = [this](PanelParams& p, gui::Ui& ui) {
            // `shown` keeps the value the knob returned in the latest frame.
            shown = param_knob(p, ui, kKnob.x, kKnob.y, 40, knob_name, "Mix", kAccent);
        };
    }
    std::string knob_name = "mix";
    double shown = 0.0;
};

TEST_F(KnobTest, DragQueuesBeginPacedValuesAndEndInOrder) {
    instance.values[position("mix")] = 0.2;
    frame({move(kKnob), press(kKnob)});
    // Thirty frames move 2 points higher each, 60 points in all.
    for (int i = 1; i <= 30; ++i) frame({move(kKnob - Vec2{0, 2.0f * i})});  // 60 points up
    // The full range spans 190 points, so 60 points add about 0.316 to 0.2.
    EXPECT_NEAR(shown, 0.2 + 60.0 / 190.0, 0.006);
    frame({release(kKnob - Vec2{0, 60})});
    frame();

    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log.front().event.kind, kPanelBegin);
    EXPECT_EQ(log.back().event.kind, kPanelEnd);
    double last_time = -1.0;
    for (std::size_t i = 1; i + 1 < log.size(); ++i) {
        EXPECT_EQ(log[i].event.kind, kPanelValue);
        EXPECT_EQ(log[i].event.index, position("mix"));
        if (i + 2 < log.size()) {  // the last value may be the release write
            if (last_time >= 0.0) {
                // Value writes go out at least 0.033 s apart, which is no more often than every
                // second frame at 60 frames per second.
                EXPECT_GE(log[i].time - last_time, 0.033 - 1e-9);
            }
            last_time = log[i].time;
        }
    }
    // Begin and end plus at most 16 paced values over the roughly 32 frames of the drag.
    EXPECT_LE(log.size(), 2u + 16u);
    EXPECT_DOUBLE_EQ(log[log.size() - 2].event.value, 0.52);  // 60 of 190 points from 0.2, snapped
    EXPECT_DOUBLE_EQ(value("mix"), 0.52);
    // Release closes the gesture, leaving no position open.
    EXPECT_TRUE(open.empty());
}

TEST_F(KnobTest, ShiftMakesTheWholeDragFine) {
    instance.values[position("mix")] = 0.2;
    frame({move(kKnob), press(kKnob)});
    // The pointer moves 100 points up in a single frame.
    frame({move(kKnob - Vec2{0, 100})});
    EXPECT_DOUBLE_EQ(shown, 0.2);  // while dragging the stored value shows, and nothing was sent yet
    // The 0.05 s gap lets the following frame pass the pacing interval and send the pending value.
    frame({}, 0.05);
    frame();
    // 0.2 + 100 / 190 = 0.726, which lands on 0.73.
    EXPECT_NEAR(value("mix"), 0.73, 1e-9);  // 100 of 190 points
    // Pressing shift mid-drag rescales the whole drag rather than only later motion, so the value
    // drops back to 0.2 + 0.1.
    frame({shift(true)}, 0.05);
    frame();
    EXPECT_NEAR(value("mix"), 0.3, 1e-9);  // 100 of 1000 points
    // Releasing at the same point keeps the fine value.
    frame({release(kKnob - Vec2{0, 100})});
    EXPECT_NEAR(value("mix"), 0.3, 1e-9);
}

TEST_F(KnobTest, DoubleClickResetsOnlyAwayFromTheDefault) {
    frame({move(kKnob)});
    click(kKnob);
    click(kKnob);
    // At the default of 1.0, a double click queues nothing at all.
    EXPECT_TRUE(log.empty());
    instance.values[position("mix")] = 0.4;
    click(kKnob);
    // A 1 s pause ensures the next two clicks form a fresh double click rather than joining the
    // earlier ones.
    frame({}, 1.0);
    click(kKnob);
    click(kKnob);
    // Away from the default, the reset is one gesture: begin, the default 1.0, end.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].event.kind, kPanelBegin);
    EXPECT_EQ(log[1].event.kind, kPanelValue);
    EXPECT_DOUBLE_EQ(log[1].event.value, 1.0);
    EXPECT_EQ(log[2].event.kind, kPanelEnd);
    EXPECT_TRUE(queued);
}

TEST_F(KnobTest, ShowsTheReadOutAndCaptionAndAHintTooltip) {
    instance.values[position("mix")] = 0.25;
    frame({move(kKnob)});
    // 0.25 in percent reads "25 %" in 9-point monospace.
    ASSERT_NE(text("25 %"), nullptr);
    EXPECT_EQ(text("25 %")->galley->font, (gui::FontId{9.0f, gui::FontFamily::Monospace}));
    EXPECT_EQ(text("25 %")->color, gui::Color32::hex(0xffffff));  // hot while hovered
    ASSERT_NE(text("Mix"), nullptr);
    // After 0.5 s of hover, the tooltip joins the parameter's description to the knob hint.
    frame({}, 0.5);
    frame();
    const std::string tip = "dry/wet (parallel compression below 1)\n" + std::string(kKnobHint);
    EXPECT_NE(text(tip), nullptr);
}

TEST_F(KnobTest, UnitWithoutAKindReadsOutWithTheUnitText) {
    knob_name = "key_listen";
    frame();
    // The read-out is the value to two decimals followed by the unit text, in the unhovered colour
    // 0xd9dce1.
    EXPECT_NE(text("0.00 bool"), nullptr);
    EXPECT_EQ(text("0.00 bool")->color, gui::Color32::hex(0xd9dce1));
}

TEST_F(KnobTest, NameMissingFromTheRowDrawsNothing) {
    knob_name = "no_such";
    // Even a press and drag on an unknown name draws nothing, returns 0 and queues no events.
    frame({move(kKnob), press(kKnob)});
    frame({move(kKnob - Vec2{0, 40})});
    EXPECT_TRUE(out.shapes.empty());
    EXPECT_EQ(shown, 0.0);
    EXPECT_TRUE(log.empty());
}

// The tick drawn when the value sits on the zero point: its angle from the centre.
std::optional<double> tick_angle(const gui::FullOutput& out) {
    // The first line segment of stroke width 1.5 is taken as the tick; its midpoint gives the
    // angle.
    for (const auto& s : out.shapes) {
        if (const auto* line = std::get_if<gui::LineSegmentShape>(&s.shape)) {
            if (line->stroke.width != 1.5f) continue;
            const Vec2 mid = (line->points[0] + line->points[1]) * 0.5f;
            return std::atan2(mid.y - kKnob.y, mid.x - kKnob.x);
        }
    }
    return std::nullopt;
}

TEST_F(KnobTest, ArcStartsAtZeroForBipolarRangesAndAtTheTrackStartOtherwise) {
    knob_name = "makeup_db";  // -12..24 dB at 0: zero point a third of the way round
    frame();
    auto angle = tick_angle(out);
    ASSERT_TRUE(angle.has_value());
    // The track starts at 3π/4 radians and sweeps 3π/2. Zero in −12..24 sits 12 / 36 = 1/3 along,
    // and remainder folds the difference into ±π.
    EXPECT_NEAR(std::remainder(*angle - (2.3561945 + 4.712389 / 3.0), 2 * M_PI), 0.0, 1e-3);

    knob_name = "threshold_db";  // -60..0: no zero inside, the track's start
    // With the value at the minimum and no zero inside the range, the tick sits at the track
    // start.
    instance.values[position("threshold_db")] = -60.0;
    frame();
    angle = tick_angle(out);
    ASSERT_TRUE(angle.has_value());
    EXPECT_NEAR(std::remainder(*angle - 2.3561945, 2 * M_PI), 0.0, 1e-3);
}

class ToggleTest : public ControlsTest {
protected:
    ToggleTest() {
        build = [this](PanelParams& p, gui::Ui& ui) { was_on = param_toggle(p, ui, kRect, "key_listen", "Listen", kAccent); };
    }
    static constexpr Rect kRect = Rect::from_min_size({20, 20}, {60, 16});
    bool was_on = true;
};

TEST_F(ToggleTest, HalfCountsAsOffSoAClickWritesOne) {
    // 0.5 reads as off, so `was_on` is false and the click writes 1.
    instance.values[position("key_listen")] = 0.5;
    click(kRect.center());
    EXPECT_FALSE(was_on);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_DOUBLE_EQ(log[1].event.value, 1.0);
    EXPECT_EQ(log[2].event.kind, kPanelEnd);
    // A 1 s gap keeps the second click from counting as a double click.
    frame({}, 1.0);
    log.clear();
    click(kRect.center());
    EXPECT_TRUE(was_on);
    ASSERT_EQ(log.size(), 3u);
    // From on, the click writes 0, again inside a begin/end pair.
    EXPECT_DOUBLE_EQ(log[1].event.value, 0.0);
}

TEST_F(ToggleTest, LitLookComesFromTheAccent) {
    instance.values[position("key_listen")] = 1.0;
    frame();
    std::vector<const gui::RectShape*> rects;
    for (const auto& s : out.shapes)
        if (const auto* r = std::get_if<gui::RectShape>(&s.shape)) rects.push_back(r);
    // The first rect is the lit fill over the whole toggle and the second carries the lit outline.
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0]->fill, gui::Color32::hex(0x625238));
    EXPECT_EQ(rects[0]->rect, kRect);
    EXPECT_EQ(rects[1]->stroke, (gui::Stroke{1.0f, gui::Color32::hex(0x976f31)}));
    const auto* label = text("Listen");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->color, gui::Color32::hex(0xedc586));
    // 16 × 0.56 = 8.96, raised to the 9-point minimum.
    EXPECT_EQ(label->galley->font.size, 9.0f);  // 16 points high
}

class FieldTest : public ControlsTest {
protected:
    FieldTest() {
        build = [this](PanelParams& p, gui::Ui& ui) {
            // field_rect is reset to kRect every frame because param_field shrinks it in place.
            field_rect = kRect;
            returned = param_field(p, ui, field_rect, "threshold_db", caption, ControlKind::Decibels);
        };
    }
    static constexpr Rect kRect = Rect::from_min_size({20, 20}, {80, 34});
    Rect field_rect;
    std::string caption = "Threshold";
    double returned = 0.0;
};

TEST_F(FieldTest, CaptionTakesTheTopTwelvePoints) {
    frame();
    // The caption's 12 points move the top from 20 to 32, leaving a 22-point field.
    EXPECT_EQ(field_rect.top(), 32.0f);
    EXPECT_EQ(returned, -18.0);
    bool framed = false;
    for (const auto& s : out.shapes) {
        if (const auto* r = std::get_if<gui::RectShape>(&s.shape))
            framed = framed || (r->rect == field_rect && r->fill == gui::Color32::hex(0x0d0e10));
    }
    EXPECT_TRUE(framed);
    EXPECT_NE(text("-18.0 dB"), nullptr);
    caption.clear();
    frame();
    // With an empty caption the rect is left as given.
    EXPECT_EQ(field_rect, kRect);
}

TEST_F(FieldTest, TypedValueIsWrittenOnlyOnCommitAndTheGestureStaysOpen) {
    // This point lies inside the shrunk field, which spans y 32 to 54.
    const Vec2 at = Vec2{60, 43};
    click(at);
    frame({gui::event::Key{gui::Key::A, true, false, gui::Modifiers{false, true, false, false, true}}});
    frame({gui::event::Text{"-6"}});
    // The typed text reads "-6 dB", and the unit suffix is accepted on commit.
    frame({gui::event::Text{" dB"}});
    EXPECT_TRUE(log.empty());
    frame({gui::event::Key{gui::Key::Enter, true, false, {}}});
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].event.kind, kPanelBegin);
    EXPECT_DOUBLE_EQ(log[1].event.value, -6.0);
    // Commit sends begin and the value but no end; the position stays in `open`.
    EXPECT_EQ(open, std::vector<std::size_t>{position("threshold_db")});
    EXPECT_DOUBLE_EQ(value("threshold_db"), -6.0);
}

TEST_F(FieldTest, CommittingTheSameValueWritesNothing) {
    // Enter on the unchanged −18 sends nothing, not even a begin.
    click(Vec2{60, 43});
    frame({gui::event::Key{gui::Key::Enter, true, false, {}}});
    EXPECT_TRUE(log.empty());
}

TEST_F(FieldTest, DragWritesPacedValuesUnderOneGesture) {
    const Vec2 at{60, 43};
    frame({move(at), press(at)});
    // Twelve frames move 5 points right each, 60 points in all.
    for (int i = 1; i <= 12; ++i) frame({move(at + Vec2{5.0f * i, 0})});
    frame({release(at + Vec2{60, 0})});
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0].event.kind, kPanelBegin);
    for (std::size_t i = 1; i < log.size(); ++i) EXPECT_EQ(log[i].event.kind, kPanelValue);
    // At most 60 points at (0 - -60) / 400 dB per point; the toolkit keeps the click distance.
    EXPECT_GT(value("threshold_db"), -10.0);
    EXPECT_LE(value("threshold_db"), -9.0);
    EXPECT_DOUBLE_EQ(log.back().event.value, value("threshold_db"));
    // Begin plus at most 7 paced writes over 13 frames.
    EXPECT_LE(log.size(), 1u + 7u);
}

TEST_F(ControlsTest, SliderDragCoversTheRangeOverOneTrackLength) {
    const catalogue::ParamRow row{"mix", "", "", 0.0, 1.0, 0.0};
    const Rect track = Rect::from_min_size({50, 50}, {20, 100});
    double stored = 0.0;
    std::vector<double> writes;
    DragOutcome outcome;
    build = [&](PanelParams&, gui::Ui& ui) {
        const auto r = ui.interact(track, ui.id().with("slider"), gui::Sense::click_and_drag());
        outcome = slider_drag(ui, r, stored, ControlKind::Percent, true, track.height(), row, row.min, row.max);
        // A release value takes precedence over a paced send. `stored` is fed back so the next
        // frame's drag starts from what was written.
        if (const auto w = outcome.release ? outcome.release : outcome.send) writes.push_back(stored = *w);
    };
    const Vec2 at{60, 140};
    frame({move(at), press(at)});
    // Ten frames move 5 points up each: 50 points of a 100-point track over a 0..1 range.
    for (int i = 1; i <= 10; ++i) frame({move(at - Vec2{0, 5.0f * i})});
    EXPECT_TRUE(outcome.active);
    EXPECT_DOUBLE_EQ(outcome.shown, 0.5);  // half the track up
    // An active drag requests another frame.
    EXPECT_TRUE(out.repaint);
    frame({release(at - Vec2{0, 50})});
    ASSERT_FALSE(writes.empty());
    EXPECT_DOUBLE_EQ(writes.back(), 0.5);
    // At most six writes for the ten moves plus the release.
    EXPECT_LE(writes.size(), 6u);
}

class PickerTest : public ControlsTest {};

TEST_F(PickerTest, ChoiceBoxReportsOnlyOtherCells) {
    const std::vector<std::string> options = {"A", "B", "C"};
    // Three options over 90 points give 30-point cells: x 10–40, 40–70 and 70–100.
    const Rect box = Rect::from_min_size({10, 10}, {90, 20});
    std::optional<std::size_t> picked;
    std::size_t selected = 1;
    build = [&](PanelParams&, gui::Ui& ui) {
        picked = choice_box(ui, box, control_id(ui, "choice"), options, selected, kAccent);
    };
    // x 55 falls in cell B, which is already selected, so no pick is reported.
    click({55, 20});
    EXPECT_FALSE(picked.has_value());
    frame({}, 1.0);
    // x 85 falls in cell C, reported as index 2.
    click({85, 20});
    EXPECT_EQ(picked, 2u);
    ASSERT_NE(text("B"), nullptr);
    // The selected cell's label uses the accent's lit text colour.
    EXPECT_EQ(text("B")->color, gui::Color32::hex(0xedc586));
    selected = 7;  // past the end: nothing lit
    frame();
    for (const char* t : {"A", "B", "C"}) EXPECT_NE(text(t)->color, gui::Color32::hex(0xedc586));
}

TEST_F(PickerTest, EmptyChoiceBoxDrawsBackgroundAndOutlineOnly) {
    const std::vector<std::string> none;
    build = [&](PanelParams&, gui::Ui& ui) {
        choice_box(ui, Rect::from_min_size({10, 10}, {90, 20}), control_id(ui, "choice"), none, 0, kAccent);
    };
    frame();
    ASSERT_EQ(out.shapes.size(), 2u);
    // Only the 0x121315 background and the 0x0a0b0c outline are drawn, with no cells.
    EXPECT_EQ(std::get<gui::RectShape>(out.shapes[0].shape).fill, gui::Color32::hex(0x121315));
    EXPECT_EQ(std::get<gui::RectShape>(out.shapes[1].shape).stroke.color, gui::Color32::hex(0x0a0b0c));
}

TEST_F(PickerTest, DropdownShowsADashPastTheEndAndReturnsEvenTheSelectedPick) {
    const std::vector<std::string> options = {"Soft", "Hard"};
    const Rect box = Rect::from_min_size({10, 10}, {120, 22});
    // Index 5 is past the end of two options, so the box shows an em dash.
    std::size_t selected = 5;
    std::optional<std::size_t> picked;
    build = [&](PanelParams&, gui::Ui& ui) {
        picked = dropdown_popup(ui, box, control_id(ui, "drop"), options, selected);
    };
    frame();
    EXPECT_NE(text("\u2014"), nullptr);
    selected = 0;
    // Clicking the box opens the list below it.
    click(box.center());
    ASSERT_NE(text("Hard"), nullptr);  // the list is open
    const gui::TextShape* entry = nullptr;
    for (const auto* t : texts())
        if (t->galley->text == "Soft" && t->pos.y > box.bottom()) entry = t;
    ASSERT_NE(entry, nullptr);
    const Vec2 at = entry->pos + entry->galley->size * 0.5f;
    frame({}, 1.0);
    // Clicking the already selected entry still reports index 0.
    click(at);
    EXPECT_EQ(picked, 0u);
    frame();
    EXPECT_EQ(text("Hard"), nullptr);  // closed by the pick
}

}  // namespace
}  // namespace korvane::panels
