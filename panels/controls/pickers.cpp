/*
 * Paints and runs three immediate-mode pickers: an on/off switch, a row of choice cells and a
 * drop-down with a popup list. Each control asks the Ui for its interaction before it paints, so
 * hover and click from this frame pick the colours. Fills, outlines and label fonts go through
 * small local helpers that turn the palette's Rgb8 values and the caller's accent into toolkit
 * colours. No control keeps a value of its own: the caller passes the current state in each frame
 * and applies what comes back.
 */
#include "panels/controls/pickers.h"

#include "panels/controls/colour_mix.h"
#include "panels/controls/picker_palette.h"
#include "panels/painter/paint_helpers.h"

namespace korvane::panels {
namespace {

// Converts in both directions; rgb keeps only the red, green and blue channels, so the accent's
// alpha never reaches lit_fill, lit_outline or lit_text.
gui::Color32 colour(Rgb8 c) { return gui::Color32::from_rgb(c.r, c.g, c.b); }
Rgb8 rgb(gui::Color32 c) { return {c.r, c.g, c.b}; }

// A rounded fill with an empty stroke, so no border is drawn.
void fill(const gui::Painter& painter, gui::Rect rect, float radius, Rgb8 c) {
    paint_rect(painter, gui::RectShape{rect, gui::CornerRadius(radius), colour(c), gui::Stroke{}});
}

// The opposite of fill: a transparent body with a 1-point border.
void outline(const gui::Painter& painter, gui::Rect rect, float radius, Rgb8 c) {
    paint_rect(painter,
               gui::RectShape{rect, gui::CornerRadius(radius), gui::colors::transparent, gui::Stroke{1.0f, colour(c)}});
}

// The label size comes from the rectangle's height, so a taller control gets larger text.
gui::FontId label_font(gui::Rect rect) {
    return gui::FontId{static_cast<float>(picker_label_size(rect.height())), gui::FontFamily::Proportional};
}

}  // namespace

gui::Response toggle_switch(gui::Ui& ui, gui::Rect rect, gui::Id id, std::string_view label, bool on,
                            gui::Color32 accent) {
    // Interacting before painting lets the hover state chosen below match this frame's pointer
    // position.
    const gui::Response response = ui.interact(rect, id, gui::Sense::click_only());
    const gui::Painter painter = ui.painter();
    const bool hovered = response.hovered();
    // The state picks the colour: on uses the accent's lit colours, then hovered, then unlit.
    fill(painter, rect, 3.0f, on ? lit_fill(rgb(accent)) : hovered ? palette::kHoveredFill : palette::kUnlitFill);
    outline(painter, rect, 3.0f, on ? lit_outline(rgb(accent)) : palette::kOutline);
    const Rgb8 text = on ? lit_text(rgb(accent)) : hovered ? palette::kHoveredText : palette::kUnlitText;
    paint_str(painter, rect.center(), gui::Align2::center_center(), label, label_font(rect), colour(text));
    // The switch never flips `on` itself; the caller reads clicked() on the response and changes
    // its own value.
    return response;
}

std::optional<std::size_t> choice_box(gui::Ui& ui, gui::Rect rect, gui::Id id, std::span<const std::string> options,
                                      std::size_t selected, gui::Color32 accent) {
    const gui::Painter painter = ui.painter();
    fill(painter, rect, 3.0f, palette::kChoiceBackground);
    const std::size_t n = options.size();
    // The divisor is at least 1, so empty options give no division by zero; the loop then paints
    // no cells and the result stays empty. Example: a 300-point row with 3 options gives 100-point
    // cells starting at left, left+100 and left+200.
    const float cell_width = rect.width() / static_cast<float>(n > 0 ? n : 1);
    const gui::FontId font = label_font(rect);
    std::optional<std::size_t> result;
    for (std::size_t i = 0; i < n; ++i) {
        const float left = rect.left() + static_cast<float>(i) * cell_width;
        const gui::Rect cell = gui::Rect::from_min_max({left, rect.top()}, {left + cell_width, rect.bottom()});
        const gui::Response response =
            ui.interact(cell.intersect(ui.clip_rect()), id.with(static_cast<std::uint64_t>(i)), gui::Sense::click_only());
        const gui::Rect inner = cell.shrink(1.0f);
        Rgb8 text = palette::kUnlitText;
        if (i == selected) {
            fill(painter, inner, 2.0f, lit_fill(rgb(accent)));
            outline(painter, inner, 2.0f, lit_outline(rgb(accent)));
            text = lit_text(rgb(accent));
        } else if (response.hovered()) {
            fill(painter, inner, 2.0f, palette::kUnlitFill);
            text = palette::kHoveredText;
        }
        paint_str(painter, cell.center(), gui::Align2::center_center(), options[i], font, colour(text));
        // A click on the cell that is already selected returns nothing, so callers only see real
        // changes.
        if (response.clicked() && i != selected) result = i;
    }
    // The outer outline is drawn last so it sits above the cell fills.
    outline(painter, rect, 3.0f, palette::kOutline);
    return result;
}

std::optional<std::size_t> dropdown_popup(gui::Ui& ui, gui::Rect rect, gui::Id id,
                                          std::span<const std::string> options, std::size_t selected) {
    const gui::Response response = ui.interact(rect, id, gui::Sense::click_only());
    const gui::Painter painter = ui.painter();
    fill(painter, rect, 3.0f, response.hovered() ? palette::kHoveredFill : palette::kUnlitFill);
    outline(painter, rect, 3.0f, palette::kOutline);

    // A selection outside the list shows a dash instead of an option text.
    const std::string_view text = selected < options.size() ? std::string_view(options[selected]) : "\u2014";
    // The text stops 14 points short of the right edge, which leaves room for the arrow.
    const gui::Rect text_rect = gui::Rect::from_min_max({rect.left() + 7.0f, rect.top()}, {rect.right() - 14.0f, rect.bottom()});
    paint_elided_text(painter, text_rect, text, 11.0f, colour(palette::kDropdownText));

    const gui::Vec2 c{rect.right() - 9.0f, rect.center().y};
    gui::PathShape arrow;
    // A closed triangle 6 points wide that points down, centred 9 points in from the right edge.
    arrow.points = {{c.x - 3.0f, c.y - 1.5f}, {c.x + 3.0f, c.y - 1.5f}, {c.x, c.y + 2.5f}};
    arrow.closed = true;
    arrow.fill = colour(palette::kDropdownArrow);
    paint_shape(painter, arrow);

    const gui::Id popup_id = id.with("popup");
    // A click on the box opens the popup if it is closed and closes it if it is open; the open
    // state lives in the context's memory under popup_id.
    if (response.clicked()) ui.ctx().memory().toggle_popup(popup_id);
    std::optional<std::size_t> result;
    // result is filled only while the popup body runs, so a closed popup returns nothing. Picking
    // the option that is already selected still returns its index.
    gui::popup_below_widget(ui, popup_id, response, [&](gui::Ui& list) {
        for (std::size_t i = 0; i < options.size(); ++i) {
            if (list.selectable_label(i == selected, options[i]).clicked()) result = i;
        }
    });
    return result;
}

}  // namespace korvane::panels
