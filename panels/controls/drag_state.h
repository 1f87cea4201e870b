#pragma once
#include <cstdint>
#include <optional>

#include "engine/catalogue/param_row.h"
#include "panels/values/control_kind.h"

namespace korvane::panels {

// While dragging, a value is handed out for writing at most this often.
inline constexpr double kWriteInterval = 0.033;
// After release the control shows the released value at most this long.
inline constexpr double kSettleTimeout = 0.5;
// Points of vertical travel for the whole range of a knob, coarse and fine.
inline constexpr double kKnobTravel = 190.0;
inline constexpr double kKnobFineTravel = 1000.0;
// Share of the range a slider's full track covers with Shift held.
inline constexpr double kSliderFineFactor = 0.2;

enum class DragPhase : std::uint8_t { Dragging = 0, Settling = 1 };

// Between frames of a knob or slider drag, and while its value settles.
struct DragState {
    DragPhase phase = DragPhase::Dragging;
    double settle_since = 0.0;
    double start = 0.0;
    double value = 0.0;
    std::uint64_t gesture = 0;
    double last_sent = 0.0;
    double last_sent_at = 0.0;
};

struct DragOutcome {
    std::optional<double> release;  // final value, only in the frame the drag ends
    std::optional<double> send;     // paced value to write now
    double shown = 0.0;
    std::uint64_t gesture = 0;
    bool active = false;
};

// The value range and steps a drag moves through.
struct DragTarget {
    const catalogue::ParamRow* param = nullptr;  // the normal mapping
    ControlKind kind = ControlKind::Plain;
    double min = 0.0;
    double max = 0.0;
};

// What the control's response reported this frame. `offset` is the
// normalised displacement since the press, absent when the press origin or
// the pointer position is unknown.
struct DragFrame {
    bool started = false;
    bool dragging = false;
    bool stopped = false;
    std::optional<double> offset;
    double now = 0.0;
    double value = 0.0;  // the stored value this frame
};

struct DragStep {
    DragOutcome outcome;
    bool wants_frame = false;  // dragging or settling: keep frames coming
};

// Normalised displacement of a knob: dy points down (positive downwards).
double knob_offset(double dy, bool fine);
// Normalised displacement of a slider: d points along its axis towards more.
double slider_offset(double d, double track_length, bool fine);

// The start value moved by a normalised offset, snapped and clamped.
double drag_value(const DragTarget& target, double start, double offset);

// One frame of a knob or slider drag; `state` is the memory record.
DragStep step_drag(std::optional<DragState>& state, const DragTarget& target, const DragFrame& frame);

}  // namespace korvane::panels
