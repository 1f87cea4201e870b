/*
 * Builds parameter knobs, numeric fields and toggles for a plugin panel, each finding its
 * parameter by name in the catalogue row of the instance's device. Knob writes pass through
 * knob_drag inside panel begin and end gesture calls, field writes come from kit_field's marker,
 * and a toggle writes directly on click. unit_kinds chooses the drag and readout kinds from the
 * unit text.
 */
#include "panels/controls/param_controls.h"

#include <cmath>

#include "engine/catalogue/find_row.h"
#include "panels/controls/gesture_counter.h"
#include "panels/controls/kit_field.h"
#include "panels/controls/knob_drag.h"
#include "panels/controls/pickers.h"
#include "panels/painter/paint_helpers.h"
#include "panels/values/normal_mapping.h"
#include "panels/values/value_text.h"

namespace korvane::panels {
namespace {

const gui::Color32 kCaptionHot = gui::Color32::hex(0xd9dce1);
const gui::Color32 kCaptionCold = gui::Color32::hex(0x9aa0a9);
const gui::Color32 kReadoutHot = gui::Color32::hex(0xffffff);
const gui::Color32 kReadoutCold = gui::Color32::hex(0xd9dce1);
const gui::Color32 kFieldCaption = gui::Color32::hex(0x6e757f);

// Tried in order: the caller's formatter, then the unit's readout kind, then format_param_value
// with the raw unit.
std::string readout(const catalogue::ParamRow& row, double value, const ValueFormatter& formatter) {
    if (formatter) return formatter(value);
    if (const auto kind = unit_kinds(row.unit).readout) return format_control_value(*kind, value);
    return format_param_value(value, row.unit);
}

}  // namespace

// An empty unit counts as a percentage; an unknown unit drags as Plain and has no readout kind, so
// readout falls back to format_param_value.
UnitKinds unit_kinds(std::string_view unit) {
    if (unit.empty()) return {ControlKind::Percent, ControlKind::Percent};
    if (unit == "Hz") return {ControlKind::Frequency, ControlKind::Frequency};
    if (unit == "dB") return {ControlKind::Decibels, ControlKind::Decibels};
    if (unit == "ms") return {ControlKind::Milliseconds, ControlKind::Milliseconds};
    if (unit == ":1") return {ControlKind::Ratio, ControlKind::Ratio};
    if (unit == "Q") return {ControlKind::Plain, ControlKind::Plain};
    return {ControlKind::Plain, std::nullopt};
}

const catalogue::ParamRow* panel_param_row(const PanelParams& params, std::string_view name) {
    // Null when the device has no catalogue row or none of its params has this name; callers then
    // draw nothing.
    const catalogue::BuiltinRow* row = catalogue::find_row(params.instance.device_key());
    if (!row) return nullptr;
    for (const auto& param : row->params)
        if (param.name == name) return &param;
    return nullptr;
}

double param_knob(PanelParams& params, gui::Ui& ui, float centre_x, float centre_y, float size,
                  std::string_view name, std::string_view label, gui::Color32 accent,
                  const ValueFormatter& formatter) {
    const catalogue::ParamRow* row = panel_param_row(params, name);
    if (!row) return 0.0;
    const gui::Rect square = gui::Rect::from_center_size({centre_x, centre_y}, {size, size});
    const gui::Response response =
        ui.interact(square, control_id(ui, "knob", "plugin", name), gui::Sense::click_and_drag());

    const double value = panel_get_value(params, name);
    // The gesture is opened before knob_drag so this frame's writes fall inside it.
    if (response.drag_started()) panel_begin_gesture(params, name);
    const DragOutcome outcome =
        knob_drag(ui, response, value, unit_kinds(row->unit).drag, *row, row->min, row->max);
    // In the frame that ends a drag, the release value takes precedence over a paced send.
    if (const auto write = outcome.release ? outcome.release : outcome.send)
        panel_set_param(params, name, *write, gesture_marker(outcome.gesture));
    // The gesture is closed only after the final value is written.
    if (response.drag_stopped()) panel_end_gesture(params, name);

    // While active, the store is read after this frame's write; otherwise outcome.shown holds the
    // released value during settling and the stored value when idle.
    const double shown = outcome.active ? panel_get_value(params, name) : outcome.shown;
    // A double click resets to the default only when the value differs from it, and this write
    // passes no gesture marker.
    if (response.clicked() && response.double_clicked() && std::fabs(value - row->default_value) > 1e-9)
        panel_set_param(params, name, row->default_value);

    const gui::Painter painter = ui.painter();
    // For ranges spanning zero the knob's zero mark is the normal position of 0; otherwise it sits
    // at 0.
    const double zero = row->min < 0.0 && row->max > 0.0 ? param_to_normal(*row, 0.0) : 0.0;
    const bool hot = response.hovered() || response.dragged();
    paint_knob(painter, {centre_x, centre_y}, size, param_to_normal(*row, shown), zero, accent, hot);
    // The caption sits 9 points below the knob and the readout 22.
    paint_caption(painter, {centre_x, square.bottom() + 9.0f}, gui::Align2::center_center(), label,
                  hot ? kCaptionHot : kCaptionCold);
    paint_string(painter, {centre_x, square.bottom() + 22.0f}, gui::Align2::center_center(),
                 readout(*row, shown, formatter), gui::FontId{9.0f, gui::FontFamily::Monospace},
                 hot ? kReadoutHot : kReadoutCold);

    std::string tip(row->help);
    tip += '\n';
    tip += kKnobHint;
    response.on_hover_text(tip);
    return shown;
}

double param_field(PanelParams& params, gui::Ui& ui, gui::Rect& rect, std::string_view name,
                   std::string_view label, ControlKind kind) {
    const catalogue::ParamRow* row = panel_param_row(params, name);
    if (!row) return 0.0;
    const double value = panel_get_value(params, name);
    if (!label.empty()) {
        paint_caption(ui.painter(), {rect.left() + 1.0f, rect.top() + 5.0f}, gui::Align2::left_center(), label,
                      kFieldCaption);
        rect.min.y += 12.0f;
    }
    const KitFieldResult result = kit_field(ui, rect, control_id(ui, "fld", "plugin", name), value, row->min,
                                            row->max, kind, maps_logarithmically(*row));
    // A finished edit's gesture stays open: the editor frame ends it once no button is held.
    if (result.marker) panel_set_param(params, name, result.value, *result.marker);
    // Returns the value read before this frame's write.
    return value;
}

bool param_toggle(PanelParams& params, gui::Ui& ui, gui::Rect rect, std::string_view name, std::string_view label,
                  gui::Color32 accent) {
    // Values above 0.5 count as on; a click writes the opposite, 0 or 1.
    const bool on = panel_get_value(params, name) > 0.5;
    const gui::Response response =
        toggle_switch(ui, rect, control_id(ui, "tog", "plugin", name), label, on, accent);
    if (response.clicked()) panel_set_param(params, name, on ? 0.0 : 1.0);
    if (const catalogue::ParamRow* row = panel_param_row(params, name)) response.on_hover_text(row->help);
    return on;
}

}  // namespace korvane::panels
