/*
 * Drives the parameter functions against FakePanelInstance with three parameters and compares the
 * recorded ring entries in order. One further test checks editor_size_for_design with worked
 * sizes.
 */
#include "panels/params/panel_params.h"

#include <gtest/gtest.h>

#include <cmath>

#include "panels/params/editor_size.h"
#include "panels/params/fake_panel_instance.h"

namespace korvane::panels {
namespace {

using testing::FakePanelInstance;

// This is an expected ring entry; its value is compared only for kPanelValue entries.
struct Ev {
    std::int32_t kind;
    std::uint32_t position;
    double value;
};

class PanelParamsTest : public ::testing::Test {
protected:
    // The positions are 0 threshold_db (-60..0, default -18), 1 mode (0..4, rounded, default 1)
    // and 2 mix (0..1, default 1).
    FakePanelInstance instance{{{"threshold_db", -60, 0, -18, false}, {"mode", 0, 4, 1, true}, {"mix", 0, 1, 1, false}}};
    std::vector<std::size_t> open;
    // This is declared after instance and open, so both exist when PanelParams binds its
    // references to them.
    PanelParams params{instance, open};

    void expect_events(std::initializer_list<Ev> expected) {
        // ASSERT stops the helper before it indexes past the recorded events.
        ASSERT_EQ(instance.events.size(), expected.size());
        std::size_t i = 0;
        for (const auto& e : expected) {
            EXPECT_EQ(instance.events[i].kind, e.kind) << "event " << i;
            EXPECT_EQ(instance.events[i].index, e.position) << "event " << i;
            if (e.kind == kPanelValue) {
                EXPECT_DOUBLE_EQ(instance.events[i].value, e.value) << "event " << i;
            }
            ++i;
        }
    }
};

TEST_F(PanelParamsTest, UnknownNameChangesAndQueuesNothing) {
    panel_set_param(params, "no_such", 3.0);
    EXPECT_TRUE(instance.events.empty());
    EXPECT_FALSE(params.events_queued);
    panel_begin_gesture(params, "no_such");
    panel_end_gesture(params, "no_such");
    EXPECT_FALSE(params.events_queued);
}

TEST_F(PanelParamsTest, ValuesAreCheckedBeforeStoring) {
    // 2.6 rounds to 3. NaN falls back to the default of -18, and 12 is clamped to the maximum of
    // 0.
    panel_set_param(params, "mode", 2.6);
    EXPECT_EQ(instance.values[1], 3.0);
    panel_set_param(params, "threshold_db", std::nan(""));
    EXPECT_EQ(instance.values[0], -18.0);
    panel_set_param(params, "threshold_db", 12.0);
    EXPECT_EQ(instance.values[0], 0.0);
}

TEST_F(PanelParamsTest, SetWithoutMarkerIsAOneShotGesture) {
    panel_set_param(params, "mix", 0.25);
    expect_events({{kPanelBegin, 2, 0}, {kPanelValue, 2, 0.25}, {kPanelEnd, 2, 0}});
    EXPECT_TRUE(open.empty());
    EXPECT_TRUE(params.events_queued);
}

TEST_F(PanelParamsTest, SetWithMarkerLeavesTheGestureOpenUntilItEnds) {
    panel_set_param(params, "mix", 0.25, "ui-7");
    // The gesture is already open, so this call adds only a value event.
    panel_set_param(params, "mix", 0.5, "ui-7");
    EXPECT_EQ(open, std::vector<std::size_t>{2});
    panel_end_gesture(params, "mix");
    // The second end finds nothing open, so it queues nothing.
    panel_end_gesture(params, "mix");
    expect_events({{kPanelBegin, 2, 0}, {kPanelValue, 2, 0.25}, {kPanelValue, 2, 0.5}, {kPanelEnd, 2, 0}});
    EXPECT_TRUE(open.empty());
}

TEST_F(PanelParamsTest, OneShotInsideAnOpenGestureOnlySendsTheValue) {
    panel_begin_gesture(params, "mix");
    // The repeated begin is dropped, so only one begin event appears.
    panel_begin_gesture(params, "mix");
    panel_set_param(params, "mix", 0.75);
    expect_events({{kPanelBegin, 2, 0}, {kPanelValue, 2, 0.75}});
    EXPECT_EQ(open, std::vector<std::size_t>{2});
}

TEST_F(PanelParamsTest, SeveralChangesInOneCallAndEndingKeepsTheOthersInOrder) {
    panel_begin_gesture(params, "threshold_db");
    panel_begin_gesture(params, "mode");
    panel_begin_gesture(params, "mix");
    // Ending a gesture from the middle of the list leaves positions 0 and 2 in their opening
    // order.
    panel_end_gesture(params, "mode");
    EXPECT_EQ(open, (std::vector<std::size_t>{0, 2}));
    instance.events.clear();
    const ParamChange changes[] = {{"threshold_db", -6.0}, {"nothing", 1.0}, {"mode", 4.0}};
    panel_set_param(params, changes, std::nullopt);
    // threshold_db is already open, so it gets only a value event. "nothing" is skipped, and mode
    // is opened and closed inside the call.
    expect_events({{kPanelValue, 0, -6.0}, {kPanelBegin, 1, 0}, {kPanelValue, 1, 4.0}, {kPanelEnd, 1, 0}});
    instance.events.clear();
    panel_end_all_gestures(params);
    expect_events({{kPanelEnd, 0, 0}, {kPanelEnd, 2, 0}});
}

TEST_F(PanelParamsTest, FullRingStillStoresAndFlagsTheFrame) {
    // Every push now fails, yet the value is stored and the gesture bookkeeping still balances.
    instance.capacity = 0;
    panel_set_param(params, "mix", 0.3);
    EXPECT_EQ(instance.values[2], 0.3);
    EXPECT_TRUE(params.events_queued);
    EXPECT_TRUE(open.empty());
}

TEST_F(PanelParamsTest, ValueFallsBackToTheRowDefaultThenZero) {
    instance.values[0] = -30.0;
    EXPECT_EQ(panel_get_value(params, "threshold_db"), -30.0);
    // attack_ms is not in the fake's list, so it comes from the catalogue's compressor row.
    EXPECT_EQ(panel_get_value(params, "attack_ms"), 10.0);  // the compressor row's default
    EXPECT_EQ(panel_get_value(params, "nowhere"), 0.0);
    // With no catalogue row for this key, the lookup falls through to 0.
    instance.key = "no-such-device";
    EXPECT_EQ(panel_get_value(params, "attack_ms"), 0.0);
}

TEST(EditorSize, KeepsThePanelAspectWithinLimits) {
    EXPECT_EQ(editor_size_for_design(400, 300), std::make_pair(820u, 637u));
    // The width 3000 clamps to 2400, giving an editor width of 1200; 1200 * 120 / 2400 + 22 = 82
    // is then raised to 500.
    EXPECT_EQ(editor_size_for_design(3000, 100), std::make_pair(1200u, 500u));
    EXPECT_EQ(editor_size_for_design(1000, 800), std::make_pair(1000u, 822u));
    // The height 2000 clamps to 1600, giving 820 * 1600 / 820 + 22 = 1622, which is capped at
    // 1500.
    EXPECT_EQ(editor_size_for_design(820, 2000), std::make_pair(820u, 1500u));
    // A NaN width reads as 200, so the height is 820 * 300 / 200 + 22 = 1252.
    EXPECT_EQ(editor_size_for_design(std::nan(""), 300), std::make_pair(820u, 1252u));
}

}  // namespace
}  // namespace korvane::panels
