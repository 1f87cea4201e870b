/*
 * Checks the figures lorel_layout gives for the smallest 820 by 478 editor and for a wide, offset
 * one, and the boxes lorel_controls_row places for each notes mode. Expected values are written as
 * the sums they come from, often in the controls row's unit u. When a margin or ratio changes, the
 * failing term shows which one moved.
 */
#include <gtest/gtest.h>

#include "panels/lorel/lorel_layout.h"

namespace korvane::lorel {
namespace {

constexpr float kEps = 1e-3f;

// All four edges are compared within kEps, because the layout divides (412 / 11, for one) in
// float.
void expect_box(const Box& b, float x0, float y0, float x1, float y1) {
    EXPECT_NEAR(b.min_x, x0, kEps);
    EXPECT_NEAR(b.min_y, y0, kEps);
    EXPECT_NEAR(b.max_x, x1, kEps);
    EXPECT_NEAR(b.max_y, y1, kEps);
}

TEST(LorelLayout, SmallestEditor) {
    const LorelLayout l = lorel_layout({0, 0, 820, 478});
    // Margin 16; base line 96 above the bottom margin.
    EXPECT_FLOAT_EQ(l.x0, 16);
    EXPECT_FLOAT_EQ(l.y1, 462);
    // 462 - 96 = 366.
    EXPECT_FLOAT_EQ(l.base, 366);
    EXPECT_FLOAT_EQ(l.title_y, 27);  // 16 + 15 - 4
    EXPECT_EQ(l.wave_mark, (Point{28, 27}));
    EXPECT_EQ(l.heading, (Point{46, 27}));
    expect_box(l.display, 16, 46, 640, 270);
    expect_box(l.note_grid, 654, 46, 804, 270);
    expect_box(l.controls, 16, 282, 804, 304);
    EXPECT_FLOAT_EQ(l.controls_y, 293);
    // The unit is (820 - 32 - 36) / 100 = 7.52; the wide test checks the same formula with 2368 -
    // 36.
    EXPECT_NEAR(l.unit, 7.52f, kEps);
    EXPECT_EQ(l.separator_from, (Point{16, 315.5f}));
    EXPECT_EQ(l.separator_to, (Point{804, 315.5f}));
    // (820 - 32 - 122) / 6 = 111.
    EXPECT_FLOAT_EQ(l.knob_column, 111);
    EXPECT_FLOAT_EQ(l.knob_y, 350);
    // Each knob centre sits half a column into its column: 16 + 0.5·111 = 71.5.
    EXPECT_FLOAT_EQ(l.knob_centres[0].x, 71.5f);
    EXPECT_FLOAT_EQ(l.knob_centres[5].x, 16 + 5.5f * 111);
    expect_box(l.freeze, 694, 335, 804, 365);
    expect_box(l.bottom, 16, 428, 804, 462);
    EXPECT_EQ(l.wave_heading, (Point{17, 433}));
    expect_box(l.wave_choice, 16, 440, 216, 462);
    EXPECT_EQ(l.octave_heading, (Point{229, 433}));
    expect_box(l.octave_choice, 228, 440, 378, 462);
    // The eleven fields share 820 - 32 - 376 = 412 points.
    EXPECT_FLOAT_EQ(l.fields_x, 392);
    EXPECT_NEAR(l.field_pitch, 412.0f / 11.0f, kEps);
    // Each field is one pitch wide less a 6-point gap, so the last one ends 6 short of the right
    // margin at 804.
    expect_box(l.fields[0], 392, 428, 392 + 412.0f / 11 - 6, 462);
    expect_box(l.fields[10], 392 + 10 * 412.0f / 11, 428, 804 - 6, 462);
}

TEST(LorelLayout, WideEditorCapsKnobColumnsAndFollowsOffset) {
    // A 2400-wide editor at offset (100, 50). Its column would be (2368 - 122) / 6 ≈ 374.3, but it
    // is held at 144.
    const LorelLayout l = lorel_layout({100, 50, 2500, 528});
    EXPECT_FLOAT_EQ(l.knob_column, 144);
    EXPECT_FLOAT_EQ(l.knob_centres[2].x, 116 + 2.5f * 144);
    // The display moves with the offset (16 + 100, 46 + 50) and leaves the note grid's 164 points
    // on its right: 2484 - 164 = 2320.
    expect_box(l.display, 116, 96, 2320, 320);
    EXPECT_NEAR(l.unit, (2368.0f - 36) / 100, kEps);
    // The fields start 376 points in from the left margin, at 116 + 376 = 492.
    EXPECT_NEAR(l.field_pitch, (2484.0f - 492) / 11, kEps);
}

TEST(LorelControlsRow, SelectorsFollowTheModes) {
    const LorelLayout l = lorel_layout({0, 0, 820, 478});
    const float u = 7.52f;
    LorelModes m;

    m.sidechain = true;
    LorelControlsRow r = lorel_controls_row(l, m);
    // The carrier selector is 24 units wide from the left margin.
    expect_box(r.carrier, 16, 282, 16 + 24 * u, 304);
    ASSERT_TRUE(r.routing_hint);
    EXPECT_NEAR(r.routing_hint->x, 16 + 24 * u + 12, kEps);
    EXPECT_FLOAT_EQ(r.routing_hint->y, 293);
    // In sidechain only the carrier selector and the routing hint are placed.
    EXPECT_FALSE(r.notes || r.chord || r.key || r.scale || r.midi_texts);

    m = {};
    m.notes_i = 2;
    r = lorel_controls_row(l, m);
    ASSERT_TRUE(r.notes && r.midi_texts);
    // The notes selector follows the carrier after a 6-point gap and is also 24 units wide.
    expect_box(*r.notes, 16 + 24 * u + 6, 282, 16 + 48 * u + 6, 304);
    EXPECT_NEAR(r.midi_texts->x, 16 + 48 * u + 14, kEps);
    EXPECT_FALSE(r.chord || r.key || r.scale || r.root || r.routing_hint);

    m.notes_i = 3;
    r = lorel_controls_row(l, m);
    // The next selector starts 6 points after the notes selector ends.
    const float x = 16 + 48 * u + 12;
    ASSERT_TRUE(r.chord && r.key && r.scale);
    EXPECT_FALSE(r.root);
    expect_box(*r.chord, x, 282, x + 13 * u, 304);
    expect_box(*r.key, x + 13 * u + 6, 282, x + 20 * u + 6, 304);
    expect_box(*r.scale, x + 20 * u + 12, 282, x + 35 * u + 12, 304);

    // Hold chord puts the root field in and moves key and scale 8u + 6 right.
    m.notes_i = 1;
    const LorelControlsRow held = lorel_controls_row(l, m);
    ASSERT_TRUE(held.root && held.key && held.scale);
    expect_box(*held.root, x + 13 * u + 6, 282, x + 21 * u + 6, 304);
    EXPECT_NEAR(held.key->min_x - r.key->min_x, 8 * u + 6, kEps);
    EXPECT_NEAR(held.scale->min_x - r.scale->min_x, 8 * u + 6, kEps);
}

}  // namespace
}  // namespace korvane::lorel
