/*
 * Checks step_field through the Field fixture: a Decibels range of -24 to 24, a stored value of 0,
 * and one wrapper per kind of frame. The tests cover writes only on a changed commit, paced drag
 * writes followed by the final value, snapping and clamping, the unsnapped carry, and dropping the
 * record when an interaction ends without a stop or a focus loss.
 */
#include "panels/controls/field_state.h"

#include <gtest/gtest.h>

namespace korvane::panels {
namespace {

class Field : public ::testing::Test {
protected:
    FieldOutcome step(double edited, double now, bool dragged, bool stopped, bool focus, bool lost) {
        // Aggregate order follows FieldFrame: edited, passed, dragged, drag_stopped, has_focus,
        // lost_focus, now.
        FieldFrame f{edited, stored, dragged, stopped, focus, lost, now};
        return step_field(state, range, f);
    }
    FieldOutcome drag(double edited, double now) { return step(edited, now, true, false, false, false); }
    FieldOutcome stop(double edited, double now) { return step(edited, now, false, true, false, false); }
    // Typing frames pass the stored value unchanged as the edit.
    FieldOutcome typing(double now) { return step(stored, now, false, false, true, false); }
    FieldOutcome commit(double edited, double now) { return step(edited, now, false, false, false, true); }

    FieldRange range{ControlKind::Decibels, -24.0, 24.0};
    std::optional<FieldState> state;
    double stored = 0.0;
};

TEST_F(Field, IdleFieldKeepsNoRecordAndWritesNothing) {
    const auto out = step(0.0, 0.0, false, false, false, false);
    EXPECT_FALSE(out.gesture.has_value());
    EXPECT_FALSE(out.finished);
    EXPECT_FALSE(state.has_value());
}

TEST_F(Field, TypingWritesOnlyAChangedValueOnCommit) {
    for (double t : {0.0, 0.1, 0.2, 0.3}) EXPECT_FALSE(typing(t).gesture.has_value());
    ASSERT_TRUE(state.has_value());
    // -6.04 snaps to -6.0 and differs from the stored 0, so the commit carries a gesture.
    const auto committed = commit(-6.04, 0.4);
    EXPECT_TRUE(committed.finished);
    EXPECT_TRUE(committed.gesture.has_value());
    EXPECT_DOUBLE_EQ(committed.value, -6.0);
    EXPECT_FALSE(state.has_value());

    typing(0.5);
    // Committing the stored value matches both last_sent and passed, so there is no gesture.
    const auto unchanged = commit(stored, 0.6);
    EXPECT_TRUE(unchanged.finished);
    EXPECT_FALSE(unchanged.gesture.has_value());
}

TEST_F(Field, DragWritesArePacedAndTheFinalValueFollows) {
    int marks = 0;
    std::optional<std::uint64_t> gesture;
    for (int i = 0; i <= 8; ++i) {
        // The record starts at i = 0 with last_sent_at 0, so writes fall at i = 3 (1.5) and i = 6
        // (3.0); i = 8 comes only 2/64 s after the last write.
        const auto out = drag(i * 0.5, i / 64.0);
        if (out.gesture) {
            ++marks;
            if (gesture) {
                EXPECT_EQ(*out.gesture, *gesture);
            }
            gesture = out.gesture;
            stored = out.value;  // the caller writes it
        }
    }
    EXPECT_EQ(marks, 2);  // at 3/64 and 6/64 s
    EXPECT_DOUBLE_EQ(stored, 3.0);
    // 4.0 differs from last_sent 3.0, so the stop writes it under the same gesture.
    const auto last = stop(4.0, 9 / 64.0);
    EXPECT_TRUE(last.finished);
    ASSERT_TRUE(last.gesture.has_value());
    EXPECT_EQ(*last.gesture, *gesture);
}

TEST_F(Field, ValuesAreSnappedAndClamped) {
    // 30 clamps to 24; the next frame snaps 1.26 to 1.3.
    EXPECT_DOUBLE_EQ(drag(30.0, 0.0).value, 24.0);
    EXPECT_DOUBLE_EQ(drag(1.26, 0.1).value, 1.3);
    // The record keeps the edit clamped but unsnapped.
    EXPECT_DOUBLE_EQ(field_start_value(state, stored), 1.26);
}

TEST_F(Field, SlowDragsAddUpToAStep) {
    // Each frame moves a third of a step; the edited value carries on unsnapped.
    double shown = 0.0;
    for (int i = 0; i < 6; ++i) {
        // Each frame adds 0.1/3 to the record's unsnapped value, so six frames reach 0.2; snapping
        // each edit would round 0.033 back to 0.0 every frame.
        const double edited = field_start_value(state, stored) + 0.1 / 3.0;
        shown = drag(edited, i / 64.0).value;
    }
    EXPECT_DOUBLE_EQ(shown, 0.2);
}

TEST_F(Field, InteractionLostWithoutAStopLeavesNoRecord) {
    drag(3.0, 0.0);
    ASSERT_TRUE(state.has_value());
    // A frame with no flags drops the record without writing, so the start value falls back to the
    // stored 0.
    const auto lost = step(3.0, 0.1, false, false, false, false);
    EXPECT_FALSE(lost.gesture.has_value());
    EXPECT_FALSE(state.has_value());
    EXPECT_DOUBLE_EQ(field_start_value(state, stored), 0.0);
}

TEST(FieldDragSpeed, ProportionalForLogarithmicFields) {
    // 1000 × 0.008 = 8; 0.01 × 0.008 is below the 0.001 floor; the linear case gives 48 / 400 =
    // 0.12.
    EXPECT_DOUBLE_EQ(field_drag_speed(1000.0, 20.0, 20000.0, true), 8.0);
    EXPECT_DOUBLE_EQ(field_drag_speed(-1000.0, 20.0, 20000.0, true), 8.0);
    EXPECT_DOUBLE_EQ(field_drag_speed(0.01, 0.01, 10.0, true), 0.001);
    EXPECT_DOUBLE_EQ(field_drag_speed(0.0, -24.0, 24.0, false), 0.12);
}

}  // namespace
}  // namespace korvane::panels
