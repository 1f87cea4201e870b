#include "panels/lorel/lorel_layout.h"

#include <algorithm>

namespace korvane::lorel {

LorelLayout lorel_layout(Box content) {
    LorelLayout l;
    l.x0 = content.min_x + kMargin;
    l.y0 = content.min_y + kMargin;
    l.x1 = content.max_x - kMargin;
    l.y1 = content.max_y - kMargin;
    l.base = l.y1 - 96.0f;
    const float b = l.base;

    l.title_y = l.y0 + kTitleHeight / 2.0f - 4.0f;
    l.wave_mark = {l.x0 + 12.0f, l.title_y};
    l.heading = {l.x0 + 30.0f, l.title_y};

    // The display stops 164 points short of the right edge; the note grid takes that space after a
    // 14-point gap.
    l.display = {l.x0, l.y0 + kTitleHeight, l.x1 - 164.0f, b - 96.0f};
    l.note_grid = {l.display.max_x + 14.0f, l.display.min_y, l.x1, l.display.max_y};

    l.controls = {l.x0, b - 84.0f, l.x1, b - 62.0f};
    l.controls_y = b - 73.0f;
    // The row's width less 36 points, split into 100 units that set the selectors' widths.
    l.unit = (l.x1 - l.x0 - 36.0f) / 100.0f;

    // The half point puts the 1-pixel separator on a pixel centre.
    l.separator_from = {l.x0, b - 50.5f};
    l.separator_to = {l.x1, b - 50.5f};

    // Six columns share the width left beside the freeze button and a 12-point gap, each capped at
    // 100 + knob size. Example: a width of 788 gives (788 − 110 − 12) / 6 = 111.
    l.knob_column = std::min((l.x1 - l.x0 - kFreezeWidth - 12.0f) / 6.0f, 100.0f + kKnobSize);
    l.knob_y = b - 38.0f + kKnobSize / 2.0f;
    for (int i = 0; i < kKnobCount; ++i)
        l.knob_centres[static_cast<std::size_t>(i)] = {
            l.x0 + (static_cast<float>(i) + 0.5f) * l.knob_column, l.knob_y};
    l.freeze = {l.x1 - kFreezeWidth, l.knob_y - 15.0f, l.x1, l.knob_y + 15.0f};

    l.bottom = {l.x0, l.y1 - 34.0f, l.x1, l.y1};
    l.wave_heading = {l.x0 + 1.0f, l.y1 - 29.0f};
    l.wave_choice = {l.x0, l.y1 - 22.0f, l.x0 + 200.0f, l.y1};
    l.octave_heading = {l.x0 + 213.0f, l.y1 - 29.0f};
    l.octave_choice = {l.x0 + 212.0f, l.y1 - 22.0f, l.x0 + 362.0f, l.y1};
    l.fields_x = l.x0 + 376.0f;
    // The eleven fields share the width right of fields_x; each is 6 points narrower than its
    // pitch, which leaves the gap between fields.
    l.field_pitch = (l.x1 - l.fields_x) / static_cast<float>(kFieldCount);
    for (int i = 0; i < kFieldCount; ++i) {
        const float left = l.fields_x + static_cast<float>(i) * l.field_pitch;
        l.fields[static_cast<std::size_t>(i)] = {left, l.y1 - 34.0f, left + l.field_pitch - 6.0f,
                                                 l.y1};
    }
    return l;
}

LorelControlsRow lorel_controls_row(const LorelLayout& l, const LorelModes& modes) {
    LorelControlsRow row;
    const float u = l.unit;
    const float top = l.controls.min_y;
    const float bottom = l.controls.max_y;
    row.carrier = {l.x0, top, l.x0 + 24.0f * u, bottom};
    // In the sidechain mode only the carrier and the hint are set, so every later optional stays
    // empty.
    if (modes.sidechain) {
        row.routing_hint = Point{l.x0 + 24.0f * u + 12.0f, l.controls_y};
        return row;
    }
    row.notes = Box{l.x0 + 24.0f * u + 6.0f, top, l.x0 + 48.0f * u + 6.0f, bottom};
    // Index 2 is the MIDI mode: the host texts replace the chord, key and scale selectors.
    if (modes.notes_i == 2) {
        row.midi_texts = Point{l.x0 + 48.0f * u + 14.0f, l.controls_y};
        return row;
    }
    float x = l.x0 + 48.0f * u + 12.0f;
    // Each call returns the next box and moves x on by its width plus a 6-point gap, so leaving
    // out root moves key and scale to the left.
    auto next = [&](float width) {
        const Box box{x, top, x + width, bottom};
        x += width + 6.0f;
        return box;
    };
    row.chord = next(13.0f * u);
    if (modes.hold_chord()) row.root = next(8.0f * u);
    row.key = next(7.0f * u);
    row.scale = next(15.0f * u);
    return row;
}

}  // namespace korvane::lorel
