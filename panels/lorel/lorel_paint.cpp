/*
 * Draws the band display, the note grid and the title line with the toolkit painter.
 * band_geometry, band_bars, band_grid_lines and note_grid_cells decide the geometry and the
 * colours. This file only turns their boxes into fills, outlines, lines and text. Within each
 * function the drawing order decides what ends up on top.
 */
#include "panels/lorel/lorel_paint.h"

#include <string>

#include "panels/lorel/lorel_band_display.h"
#include "panels/lorel/lorel_note_grid.h"
#include "panels/lorel/lorel_palette.h"
#include "panels/painter/paint_helpers.h"

namespace korvane::lorel {
namespace {

using gui::Align2;
using gui::FontFamily;
using gui::FontId;
using gui::Rect;
using gui::RectShape;
using gui::Stroke;
using gui::Vec2;

constexpr FontId kGridLabelFont{8.0f, FontFamily::Monospace};
constexpr FontId kNoteNameFont{11.0f, FontFamily::Proportional};
constexpr FontId kSentenceFont{11.5f, FontFamily::Proportional};
constexpr FontId kTitleNoteFont{12.0f, FontFamily::Monospace};

// Draws a filled rounded rectangle from a Box, with no stroke.
void fill(const gui::Painter& p, Box box, float radius, Rgba colour) {
    RectShape r;
    r.rect = to_rect(box);
    r.rounding = radius;
    r.fill = to_color(colour);
    panels::paint_rect(p, r);
}

// The one-pixel stroke is drawn inside the rect, so the outline never reaches past the box's
// bounds.
void outline(const gui::Painter& p, Rect rect, float radius, Rgba colour) {
    RectShape r;
    r.rect = rect;
    r.rounding = radius;
    r.stroke = Stroke{1.0f, to_color(colour)};
    r.stroke_kind = gui::StrokeKind::Inside;
    panels::paint_rect(p, r);
}

void line(const gui::Painter& p, Vec2 a, Vec2 b, Rgba colour) {
    panels::paint_shape(p, gui::LineSegmentShape{{a, b}, Stroke{1.0f, to_color(colour)}});
}

void bar(const gui::Painter& p, const BarRect& b) { fill(p, b.box, 1.0f, b.colour); }

}  // namespace

void paint_lorel_band_display(const gui::Painter& painter, Rect display, const LorelMeterView& view,
                              const LorelPanelState& state, float low_hz, float high_hz,
                              float formant_st, bool sidechain) {
    const Box g_box = to_box(display);
    fill(painter, g_box, 4.0f, palette::kDisplayFill);
    // Everything except the background and the final outline is clipped one pixel in. This keeps
    // bars and grid lines off the border that is drawn last.
    const gui::Painter clipped = painter.with_clip_rect(display.shrink(1.0f));
    const BandGeometry g = band_geometry(g_box, low_hz, high_hz);

    for (const auto& grid : band_grid_lines(g)) {
        // A grid slot may be empty; an empty slot draws neither a line nor a label.
        if (!grid) continue;
        line(clipped, {grid->x, g.top}, {grid->x, g.bottom}, palette::kGridLine);
        panels::paint_str(clipped, {grid->x, display.max.y - 8.0f}, Align2::center_center(),
                          grid->label, kGridLabelFont, to_color(palette::kQuiet));
    }

    // For each band the voice bar goes first, then every present echo, then the shaped bar over
    // its echoes.
    for (std::size_t i = 0; i < view.bands; ++i) {
        const BandBars bars = band_bars(g, view, state, i, formant_st);
        bar(clipped, bars.voice);
        for (const auto& echo : bars.echoes)
            if (echo) bar(clipped, *echo);
        if (bars.shaped) bar(clipped, *bars.shaped);
    }

    // The split line is drawn after the bars so it stays visible across them.
    line(clipped, {display.min.x, g.split}, {display.max.x, g.split}, palette::kSplitLine);

    const float lamp_y = display.min.y + 14.0f;
    panels::paint_spaced_caption(clipped, {g.left, lamp_y}, Align2::left_center(), "VOICE",
                                 to_color(palette::kVoiceHeading));
    panels::paint_spaced_caption(clipped, {g.left, display.max.y - 26.0f}, Align2::left_center(),
                                 sidechain ? "CARRIER INPUT, SHAPED" : "SYNTH, SHAPED",
                                 to_color(palette::kShapedHeading));

    struct Lamp {
        const char* text;
        bool on;
        Rgba colour;
    };
    const Lamp lamps[] = {{"GATE OPEN", view.gate_open, palette::kGateLamp},
                          {"CONSONANT", view.consonant, palette::kConsonantLamp}};
    // Lamps are placed from the right edge leftwards. Each caption is right-aligned at x and its
    // dot sits 7 pixels left of the caption. The next lamp then ends 22 pixels left of that
    // caption.
    float x = g.right;
    for (const Lamp& lamp : lamps) {
        const Rect heading = panels::paint_spaced_caption(
            clipped, {x, lamp_y}, Align2::right_center(), lamp.text,
            to_color(lamp.on ? lamp.colour : palette::kQuiet));
        // An unlit lamp's dot uses the split-line colour, and its caption uses the quiet colour.
        panels::paint_circle(clipped, {heading.min.x - 7.0f, lamp_y}, 2.5f,
                             to_color(lamp.on ? lamp.colour : palette::kSplitLine));
        x = heading.min.x - 22.0f;
    }

    // The outline uses the unclipped painter, so its full one-pixel edge shows.
    outline(painter, display, 4.0f, palette::kSeparator);
}

void paint_lorel_note_grid(const gui::Painter& painter, Rect area, Rect display,
                           const LorelMeterView& view, unsigned key,
                           const std::array<bool, 12>& in_key, bool all_notes_allowed,
                           bool sidechain) {
    const NoteGridHeading heading = note_grid_heading(to_box(area), to_box(display), all_notes_allowed);
    panels::paint_spaced_caption(painter, to_vec(heading.anchor), Align2::left_center(), heading.text,
                                 to_color(palette::kQuiet));
    // Cells come back in layout order. Each gets its fill, outline and centred name, and finally
    // the sung marker, drawn over the fill.
    for (const NoteCell& cell : note_grid_cells(to_box(area), to_box(display), view, key, in_key,
                                                all_notes_allowed, sidechain)) {
        fill(painter, cell.box, 3.0f, cell.fill);
        outline(painter, to_rect(cell.box), 3.0f, cell.outline);
        panels::paint_str(painter, to_rect(cell.box).center(), Align2::center_center(), cell.name,
                          kNoteNameFont, to_color(cell.text));
        if (cell.sung_marker) fill(painter, *cell.sung_marker, 1.0f, palette::kSung);
    }
}

void paint_lorel_title_line(const gui::Painter& painter, const LorelLayout& layout,
                            const LorelModes& modes, const LorelMeterView& view, double root) {
    const float cy = layout.title_y;
    panels::paint_wave_mark(painter, to_vec(layout.wave_mark), to_color(palette::kAccent));
    const Rect heading = panels::paint_spaced_caption(painter, to_vec(layout.heading),
                                                      Align2::left_center(), "LOREL",
                                                      to_color(palette::kTitle));
    panels::paint_string(painter, {heading.max.x + 14.0f, cy}, Align2::left_center(),
                         lorel_title_sentence(modes, root), kSentenceFont,
                         to_color(palette::kSentence));

    // Notes are placed right to left from x1. The played note and its caption come first, and the
    // sung note starts wherever the cursor ends up.
    float cursor = layout.x1;
    // A note at or below 1 counts as silent, and the played note is hidden in sidechain mode.
    if (view.played_note > 1.0f && !modes.sidechain) {
        const Rect note = panels::paint_string(painter, {cursor, cy}, Align2::right_center(),
                                               note_text(view.played_note), kTitleNoteFont,
                                               to_color(palette::kAccent));
        const Rect plays = panels::paint_spaced_caption(painter, {note.min.x - 6.0f, cy},
                                                        Align2::right_center(), "PLAYS",
                                                        to_color(palette::kQuiet));
        // This leaves a 16-pixel gap before the sung note. Without a played note, the sung note is
        // right-aligned at x1 itself.
        cursor = plays.min.x - 16.0f;
    }
    if (view.sung_note > 1.0f) {
        const Rect note = panels::paint_string(painter, {cursor, cy}, Align2::right_center(),
                                               note_text(view.sung_note), kTitleNoteFont,
                                               to_color(palette::kSung));
        panels::paint_spaced_caption(painter, {note.min.x - 6.0f, cy}, Align2::right_center(),
                                     "SUNG", to_color(palette::kQuiet));
    }
}

}  // namespace korvane::lorel
