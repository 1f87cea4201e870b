/*
 * Checks step_drag frame by frame through the KnobDrag fixture, which uses synthetic time and a
 * unit-range Percent target starting at 0.5, and collects every send and release. The tests cover
 * pacing, release writes, settling and gesture numbering; separate tests check drag_value snapping
 * and clamping and the two offset helpers.
 */
#include "panels/controls/drag_state.h"

#include <gtest/gtest.h>

#include <vector>

#include "panels/values/normal_mapping.h"

namespace korvane::panels {
namespace {

using catalogue::ParamRow;

const ParamRow kUnit{"mix", "", "", 0.0, 1.0, 0.5};
const ParamRow kFreq{"freq_hz", "Hz", "", 20.0, 20000.0, 1000.0};

// Drives one knob drag frame by frame with synthetic time.
class KnobDrag : public ::testing::Test {
protected:
    // The first frame after construction or after a release is flagged started; a null dy leaves
    // offset absent, as when the pointer is unknown.
    DragStep frame(double now, std::optional<double> dy, bool fine = false) {
        DragFrame f;
        f.started = !started_;
        started_ = true;
        f.dragging = true;
        if (dy) f.offset = knob_offset(*dy, fine);
        f.now = now;
        f.value = stored;
        // Tests change `stored` to say the store has taken a written value.
        return record(step_drag(state, target, f));
    }
    DragStep release(double now) {
        DragFrame f;
        f.stopped = true;
        f.now = now;
        f.value = stored;
        // Clearing started_ makes the next frame begin a new drag.
        started_ = false;
        return record(step_drag(state, target, f));
    }
    // No flags set: used to step the record while it settles.
    DragStep idle(double now) {
        DragFrame f;
        f.now = now;
        f.value = stored;
        return record(step_drag(state, target, f));
    }
    DragStep record(DragStep step) {
        if (step.outcome.send) sends.push_back(*step.outcome.send);
        if (step.outcome.release) releases.push_back(*step.outcome.release);
        return step;
    }

    DragTarget target{&kUnit, ControlKind::Percent, 0.0, 1.0};
    std::optional<DragState> state;
    double stored = 0.5;
    std::vector<double> sends;
    std::vector<double> releases;

private:
    bool started_ = false;
};

TEST_F(KnobDrag, PressAndReleaseWithoutMovementWritesNothing) {
    const auto first = frame(0.0, 0.0);
    EXPECT_TRUE(first.outcome.active);
    EXPECT_TRUE(first.wants_frame);
    frame(0.1, 0.0);
    const auto last = release(0.2);
    EXPECT_FALSE(last.outcome.active);
    EXPECT_TRUE(sends.empty());
    EXPECT_TRUE(releases.empty());
    EXPECT_FALSE(state.has_value());
}

TEST_F(KnobDrag, QuickDragWritesOnlyTheFinalValueAtRelease) {
    frame(0.0, 0.0);
    // Release at 0.03 s falls within kWriteInterval of the press at 0, so 0.6 is never sent and is
    // written only at release.
    const auto moved = frame(0.02, -19.0);  // 19 points up: a tenth of the range
    EXPECT_DOUBLE_EQ(moved.outcome.shown, 0.6);
    release(0.03);
    EXPECT_TRUE(sends.empty());
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_DOUBLE_EQ(releases[0], 0.6);
}

TEST_F(KnobDrag, ReturningToTheStartWritesTheStartAtRelease) {
    frame(0.0, 0.0);
    // -38 points gives 0.7, sent at 0.05 s; the return to 0.5 at 0.06 s comes only 0.01 s later,
    // so it goes unsent and the release writes 0.5.
    frame(0.05, -38.0);
    frame(0.06, 0.0);
    release(0.07);
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_DOUBLE_EQ(sends[0], 0.7);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_DOUBLE_EQ(releases[0], 0.5);
}

TEST_F(KnobDrag, SendsAreSpacedByTheWriteInterval) {
    // Frames every 1/64 s, moving one point up each frame.
    std::vector<double> send_times;
    frame(0.0, 0.0);
    for (int i = 1; i <= 20; ++i) {
        const double now = i / 64.0;
        // 2/64 s = 0.03125 falls short of 0.033, so sends land on frames 3, 6, 9, 12, 15 and 18.
        // The last send holds 18/190, snapped to 0.59, so the release value 0.61 differs from it
        // and is written.
        if (frame(now, -i).outcome.send) send_times.push_back(now);
    }
    release(21 / 64.0);
    ASSERT_EQ(send_times.size(), 6u);  // every third frame: 3/64 s is the first step past 0.033 s
    EXPECT_DOUBLE_EQ(send_times[0], 3 / 64.0);
    for (std::size_t i = 1; i < send_times.size(); ++i) EXPECT_GE(send_times[i] - send_times[i - 1], 0.033);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_DOUBLE_EQ(releases[0], 0.61);  // 20 points of 190, snapped to 0.01
}

TEST_F(KnobDrag, ShiftScalesTheWholeDisplacementSincePress) {
    frame(0.0, 0.0);
    // -95/190 = 0.5 added to 0.5 gives 1.0; at 500 fine points the offset is -0.5 (0.0); at 250 it
    // is -0.25 (0.25); at 1000 coarse points it is about -5.26, which clamps to 0.
    EXPECT_DOUBLE_EQ(frame(0.1, -95.0).outcome.shown, 1.0);
    EXPECT_DOUBLE_EQ(frame(0.2, -100.0, true).outcome.shown, 0.6);  // 100 of 1000 points
    EXPECT_DOUBLE_EQ(frame(0.3, 500.0, true).outcome.shown, 0.0);
    EXPECT_DOUBLE_EQ(frame(0.4, 250.0, true).outcome.shown, 0.25);
    EXPECT_DOUBLE_EQ(frame(0.5, 1000.0).outcome.shown, 0.0);  // clamped
}

TEST_F(KnobDrag, UnknownPointerKeepsTheDraggedValue) {
    frame(0.0, 0.0);
    frame(0.1, -19.0);
    // No offset: shown keeps 0.6 and nothing is sent, yet the drag stays active.
    const auto lost = frame(0.2, std::nullopt);
    EXPECT_TRUE(lost.outcome.active);
    EXPECT_DOUBLE_EQ(lost.outcome.shown, 0.6);
    EXPECT_FALSE(lost.outcome.send.has_value());
}

TEST_F(KnobDrag, ReleasedValueIsShownUntilTheStoreCatchesUp) {
    frame(0.0, 0.0);
    frame(0.01, -19.0);
    release(0.02);
    // The store still holds 0.5, so settling shows the released 0.6.
    auto settling = idle(0.1);
    EXPECT_DOUBLE_EQ(settling.outcome.shown, 0.6);
    EXPECT_FALSE(settling.outcome.active);
    EXPECT_TRUE(settling.wants_frame);
    stored = 0.6;
    const auto settled = idle(0.15);
    EXPECT_DOUBLE_EQ(settled.outcome.shown, 0.6);
    EXPECT_FALSE(settled.wants_frame);
    EXPECT_FALSE(state.has_value());
}

TEST_F(KnobDrag, SettlingGivesUpAfterHalfASecond) {
    frame(0.0, 0.0);
    frame(0.01, -19.0);
    // 1.5 - 1.0 = 0.5 does not exceed kSettleTimeout; at 1.5001 it does, the record is dropped,
    // and the shown value falls back to the stored 0.5.
    release(1.0);
    EXPECT_DOUBLE_EQ(idle(1.5).outcome.shown, 0.6);  // exactly 0.5 s: still settling
    const auto after = idle(1.5001);
    EXPECT_DOUBLE_EQ(after.outcome.shown, 0.5);
    EXPECT_FALSE(state.has_value());
}

TEST_F(KnobDrag, EachDragTakesAFreshGestureNumber) {
    const auto first = frame(0.0, 0.0).outcome.gesture;
    frame(0.01, -19.0);
    release(0.02);
    // The new start takes the stored 0.5, not the released 0.6, because the store never caught up.
    const auto second = frame(0.03, 0.0).outcome.gesture;  // starts while settling
    EXPECT_GT(first, 0u);
    EXPECT_GT(second, first);
    EXPECT_EQ(state->phase, DragPhase::Dragging);
    EXPECT_DOUBLE_EQ(state->start, 0.5);
}

TEST(DragValue, FrequencyStepsWidenThroughTheDecades) {
    const DragTarget target{&kFreq, ControlKind::Frequency, 20.0, 20000.0};
    const double start = 900.0;
    // Each offset is chosen to land exactly on raw, so the results show only the snapping; every
    // expected value keeps three significant figures.
    const auto dragged_to = [&](double raw) {
        return drag_value(target, start, param_to_normal(kFreq, raw) - param_to_normal(kFreq, start));
    };
    EXPECT_DOUBLE_EQ(dragged_to(55.55), 55.6);
    EXPECT_DOUBLE_EQ(dragged_to(995.3), 995.0);
    EXPECT_DOUBLE_EQ(dragged_to(1234.5), 1230.0);
    EXPECT_DOUBLE_EQ(dragged_to(9994.0), 9990.0);
    EXPECT_DOUBLE_EQ(dragged_to(12345.0), 12300.0);
    // Clamped to the control's own range, which may be narrower than the row's.
    const DragTarget narrow{&kFreq, ControlKind::Frequency, 100.0, 5000.0};
    // An offset of ±1 overshoots the narrow range, so the target's min and max clamp it, not the
    // row's.
    EXPECT_DOUBLE_EQ(drag_value(narrow, start, 1.0), 5000.0);
    EXPECT_DOUBLE_EQ(drag_value(narrow, start, -1.0), 100.0);
}

TEST(DragOffsets, KnobAndSliderTravel) {
    // -190 coarse points or -1000 fine points each cover the full range; 95 points down gives
    // -0.5.
    EXPECT_DOUBLE_EQ(knob_offset(-190.0, false), 1.0);
    EXPECT_DOUBLE_EQ(knob_offset(-1000.0, true), 1.0);
    EXPECT_DOUBLE_EQ(knob_offset(95.0, false), -0.5);
    EXPECT_DOUBLE_EQ(slider_offset(120.0, 120.0, false), 1.0);
    EXPECT_DOUBLE_EQ(slider_offset(600.0, 120.0, true), 1.0);  // five track lengths with Shift
    EXPECT_DOUBLE_EQ(slider_offset(-30.0, 120.0, false), -0.25);
}

}  // namespace
}  // namespace korvane::panels
