/*
 * Turns panel edits into ring events on the instance. Each value change is checked and stored,
 * then queued between begin and end events unless a gesture is already open for that position.
 * Open positions live in the list the editor owns, which PanelParams shares by reference. Because
 * of that, begin and end stay paired across calls and frames.
 */
#include "panels/params/panel_params.h"

#include <algorithm>

#include "engine/catalogue/find_row.h"

namespace korvane::panels {
namespace {

bool is_open(const PanelParams& p, std::size_t position) {
    // This is a linear search over the few gestures held open at once.
    return std::find(p.open_gestures.begin(), p.open_gestures.end(), position) != p.open_gestures.end();
}

void push(PanelParams& p, std::int32_t kind, std::size_t position, double value = 0.0) {
    // A refused push is not retried, and the caller still sees events_queued set.
    p.instance.push_event(PanelEvent{kind, static_cast<std::uint32_t>(position), value});
    p.events_queued = true;
}

void open(PanelParams& p, std::size_t position) {
    p.open_gestures.push_back(position);
    push(p, kPanelBegin, position);
}

void close(PanelParams& p, std::size_t position) {
    // Callers pass only positions known to be open: either checked with is_open, or opened earlier
    // in the same call.
    p.open_gestures.erase(std::find(p.open_gestures.begin(), p.open_gestures.end(), position));
    push(p, kPanelEnd, position);
}

}  // namespace

PanelParams::PanelParams(PanelInstance& inst, std::vector<std::size_t>& gestures)
    : instance(inst), open_gestures(gestures), meters(inst.meters()) {}

double panel_get_value(const PanelParams& p, std::string_view name) {
    // The catalogue row is consulted only when the instance has no parameter of that name.
    if (const auto position = p.instance.position_of_name(name)) return p.instance.value(*position);
    if (const auto* row = catalogue::find_row(p.instance.device_key())) {
        for (const auto& param : row->params)
            if (param.name == name) return param.default_value;
    }
    return 0.0;
}

void panel_begin_gesture(PanelParams& p, std::string_view name) {
    const auto position = p.instance.position_of_name(name);
    // A repeated begin is ignored, which keeps the open list free of duplicates.
    if (!position || is_open(p, *position)) return;
    open(p, *position);
}

void panel_set_param(PanelParams& p, std::span<const ParamChange> changes, std::optional<std::string_view> marker) {
    for (const auto& [name, value] : changes) {
        const auto position = p.instance.position_of_name(name);
        if (!position) continue;
        const double checked = p.instance.checked_value(*position, value);
        // The value is stored before any event, so it sticks even when the ring is full.
        p.instance.store(*position, checked);
        const bool opened_here = !is_open(p, *position);
        if (opened_here) open(p, *position);
        push(p, kPanelValue, *position, checked);
        // With a marker, a gesture opened here stays open until panel_end_gesture or
        // panel_end_all_gestures. A gesture that was already open is never closed here.
        if (opened_here && !marker) close(p, *position);
    }
}

void panel_set_param(PanelParams& p, std::string_view name, double value, std::optional<std::string_view> marker) {
    const ParamChange change{name, value};
    panel_set_param(p, std::span<const ParamChange>(&change, 1), marker);
}

void panel_end_gesture(PanelParams& p, std::string_view name) {
    const auto position = p.instance.position_of_name(name);
    if (!position || !is_open(p, *position)) return;
    close(p, *position);
}

void panel_end_all_gestures(PanelParams& p) {
    while (!p.open_gestures.empty()) close(p, p.open_gestures.front());
}

}  // namespace korvane::panels
