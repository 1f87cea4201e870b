/*
 * Draws a numeric field that takes drags or typed text and reports its value and write marker,
 * leaving the write to the caller. The FieldState record is read from gui memory, gives the widget
 * its start value, and is advanced by step_field with the widget's response. It is then stored
 * back or removed, so it lasts only while the field is dragged or focused.
 */
#include "panels/controls/kit_field.h"

#include <memory>

#include "panels/controls/field_state.h"
#include "panels/controls/gesture_counter.h"
#include "panels/values/parse_value.h"
#include "panels/values/value_text.h"

namespace korvane::panels {
namespace {

// Applied to the field's own child Ui, so the surrounding Ui keeps its style.
void style_field(gui::Style& style) {
    style.override_font_id = gui::FontId{10.5f, gui::FontFamily::Monospace};
    style.spacing.button_padding = gui::Vec2{2.0f, 0.0f};
    auto& widgets = style.visuals.widgets;
    widgets.inactive.weak_bg_fill = gui::Color32::hex(0x0d0e10);
    widgets.inactive.bg_fill = gui::Color32::hex(0x0d0e10);
    widgets.inactive.bg_stroke = gui::Stroke{1.0f, gui::Color32::hex(0x0a0b0c)};
    widgets.hovered.weak_bg_fill = gui::Color32::hex(0x2a2e33);
    widgets.hovered.bg_fill = gui::Color32::hex(0x2a2e33);
    for (gui::WidgetVisuals* v : {&widgets.inactive, &widgets.hovered, &widgets.active}) {
        v->rounding = gui::CornerRadius(3.0f);
        v->expansion = 0.0f;
    }
}

}  // namespace

KitFieldResult kit_field(gui::Ui& ui, gui::Rect rect, gui::Id field_id, double value, double min, double max,
                         ControlKind kind, bool logarithmic) {
    gui::Memory& memory = ui.ctx().memory();
    const gui::Id memory_id = field_id.with("kit_field");
    std::optional<FieldState> state;
    // step_field works on a local copy; memory is updated after the step.
    if (const FieldState* stored = memory.data<FieldState>(memory_id)) state = *stored;

    // An ongoing edit continues from the record's unsnapped value, so small drag steps add up.
    double edited = field_start_value(state, value);
    gui::DragValueSpec spec;
    spec.min = min;
    spec.max = max;
    // Speed follows the edited value, so logarithmic fields move faster at large magnitudes.
    spec.speed = field_drag_speed(edited, min, max, logarithmic);
    spec.format = [kind](double v) { return format_control_value(kind, v); };
    spec.parse = [kind](std::string_view text) { return parse_value_with_unit(kind, text); };

    gui::Ui child = ui.child(rect, field_id.with("field_ui"));
    style_field(child.style_mut());
    const gui::Response response = gui::drag_value(child, rect, field_id, edited, spec);

    FieldFrame frame;
    // `edited` is read after the widget call as the value this frame produced.
    frame.edited = edited;
    frame.passed = value;
    frame.dragged = response.dragged();
    frame.drag_stopped = response.drag_stopped();
    frame.has_focus = response.has_focus();
    frame.lost_focus = response.lost_focus();
    frame.now = ui.input().time;
    const FieldOutcome outcome = step_field(state, FieldRange{kind, min, max}, frame);
    // Storing or removing keeps memory matching step_field's decision, including the reset for an
    // interaction that ended unseen.
    if (state) {
        memory.insert(memory_id, *state);
    } else {
        memory.remove<FieldState>(memory_id);
    }

    KitFieldResult result;
    result.value = outcome.value;
    // A marker exists only on frames whose value is to be written now.
    if (outcome.gesture) result.marker = gesture_marker(*outcome.gesture);
    result.finished = outcome.finished;
    return result;
}

}  // namespace korvane::panels
