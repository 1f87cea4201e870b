#pragma once
// A block's notes as a device plays them: in the order listed, each at an
// offset inside the block and never before the one listed ahead of it. An
// event earlier than the one before it is taken at that one's offset, one
// past the block at the block's last frame (a block of no frames has only its
// start). A device that renders up to each offset and then applies the event
// thus cuts its block right, whatever list a host or a caller hands it.
#include <algorithm>
#include <cstddef>
#include <span>

#include "engine/device/note_event.h"

namespace korvane {

class EventCursor {
public:
    EventCursor(std::span<const NoteEvent> events, std::size_t frames)
        : events_(events), last_frame_(frames > 0 ? frames - 1 : 0) {}

    bool done() const { return next_ == events_.size(); }
    // The next event's offset; only while not done.
    std::size_t offset() const { return std::clamp<std::size_t>(events_[next_].frame, floor_, last_frame_); }
    // Whether an event is left whose offset lies before `end`.
    bool due_before(std::size_t end) const { return !done() && offset() < end; }
    // The next event, moving past it.
    const NoteEvent& take() {
        floor_ = offset();
        return events_[next_++];
    }

private:
    std::span<const NoteEvent> events_;
    std::size_t last_frame_;
    std::size_t next_ = 0;
    std::size_t floor_ = 0;
};

// Calls render(from, to) for each stretch between event offsets (from < to,
// together covering the block) and apply(event, offset) for each event in
// turn, once the frames before its offset are rendered.
template <class Render, class Apply>
void play_events(std::span<const NoteEvent> events, std::size_t frames, Render&& render, Apply&& apply) {
    EventCursor cursor(events, frames);
    std::size_t rendered = 0;
    while (!cursor.done()) {
        const std::size_t at = cursor.offset();
        if (at > rendered) {
            render(rendered, at);
            rendered = at;
        }
        apply(cursor.take(), at);
    }
    if (frames > rendered) render(rendered, frames);
}

}  // namespace korvane
