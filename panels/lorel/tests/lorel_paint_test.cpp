/*
 * Drives the paint functions through PaintFixture. Each frame call records its shapes with their
 * clip rects, and the tests read them back by kind and in drawing order through all<T>() and
 * texts(). The tests cover the band display's frame, bars, frequency labels and lamps, and the
 * note grid's cell shapes and sung marker. They also cover the title line's heading, sentence and
 * right-aligned notes, both with and without the sidechain carrier.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "panels/lorel/lorel_paint.h"
#include "panels/lorel/tests/paint_fixture.h"

namespace korvane::lorel {
namespace {

using gui::CircleShape;
using gui::Color32;
using gui::Rect;
using gui::RectShape;
using gui::TextShape;

constexpr Rect kPaintDisplay{{16, 46}, {640, 270}};
constexpr Rect kArea{{654, 46}, {804, 270}};

class LorelPaintTest : public ::testing::Test, public testing::PaintFixture {};

// Returns the first text shape whose string matches byte for byte, or null. Callers dereference
// the result unchecked, so the label must have been drawn.
const TextShape* text_named(const std::vector<std::pair<const TextShape*, Rect>>& texts,
                            std::string_view name) {
    for (const auto& [t, clip] : texts)
        if (t->galley->text == name) return t;
    return nullptr;
}

TEST_F(LorelPaintTest, BandDisplayDrawsInsideItsFrame) {
    LorelPanelState state;
    LorelMeterView view;
    view.bands = 8;
    view.gate_open = true;
    state.voice_levels.fill(1.0f);
    state.shaped_levels.fill(1.0f);
    for (auto& e : view.echoes) e.fill(1.0f);
    frame([&](gui::Ui& ui) {
        paint_lorel_band_display(ui.painter(), kPaintDisplay, view, state, 90, 9000, 0, false);
    });
    // The rects are in drawing order, so front() is the frame fill and back() is the outline
    // painted over all the bars.
    const auto rects = all<RectShape>();
    // Frame fill, 8 x (voice, 5 echoes, shaped), outline.
    ASSERT_EQ(rects.size(), 1u + 8 * 7 + 1);
    EXPECT_EQ(rects.front().first->rect, kPaintDisplay);
    EXPECT_EQ(rects.front().first->fill, Color32::hex(0x0c111d));
    EXPECT_EQ(rects.front().first->rounding, gui::CornerRadius(4));
    EXPECT_EQ(rects.back().first->rect, kPaintDisplay);
    EXPECT_TRUE(rects.back().first->fill.is_transparent());
    EXPECT_EQ(rects.back().first->stroke, (gui::Stroke{1, Color32::hex(0x1a2233)}));
    // Everything between draws through the display's clip, one point in.
    for (std::size_t i = 1; i + 1 < rects.size(); ++i) EXPECT_EQ(rects[i].second, kPaintDisplay.shrink(1));
    EXPECT_EQ(rects.back().second, rects.front().second);
    // The first band: the full voice bar, then the oldest echo.
    EXPECT_FLOAT_EQ(rects[1].first->rect.min.y, 54 + 3);
    EXPECT_EQ(rects[2].first->fill.a, 9);
    // After the voice bar and five echoes, index 7 is the first band's shaped bar, which gives
    // seven rectangles per band.
    EXPECT_EQ(rects[7].first->fill, Color32::hex(0x7b61f2));

    const auto texts = all<TextShape>();
    // With a range of 90 to 9000 Hz the labels run from 100 to 5k. 100 is above 1.05 x 90 = 94.5,
    // while 10k is not below 0.95 x 9000 = 8550.
    const std::vector<std::string> expected = {"100", "200",          "500",       "1k",
                                               "2k",  "5k",           "VOICE",     "SYNTH, SHAPED",
                                               "GATE OPEN", "CONSONANT"};
    EXPECT_EQ(this->texts(), expected);
    // CONSONANT is drawn even though the view's consonant flag is false; only its colour differs.
    const TextShape* gate = text_named(texts, "GATE OPEN");
    const TextShape* consonant = text_named(texts, "CONSONANT");
    EXPECT_EQ(gate->color, Color32::hex(0x58b98a));
    EXPECT_EQ(consonant->color, Color32::hex(0x566176));
    // Lamps from the right: GATE OPEN ends at the right edge, CONSONANT 22 points before it.
    EXPECT_NEAR(gate->pos.x + gate->galley->size.x, 628, 1e-3);
    EXPECT_NEAR(consonant->pos.x + consonant->galley->size.x, gate->pos.x - 22, 1e-3);
    const auto dots = all<CircleShape>();
    ASSERT_EQ(dots.size(), 2u);
    // There is one dot per lamp in drawing order: the lit colour for the open gate, then the unlit
    // one for CONSONANT.
    EXPECT_EQ(dots[0].first->fill, Color32::hex(0x58b98a));
    EXPECT_EQ(dots[1].first->fill, Color32::hex(0x2a364d));
    // Each dot's centre sits 7 points left of where its label's text starts.
    EXPECT_NEAR(dots[0].first->center.x, gate->pos.x - 7, 1e-3);
    EXPECT_FLOAT_EQ(dots[0].first->radius, 2.5f);
}

TEST_F(LorelPaintTest, SidechainRelabelsTheLowerHalf) {
    LorelPanelState state;
    LorelMeterView view;
    frame([&](gui::Ui& ui) {
        // The range 100 to 16000 Hz drops "100", which is not above 1.05 x 100 = 105. It adds
        // "10k", which is below 0.95 x 16000 = 15200.
        paint_lorel_band_display(ui.painter(), kPaintDisplay, view, state, 100, 16000, 0, true);
    });
    const auto t = texts();
    EXPECT_NE(std::find(t.begin(), t.end(), "CARRIER INPUT, SHAPED"), t.end());
    EXPECT_NE(std::find(t.begin(), t.end(), "10k"), t.end());
    EXPECT_EQ(std::find(t.begin(), t.end(), "100"), t.end());
    // Silent bands still show their 1-px voice bars and nothing below.
    EXPECT_EQ(all<RectShape>().size(), 1u + 8 + 1);
}

TEST_F(LorelPaintTest, NoteGridFromTheKey) {
    LorelMeterView view;
    view.note_mask = 1u << 9;  // A
    // 69.2 rounds to 69, and 69 % 12 = 9, so the marker lands on cell 0, which is also the cell
    // that bit 9 plays.
    view.sung_note = 69.2f;
    LorelValues v;
    v.key = 9;
    v.scale = 1;
    // Key 9 with scale 1 gives a set without A#, as the check on rects[3] shows.
    const LorelModes modes = read_lorel_modes(v);
    frame([&](gui::Ui& ui) {
        paint_lorel_note_grid(ui.painter(), kArea, kPaintDisplay, view, modes.key_i, modes.in_key,
                              false, false);
    });
    const std::vector<std::string> expected = {"NOTES IN KEY", "A", "A#", "B", "C", "C#", "D",
                                               "D#",           "E", "F",  "F#", "G", "G#"};
    EXPECT_EQ(texts(), expected);
    const auto rects = all<RectShape>();
    ASSERT_EQ(rects.size(), 12u * 2 + 1);  // fill and outline per cell, one sung marker
    // Shapes go per cell as fill then outline, and the playing cell's sung marker follows straight
    // after its outline, so the second cell's fill is index 3.
    EXPECT_EQ(rects[0].first->fill, to_color(at_alpha(hex(0x7b61f2), 216)));
    EXPECT_EQ(rects[1].first->stroke.color, Color32::hex(0x7b61f2));
    EXPECT_EQ(rects[2].first->rect, (Rect{{658, 66}, {696, 68}}));
    EXPECT_EQ(rects[2].first->fill, Color32::hex(0xb9c4d8));
    EXPECT_EQ(rects[3].first->fill, Color32::hex(0x070a12));  // A# is not in A minor
    // Text index 1 is the first cell's label, A, drawn in the dark colour on the playing fill.
    EXPECT_EQ(all<TextShape>()[1].first->color, Color32::hex(0x070a12));
}

TEST_F(LorelPaintTest, TitleLineNotesFromTheRight) {
    // This is the smallest editor size; its heading starts at x 46.
    LorelLayout layout = lorel_layout({0, 0, 820, 478});
    LorelValues v;
    v.notes = 0;
    v.chord = 3;
    v.key = 0;
    v.scale = 0;
    LorelMeterView view;
    view.played_note = 57;
    view.sung_note = 60.2f;
    frame([&](gui::Ui& ui) {
        // The heading and sentence are drawn from the left. The notes are drawn from the right
        // edge inward: played note, PLAYS, sung note, SUNG.
        paint_lorel_title_line(ui.painter(), layout, read_lorel_modes(v), view, 48);
    });
    const std::vector<std::string> expected = {"LOREL", "Triads on every sung note, from C major",
                                               "A3",    "PLAYS", "C4", "SUNG"};
    EXPECT_EQ(texts(), expected);
    const auto t = all<TextShape>();
    const TextShape* heading = t[0].first;
    EXPECT_NEAR(t[1].first->pos.x, heading->pos.x + heading->galley->size.x + 14, 1e-3);
    EXPECT_FLOAT_EQ(heading->pos.x, 46);
    EXPECT_NEAR(t[2].first->pos.x + t[2].first->galley->size.x, 804, 1e-3);
    EXPECT_NEAR(t[3].first->pos.x + t[3].first->galley->size.x, t[2].first->pos.x - 6, 1e-3);
    // The gaps differ: 6 points between PLAYS and its note, and 16 between the sung note and
    // PLAYS.
    EXPECT_NEAR(t[4].first->pos.x + t[4].first->galley->size.x, t[3].first->pos.x - 16, 1e-3);
    EXPECT_EQ(t[2].first->color, Color32::hex(0xee8fc6));
    EXPECT_EQ(t[4].first->color, Color32::hex(0xb9c4d8));
    EXPECT_FLOAT_EQ(t[2].first->galley->font.size, 12);

    v.carrier = 1;  // the sidechain hides the played note; the sung one stays
    frame([&](gui::Ui& ui) {
        paint_lorel_title_line(ui.painter(), layout, read_lorel_modes(v), view, 48);
    });
    // The sentence follows the carrier as well as the notes mode.
    const std::vector<std::string> sidechain = {"LOREL", "The sidechain input speaks the words",
                                                "C4", "SUNG"};
    EXPECT_EQ(texts(), sidechain);
}

}  // namespace
}  // namespace korvane::lorel
