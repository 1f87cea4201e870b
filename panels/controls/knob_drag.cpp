/*
 * Links gui drag responses to step_drag for knobs and sliders. run_drag loads the DragState record
 * kept under the response id with "drag_state", builds a frame from the response and the pointer,
 * steps it, then stores the record back or removes it. It asks for a repaint while dragging or
 * settling, so settling can time out without input. knob_drag and slider_drag differ only in how
 * the pointer displacement becomes an offset.
 */
#include "panels/controls/knob_drag.h"

#include <functional>
#include <optional>

namespace korvane::panels {
namespace {

using Offset = std::function<double(gui::Vec2 displacement, bool fine)>;

DragOutcome run_drag(gui::Ui& ui, const gui::Response& response, double value, const DragTarget& target,
                     const Offset& offset) {
    gui::Context& ctx = ui.ctx();
    gui::Memory& memory = ctx.memory();
    const gui::Id memory_id = response.id.with("drag_state");
    const gui::InputState& input = ctx.input();

    std::optional<DragState> state;
    if (const DragState* stored = memory.data<DragState>(memory_id)) state = *stored;

    DragFrame frame;
    frame.started = response.drag_started();
    frame.dragging = response.dragged();
    frame.stopped = response.drag_stopped();
    frame.now = input.time;
    frame.value = value;
    const auto& origin = input.pointer.press_origin;
    const auto& pointer = input.pointer.latest_pos;
    // The displacement is measured from the press origin, so the offset covers all travel since
    // the press; it is left absent if either point is unknown.
    if (origin && pointer) frame.offset = offset(*pointer - *origin, input.modifiers.shift);

    const DragStep step = step_drag(state, target, frame);
    if (state) {
        memory.insert(memory_id, *state);
    } else {
        memory.remove<DragState>(memory_id);
    }
    // Without the repaint, settling frames would arrive only with other input, and the timeout
    // would wait for it.
    if (step.wants_frame) ctx.request_repaint();
    return step.outcome;
}

}  // namespace

DragOutcome knob_drag(gui::Ui& ui, const gui::Response& response, double value, ControlKind kind,
                      const catalogue::ParamRow& param, double min, double max) {
    return run_drag(ui, response, value, DragTarget{&param, kind, min, max},
                    [](gui::Vec2 d, bool fine) { return knob_offset(d.y, fine); });
}

DragOutcome slider_drag(gui::Ui& ui, const gui::Response& response, double value, ControlKind kind, bool vertical,
                        float track_length, const catalogue::ParamRow& param, double min, double max) {
    return run_drag(ui, response, value, DragTarget{&param, kind, min, max}, [=](gui::Vec2 d, bool fine) {
        // Screen y grows downwards, so a vertical slider negates it to make up increase.
        return slider_offset(vertical ? -d.y : d.x, track_length, fine);
    });
}

}  // namespace korvane::panels
