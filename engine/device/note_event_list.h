#pragma once
#include <cstddef>
#include <span>

#include "engine/device/note_event.h"

namespace korvane {

// Where a full list sends what it holds before it takes more.
struct NoteSpill {
    void (*send)(void* context, std::span<const NoteEvent> events) = nullptr;
    void* context = nullptr;
};

// An output list over storage the caller owns: it never grows. Once it is
// full, events pushed are dropped, or with a spill the held events are sent
// on and the list starts over.
class NoteEventList {
public:
    explicit NoteEventList(std::span<NoteEvent> storage, NoteSpill spill = {}) : storage_(storage), spill_(spill) {}

    bool push(const NoteEvent& event) {
        if (count_ == storage_.size()) {
            if (spill_.send == nullptr || storage_.empty()) return false;
            spill_.send(spill_.context, events());
            count_ = 0;
        }
        storage_[count_++] = event;
        return true;
    }
    void clear() { count_ = 0; }

    std::size_t size() const { return count_; }
    std::size_t capacity() const { return storage_.size(); }
    bool full() const { return count_ == storage_.size(); }
    std::span<const NoteEvent> events() const { return storage_.first(count_); }
    // For a device that reorders what it pushed (since the last spill).
    std::span<NoteEvent> events_in_place() { return storage_.first(count_); }

private:
    std::span<NoteEvent> storage_;
    NoteSpill spill_;
    std::size_t count_ = 0;
};

}  // namespace korvane
