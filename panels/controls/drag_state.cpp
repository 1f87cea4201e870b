/*
 * Turns per-frame reports from a knob or slider drag into the value to show and the values to
 * write. knob_offset and slider_offset turn pointer travel into a normalised offset, drag_value
 * applies that offset to the value at press, and step_drag moves the caller's optional record
 * through dragging, settling after release, and idle. The caller keeps the record between frames
 * and passes it back every frame; an empty record means idle.
 */
#include "panels/controls/drag_state.h"

#include <cmath>

#include "panels/controls/gesture_counter.h"
#include "panels/values/normal_mapping.h"
#include "panels/values/snap_control_value.h"

namespace korvane::panels {
namespace {

// The idle step shows the stored value, carries gesture 0, is inactive and asks for no further
// frames.
DragStep idle(double value) { return {DragOutcome{std::nullopt, std::nullopt, value, 0, false}, false}; }

}  // namespace

// Negated because dy grows downwards: 19 points up (dy = -19) gives -(-19)/190 = 0.1 of the range,
// or 0.019 with fine travel.
double knob_offset(double dy, bool fine) { return -dy / (fine ? kKnobFineTravel : kKnobTravel); }

double slider_offset(double d, double track_length, bool fine) {
    return d / track_length * (fine ? kSliderFineFactor : 1.0);
}

double drag_value(const DragTarget& target, double start, double offset) {
    // The whole displacement since the press is added to the start in normal space, never
    // accumulated per frame, so toggling fine mid-drag rescales all of it; the value is snapped
    // first, then clamped to the target's own range.
    const double n = param_to_normal(*target.param, start) + offset;
    const double v = snap_control_value(target.kind, normal_to_param(*target.param, n));
    return clamp_to_range(v, target.min, target.max);
}

DragStep step_drag(std::optional<DragState>& state, const DragTarget& target, const DragFrame& frame) {
    if (frame.started) {
        // A start replaces any record, even a settling one, and takes a fresh gesture. start,
        // value and last_sent all begin at the stored value, so a release without movement writes
        // nothing; last_sent_at = now, so the first send waits kWriteInterval from the press.
        state = DragState{DragPhase::Dragging, 0.0,       frame.value, frame.value,
                          next_gesture_number(), frame.value, frame.now};
    } else if (!state) {
        return idle(frame.value);
    } else if (state->phase == DragPhase::Settling) {
        // Settling ends once the store holds the released value (within 1e-9) or after more than
        // kSettleTimeout; at exactly 0.5 s it is still settling.
        if (std::fabs(frame.value - state->value) <= 1e-9 || frame.now - state->settle_since > kSettleTimeout) {
            state.reset();
            return idle(frame.value);
        }
        // While settling, the released value stays shown, the step is inactive, and frames keep
        // coming so the timeout can be seen.
        return {DragOutcome{std::nullopt, std::nullopt, state->value, state->gesture, false}, true};
    }

    DragState& s = *state;
    if (frame.dragging) {
        DragOutcome out{std::nullopt, std::nullopt, s.value, s.gesture, true};
        if (frame.offset) {
            const double v = drag_value(target, s.start, *frame.offset);
            // A send needs both a changed value and kWriteInterval since the last send (or since
            // the press); otherwise the value is only shown.
            if (std::fabs(v - s.last_sent) > 1e-12 && frame.now - s.last_sent_at >= kWriteInterval) {
                out.send = v;
                s.last_sent = v;
                s.last_sent_at = frame.now;
            }
            // Kept even when unsent, so release can write it.
            s.value = v;
            out.shown = v;
        }
        return {out, true};
    }
    // Release writes if the value left the start or differs from the last send: dragging to 0.7
    // (sent) and back to 0.5 releases 0.5.
    if (frame.stopped && (std::fabs(s.value - s.start) > 1e-12 || std::fabs(s.value - s.last_sent) > 1e-12)) {
        s.phase = DragPhase::Settling;
        s.settle_since = frame.now;
        return {DragOutcome{s.value, std::nullopt, s.value, s.gesture, false}, true};
    }
    // Reached by a release with nothing to write and by frames that neither drag nor stop.
    state.reset();
    return idle(frame.value);
}

}  // namespace korvane::panels
