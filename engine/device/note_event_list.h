#pragma once
#include <cstddef>
#include <span>

#include "engine/device/note_event.h"

namespace korvane {

// An output list over storage the caller owns: it never grows, and events
// pushed once it is full are dropped.
class NoteEventList {
public:
    explicit NoteEventList(std::span<NoteEvent> storage) : storage_(storage) {}

    bool push(const NoteEvent& event) {
        if (count_ == storage_.size()) return false;
        storage_[count_++] = event;
        return true;
    }
    void clear() { count_ = 0; }

    std::size_t size() const { return count_; }
    std::size_t capacity() const { return storage_.size(); }
    bool full() const { return count_ == storage_.size(); }
    std::span<const NoteEvent> events() const { return storage_.first(count_); }
    // For a device that reorders what it pushed.
    std::span<NoteEvent> events_in_place() { return storage_.first(count_); }

private:
    std::span<NoteEvent> storage_;
    std::size_t count_ = 0;
};

}  // namespace korvane
