#include "panels/controls/field_state.h"

#include <algorithm>
#include <cmath>

#include "panels/controls/drag_state.h"
#include "panels/controls/gesture_counter.h"
#include "panels/values/snap_control_value.h"

namespace korvane::panels {

double field_drag_speed(double value, double min, double max, bool logarithmic) {
    if (logarithmic) return std::max(std::fabs(value) * 0.008, 0.001);
    return (max - min) / 400.0;
}

FieldOutcome step_field(std::optional<FieldState>& state, const FieldRange& range, const FieldFrame& frame) {
    FieldOutcome out;
    out.value = clamp_to_range(snap_control_value(range.kind, frame.edited), range.min, range.max);
    const bool finished = frame.drag_stopped || frame.lost_focus;
    const bool active = frame.dragged || frame.has_focus;
    if (!finished && !active) {
        // An interaction that ended without a stop or a focus change leaves no
        // stale record behind to be edited later.
        state.reset();
        return out;
    }

    if (!state) state = FieldState{frame.passed, next_gesture_number(), frame.passed, frame.now};
    FieldState& s = *state;
    if (finished) {
        if (std::fabs(out.value - s.last_sent) > 1e-9 || std::fabs(out.value - frame.passed) > 1e-9)
            out.gesture = s.gesture;
        out.finished = true;
        state.reset();
        return out;
    }
    if (frame.dragged && frame.now - s.last_sent_at >= kWriteInterval && std::fabs(out.value - s.last_sent) > 1e-9) {
        out.gesture = s.gesture;
        s.last_sent = out.value;
        s.last_sent_at = frame.now;
    }
    // The unsnapped value carries on, so slow drags still add up to a step.
    s.value = clamp_to_range(frame.edited, range.min, range.max);
    return out;
}

}  // namespace korvane::panels
