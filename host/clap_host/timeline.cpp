/*
 * Stores each event as a copy of its raw bytes in a vector of 64-bit words, so the copy stays
 * 8-byte aligned whatever its size. Entries are kept sorted by absolute frame. slice() rebuilds
 * one block's EventList, rewriting each header's time relative to the block start.
 */
#include "host/clap_host/timeline.h"

#include <algorithm>
#include <cstring>

namespace korvane::host {

void Timeline::add_header(uint64_t frame, const clap_event_header* event) {
    // The entry gets room for at least a full header even if event->size claims less. Rounding up
    // to whole words means, for example, a size of 20 gives three words, with the unused tail
    // zeroed.
    const std::size_t bytes = std::max<std::size_t>(event->size, sizeof(clap_event_header));
    Entry entry{frame, std::vector<uint64_t>((bytes + 7) / 8, 0)};
    std::memcpy(entry.words.data(), event, event->size);
    // upper_bound lands after every entry of the same frame, which keeps events of one frame in
    // the order they were added.
    auto at = std::upper_bound(entries_.begin(), entries_.end(), frame,
                               [](uint64_t f, const Entry& e) { return f < e.frame; });
    entries_.insert(at, std::move(entry));
}

void Timeline::slice(uint64_t start, uint32_t frames, EventList& into) const {
    into.clear();
    // lower_bound finds the first entry at or after start. The loop stops at the first frame at or
    // beyond start + frames.
    auto it = std::lower_bound(entries_.begin(), entries_.end(), start,
                               [](const Entry& e, uint64_t f) { return e.frame < f; });
    for (; it != entries_.end() && it->frame < start + frames; ++it) {
        auto* header = reinterpret_cast<const clap_event_header*>(it->words.data());
        clap_event_header moved = *header;
        // For example, an entry at frame 1000 sliced from start 960 gets time 40. The stored entry
        // keeps its absolute frame, so slice can be called again for any other split.
        moved.time = static_cast<uint32_t>(it->frame - start);
        std::vector<uint64_t> copy = it->words;
        std::memcpy(copy.data(), &moved, sizeof moved);
        into.add_header(reinterpret_cast<const clap_event_header*>(copy.data()));
    }
}

}  // namespace korvane::host
