#include "engine/device/device.h"

namespace korvane {

void Device::process_events(std::size_t frames, const ProcessContext& context,
                            std::span<const NoteEvent> input, bool flag,
                            NoteEventList& output) {
    (void)frames;
    (void)flag;
    for (const NoteEvent& e : context.events)
        if (!output.push(e)) return;
    for (const NoteEvent& e : input)
        if (!output.push(e)) return;
}

}  // namespace korvane
