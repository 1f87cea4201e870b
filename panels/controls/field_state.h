#pragma once
#include <cstdint>
#include <optional>

#include "panels/values/control_kind.h"

namespace korvane::panels {

// Between frames of a numeric field that is dragged or edited.
struct FieldState {
    double value = 0.0;  // as edited, clamped but not snapped
    std::uint64_t gesture = 0;
    double last_sent = 0.0;
    double last_sent_at = 0.0;
};

// Points of pointer travel and the value change they make.
double field_drag_speed(double value, double min, double max, bool logarithmic);

// What the field's drag-value control reported this frame.
struct FieldFrame {
    double edited = 0.0;  // the value after the drag-value control's edit
    double passed = 0.0;  // the stored value this frame
    bool dragged = false;
    bool drag_stopped = false;
    bool has_focus = false;
    bool lost_focus = false;
    double now = 0.0;
};

struct FieldOutcome {
    double value = 0.0;                    // snapped and clamped
    std::optional<std::uint64_t> gesture;  // present when the value is to be written now
    bool finished = false;
};

struct FieldRange {
    ControlKind kind = ControlKind::Plain;
    double min = 0.0;
    double max = 0.0;
};

// The value the field edits this frame: the record's, else the stored one.
inline double field_start_value(const std::optional<FieldState>& state, double passed) {
    return state ? state->value : passed;
}

// One frame of a numeric field; `state` is the memory record.
FieldOutcome step_field(std::optional<FieldState>& state, const FieldRange& range, const FieldFrame& frame);

}  // namespace korvane::panels
