#include "engine/device/device.h"

#include "engine/device/event_cursor.h"

namespace korvane {

// Each list passed on in time order and inside the block, as a device hears it.
void Device::process_events(std::size_t frames, const ProcessContext& context, std::span<const NoteEvent> input,
                            bool flag, NoteEventList& output) {
    (void)flag;
    for (const std::span<const NoteEvent> list : {context.events, input})
        for (EventCursor events(list, frames); !events.done();) {
            const auto offset = static_cast<std::uint32_t>(events.offset());
            NoteEvent e = events.take();
            e.frame = offset;
            if (!output.push(e)) return;
        }
}

}  // namespace korvane
