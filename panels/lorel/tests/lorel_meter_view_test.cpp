/*
 * Checks update_lorel_meter_view over a test meter block. It covers the dB mapping of levels and
 * the smoothed levels kept in LorelPanelState, which rise at once and fall by a frame step. It
 * also covers the lagged echo frames, the band count chosen between meter value 0 and the
 * parameter, the note and lamp readings, and the half-second hold of the sung note. The last tests
 * cover missing rings or no block at all, the reset of a state keyed to something else, and steady
 * frames that must not allocate.
 */
#include <gtest/gtest.h>

#include <limits>

#include "engine/testing/realtime_counter.h"
#include "panels/lorel/lorel_meter_view.h"
#include "panels/lorel/tests/meter_fixture.h"

namespace korvane::lorel {
namespace {

using testing::MeterFixture;

// The fall step is 14·dt, so dt = 1/28 closes half of the gap each frame.
constexpr float kHalfStep = 1.0f / 28.0f;  // k = 14·dt = 0.5

TEST(LorelLevelMap, DecibelsOverSixty) {
    // level_map is (20·log10 a + 60) / 60 clamped to 0 .. 1. So 1 and above give 1, 0.1 (-20 dB)
    // gives 40/60, and 0.001 (-60 dB) gives 0.
    EXPECT_FLOAT_EQ(level_map(1.0f), 1.0f);
    EXPECT_FLOAT_EQ(level_map(4.0f), 1.0f);
    EXPECT_NEAR(level_map(0.1f), 40.0f / 60.0f, 1e-6f);
    EXPECT_NEAR(level_map(0.5f), (20 * std::log10(0.5f) + 60) / 60, 1e-6f);
    EXPECT_FLOAT_EQ(level_map(0.001f), 0.0f);
    EXPECT_FLOAT_EQ(level_map(0.0f), 0.0f);
    EXPECT_FLOAT_EQ(level_map(-1.0f), 0.0f);
}

TEST(LorelMeterView, RisesAtOnceAndFallsByTheFrameStep) {
    MeterFixture f;
    f.meters->set_value(0, 20.0f);
    LorelPanelState state;
    f.push_voice(1.0f);
    f.push_shaped(0.1f);
    // A rise is not smoothed: the full-scale voice reads 1 in each of the 20 bands, and shaped 0.1
    // reads 2/3 at once.
    LorelMeterView view = update_lorel_meter_view(state, f.meters.get(), 20, kHalfStep);
    // The first update marks the state with the key "plugin".
    EXPECT_EQ(state.key, "plugin");
    EXPECT_EQ(view.bands, 20u);
    EXPECT_FLOAT_EQ(state.voice_levels[0], 1.0f);
    EXPECT_FLOAT_EQ(state.voice_levels[19], 1.0f);
    EXPECT_FLOAT_EQ(state.voice_levels[20], 0.0f);  // past the band count
    EXPECT_NEAR(state.shaped_levels[7], 2.0f / 3.0f, 1e-6f);

    // Silence: each frame closes half of the gap.
    f.push_voice(0.0f);
    f.push_shaped(0.0f);
    update_lorel_meter_view(state, f.meters.get(), 20, kHalfStep);
    // 1 + (0 - 1)·0.5 = 0.5 for the voice; the shaped level falls from 2/3 to 1/3.
    EXPECT_NEAR(state.voice_levels[3], 0.5f, 1e-6f);
    EXPECT_NEAR(state.shaped_levels[3], 1.0f / 3.0f, 1e-6f);
    update_lorel_meter_view(state, f.meters.get(), 20, kHalfStep);
    EXPECT_NEAR(state.voice_levels[3], 0.25f, 1e-6f);

    // A step of 0.1 s or more closes the whole gap (k capped at 1).
    f.push_voice(MeterFixture::amplitude_for_level(0.125f));
    // dt 0.5 would give a step of 7, which is capped at 1, so the level lands on the target 0.125
    // in one frame.
    update_lorel_meter_view(state, f.meters.get(), 20, 0.5f);
    EXPECT_NEAR(state.voice_levels[3], 0.125f, 1e-5f);
}

TEST(LorelMeterView, EchoesLagTheNewestShapedFrameByFourTicks) {
    MeterFixture f;
    f.meters->set_value(0, 8.0f);
    // With 8 bands, 21 complete shaped frames at levels 0, 0.05, .. 1.
    for (int n = 0; n <= 20; ++n) f.push_shaped(MeterFixture::amplitude_for_level(n / 20.0f));
    // A frame still being written does not count.
    for (int i = 0; i < 5; ++i) f.meters->level(1).write(0.0f);
    LorelPanelState state;
    const LorelMeterView view = update_lorel_meter_view(state, f.meters.get(), 20, kHalfStep);
    EXPECT_NEAR(state.shaped_levels[0], 1.0f, 1e-5f);
    // E1 is four ticks back, 1 - 4·0.05 = 0.8. Each further echo is four ticks older, down to E5
    // at twenty ticks back, which is level 0.
    const float expected[kEchoCount] = {0.8f, 0.6f, 0.4f, 0.2f, 0.0f};
    for (std::size_t m = 0; m < kEchoCount; ++m) {
        EXPECT_NEAR(view.echoes[m][0], expected[m], 1e-5f) << "E" << m + 1;
        EXPECT_NEAR(view.echoes[m][7], expected[m], 1e-5f) << "E" << m + 1;
        EXPECT_FLOAT_EQ(view.echoes[m][8], 0.0f);  // past the band count
    }
}

TEST(LorelMeterView, FewTicksReadAsSilenceBeforeTheFirst) {
    MeterFixture f;
    // With a single tick there is no earlier frame, so every echo reads 0.
    f.push_shaped(1.0f);  // only one tick so far
    LorelPanelState state;
    const LorelMeterView view = update_lorel_meter_view(state, f.meters.get(), 20, kHalfStep);
    EXPECT_FLOAT_EQ(state.shaped_levels[0], 1.0f);
    EXPECT_FLOAT_EQ(view.echoes[0][0], 0.0f);
    EXPECT_EQ(view.bands, 20u);  // value 0 still 0: the parameter decides
}

TEST(LorelMeterView, BandCount) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        float value0;
        double param;
        std::size_t bands;
    };
    // A value 0 of 24, 30.7 or 100 decides, truncated and capped at 32. A value 0 of 0, 7.9 or NaN
    // leaves it to the parameter, which is rounded and clamped to 8 .. 32, with NaN giving 8.
    const Case cases[] = {
        {0, 12.4, 12}, {0, 12.5, 13}, {7.9f, 40, 32}, {0, -3, 8}, {0, nan, 8},
        {24, 12, 24},  {30.7f, 8, 30}, {100, 8, 32},  {std::nanf(""), 16, 16},
    };
    for (const Case& c : cases) {
        MeterFixture f;
        f.meters->set_value(0, c.value0);
        LorelPanelState state;
        EXPECT_EQ(update_lorel_meter_view(state, f.meters.get(), c.param, 0.016f).bands, c.bands)
            << c.value0 << " " << c.param;
    }
    LorelPanelState state;
    // With no block the parameter alone decides.
    EXPECT_EQ(update_lorel_meter_view(state, nullptr, 27, 0.016f).bands, 27u);
}

TEST(LorelMeterView, NotesAndLamps) {
    MeterFixture f;
    LorelPanelState state;
    f.meters->set_value(2, 55.0f);
    // Bits 0, 4 and 7.
    f.meters->set_value(3, 145.0f);  // C, E, G
    f.meters->set_value(7, 0.6f);
    f.meters->set_value(4, 0.5f);
    LorelMeterView view = update_lorel_meter_view(state, f.meters.get(), 20, 0.016f);
    EXPECT_FLOAT_EQ(view.played_note, 55.0f);
    EXPECT_EQ(view.note_mask, 145u);
    EXPECT_TRUE(view.gate_open);
    EXPECT_TRUE(view.consonant);

    f.meters->set_value(7, 0.5f);  // not above one half
    f.meters->set_value(4, 0.9f);
    // A negative mask reads as 0, as NaN does later, while 1e12 saturates to all 32 bits.
    f.meters->set_value(3, -4.0f);
    view = update_lorel_meter_view(state, f.meters.get(), 20, 0.016f);
    EXPECT_FALSE(view.gate_open);
    EXPECT_FALSE(view.consonant);  // a consonant only counts while the gate is open
    EXPECT_EQ(view.note_mask, 0u);

    f.meters->set_value(3, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(update_lorel_meter_view(state, f.meters.get(), 20, 0.016f).note_mask, 0u);
    f.meters->set_value(3, 1e12f);
    EXPECT_EQ(update_lorel_meter_view(state, f.meters.get(), 20, 0.016f).note_mask, 0xffffffffu);
}

TEST(LorelMeterView, SungNoteHeldForHalfASecond) {
    MeterFixture f;
    LorelPanelState state;
    // 8·0.0625 = 0.5 exactly, so seven lost frames still hold the note and the eighth drops it.
    constexpr float dt = 0.0625f;  // eight frames to the half second, exactly
    f.meters->set_value(1, 61.7f);
    EXPECT_FLOAT_EQ(update_lorel_meter_view(state, f.meters.get(), 20, dt).sung_note, 61.7f);
    // 0.5 counts as no sung note, so the last one is held.
    f.meters->set_value(1, 0.5f);  // the tracker lost it
    for (int frame = 1; frame <= 7; ++frame)
        EXPECT_FLOAT_EQ(update_lorel_meter_view(state, f.meters.get(), 20, dt).sung_note, 61.7f)
            << frame;
    EXPECT_FLOAT_EQ(update_lorel_meter_view(state, f.meters.get(), 20, dt).sung_note, 0.0f);

    // Without a block the held note still runs out, and a long frame counts as 0.1 s.
    f.meters->set_value(1, 70.0f);
    update_lorel_meter_view(state, f.meters.get(), 20, 0.016f);
    // Each 2 s frame counts as only 0.1 s, so four frames still hold 70 and by the sixth it is
    // gone.
    for (int frame = 1; frame <= 4; ++frame)
        EXPECT_FLOAT_EQ(update_lorel_meter_view(state, nullptr, 20, 2.0f).sung_note, 70.0f);
    update_lorel_meter_view(state, nullptr, 20, 2.0f);
    EXPECT_FLOAT_EQ(update_lorel_meter_view(state, nullptr, 20, 2.0f).sung_note, 0.0f);
}

TEST(LorelMeterView, WithoutRingsTheLevelsStayButValuesAreRead) {
    MeterFixture f;
    LorelPanelState state;
    f.push_voice(1.0f);
    f.push_shaped(1.0f);
    update_lorel_meter_view(state, f.meters.get(), 20, kHalfStep);

    // A block from DeviceMeters::make(1, 0) lacks the rings the view reads. The levels keep their
    // last values, the value slots are still read, and the echoes read 0.
    const auto one_ring = DeviceMeters::make(1, 0);
    one_ring->set_value(2, 48.0f);
    one_ring->set_value(7, 1.0f);
    LorelMeterView view = update_lorel_meter_view(state, one_ring.get(), 20, kHalfStep);
    EXPECT_FLOAT_EQ(state.voice_levels[0], 1.0f);
    EXPECT_FLOAT_EQ(state.shaped_levels[0], 1.0f);
    EXPECT_FLOAT_EQ(view.played_note, 48.0f);
    EXPECT_TRUE(view.gate_open);
    EXPECT_FLOAT_EQ(view.echoes[0][0], 0.0f);

    // With no block at all the levels also stay, but every value reads as 0 and both lamps are
    // off.
    view = update_lorel_meter_view(state, nullptr, 20, kHalfStep);
    EXPECT_FLOAT_EQ(state.voice_levels[0], 1.0f);
    EXPECT_FLOAT_EQ(view.played_note, 0.0f);
    EXPECT_FALSE(view.gate_open || view.consonant);
}

TEST(LorelMeterView, ForeignRecordIsReset) {
    LorelPanelState state;
    state.key = "other";
    state.voice_levels.fill(0.7f);
    state.held_sung_note = 64.0f;
    state.sung_hold = 0.4f;
    // The reset also releases the scratch buffer, so its capacity drops to 0.
    state.scratch.assign(900, 1.0f);
    const LorelMeterView view = update_lorel_meter_view(state, nullptr, 20, 0.016f);
    EXPECT_EQ(state.key, "plugin");
    EXPECT_FLOAT_EQ(state.voice_levels[5], 0.0f);
    EXPECT_FLOAT_EQ(view.sung_note, 0.0f);
    EXPECT_EQ(state.scratch.capacity(), 0u);
}

TEST(LorelMeterView, SteadyFramesDoNotAllocate) {
    MeterFixture f;
    LorelPanelState state;
    f.push_shaped(0.5f);
    update_lorel_meter_view(state, f.meters.get(), 20, 0.016f);
    f.push_shaped(0.25f);
    // The counter is made after the first update, so only a steady frame is counted.
    korvane::testing::RealtimeCounter counter;
    update_lorel_meter_view(state, f.meters.get(), 20, 0.016f);
    EXPECT_EQ(counter.counts().allocations, 0);
    EXPECT_EQ(counter.counts().frees, 0);
}

}  // namespace
}  // namespace korvane::lorel
