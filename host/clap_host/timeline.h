#pragma once
// Events at frames counted from the start of a render, handed to the plug-in
// block by block with times inside each block, however the render is split.
#include <cstdint>
#include <vector>

#include "host/clap_host/events.h"

namespace korvane::host {

class Timeline {
public:
    template <class Event>
    void add(uint64_t frame, const Event& event) {
        add_header(frame, &event.header);
    }
    // Kept in frame order; events of one frame stay in the order added.
    void add_header(uint64_t frame, const clap_event_header* event);

    // Clears `into` and copies the events of frames [start, start + frames) into it.
    void slice(uint64_t start, uint32_t frames, EventList& into) const;

    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    // The frame of the last event, 0 when there is none.
    uint64_t last_frame() const { return entries_.empty() ? 0 : entries_.back().frame; }

private:
    struct Entry {
        uint64_t frame;
        std::vector<uint64_t> words;
    };
    std::vector<Entry> entries_;
};

}  // namespace korvane::host
