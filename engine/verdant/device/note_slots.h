#pragma once
// The chord device's fixed per-note state: what each key holds, the notes
// that must sound later, and how many holders each output note has.
#include <array>
#include <cstddef>
#include <cstdint>

namespace korvane::verdant {

inline constexpr std::size_t kNoteSlots = 192;  // slot k < 128 belongs to input key k
inline constexpr std::size_t kKeySlots = 128;
inline constexpr std::size_t kPendingNotes = 384;
inline constexpr std::size_t kSlotNotes = 12;
inline constexpr std::uint8_t kArpeggiatorSlot = 255;

struct NoteSlot {
    bool active = false;
    bool arp = false;                              // played by the arpeggiator, not sounded directly
    bool released = false;                         // its key was let go while latched: it still sounds
    std::array<std::uint8_t, kSlotNotes> notes{};  // lowest first
    std::uint8_t count = 0;
    std::int8_t chord = -1;  // chord index, or -1 for a single note

    bool holds_arpeggio() const { return active && arp; }
    void remove_note(std::uint8_t note) {
        for (std::size_t i = 0; i < count; ++i)
            if (notes[i] == note) {
                for (std::size_t j = i + 1; j < count; ++j) notes[j - 1] = notes[j];
                --count;
                return;
            }
    }
};

struct PendingNote {
    std::uint64_t time = 0;  // absolute samples of the device clock
    std::uint8_t note = 0;
    std::uint8_t velocity = 0;
    std::uint8_t slot = 0;  // or kArpeggiatorSlot
    bool on = true;
};

// Unordered; taking one out moves the last into its place.
class PendingQueue {
public:
    bool add(const PendingNote& note) {
        if (count_ == kPendingNotes) return false;
        items_[count_++] = note;
        return true;
    }
    void remove(std::size_t i) { items_[i] = items_[--count_]; }
    void clear() { count_ = 0; }
    std::size_t size() const { return count_; }
    const PendingNote& operator[](std::size_t i) const { return items_[i]; }

    // The earliest note due before `until` (the first found on equal times), or size().
    std::size_t earliest_before(std::uint64_t until) const {
        std::size_t found = count_;
        for (std::size_t i = 0; i < count_; ++i)
            if (items_[i].time < until && (found == count_ || items_[i].time < items_[found].time)) found = i;
        return found;
    }
    // Takes out a waiting note-on of that slot and note; false when there is none.
    bool cancel_note_on(std::uint8_t slot, std::uint8_t note) {
        for (std::size_t i = 0; i < count_; ++i)
            if (items_[i].on && items_[i].slot == slot && items_[i].note == note) {
                remove(i);
                return true;
            }
        return false;
    }

private:
    std::array<PendingNote, kPendingNotes> items_{};
    std::size_t count_ = 0;
};

// How many slots and arpeggio steps hold each output note; never below 0.
class SoundingCounts {
public:
    std::uint8_t operator[](std::uint8_t note) const { return counts_[note & 0x7F]; }
    void raise(std::uint8_t note) {
        std::uint8_t& c = counts_[note & 0x7F];
        if (c < 255) ++c;
    }
    // True when the last holder let go: its note-off is due.
    bool lower(std::uint8_t note) {
        std::uint8_t& c = counts_[note & 0x7F];
        if (c == 0) return false;
        return --c == 0;
    }
    void silence(std::uint8_t note) { counts_[note & 0x7F] = 0; }
    void clear() { counts_.fill(0); }

private:
    std::array<std::uint8_t, 128> counts_{};
};

}  // namespace korvane::verdant
