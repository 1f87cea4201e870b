#pragma once
// A fixed list of at most 16 notes in the order they came.
#include <array>
#include <cstddef>
#include <cstdint>

namespace korvane::dsp {

struct QuillNote {
    std::uint8_t note = 0;
    std::uint8_t velocity = 0;
};

class QuillNoteList {
public:
    static constexpr std::size_t kCapacity = 16;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool full() const { return size_ == kCapacity; }
    const QuillNote& operator[](std::size_t i) const { return notes_[i]; }
    const QuillNote& back() const { return notes_[size_ - 1]; }
    const QuillNote* begin() const { return notes_.data(); }
    const QuillNote* end() const { return notes_.data() + size_; }

    bool contains(std::uint8_t note) const {
        for (std::size_t i = 0; i < size_; ++i)
            if (notes_[i].note == note) return true;
        return false;
    }
    // False when the note was not there.
    bool remove(std::uint8_t note) {
        for (std::size_t i = 0; i < size_; ++i)
            if (notes_[i].note == note) {
                erase(i);
                return true;
            }
        return false;
    }
    // Added at the end when new and there is room.
    void add_new(QuillNote n) {
        if (!full() && !contains(n.note)) notes_[size_++] = n;
    }
    // At the end, dropping the oldest entry when full.
    void push_dropping_oldest(QuillNote n) {
        if (full()) erase(0);
        notes_[size_++] = n;
    }
    void clear() { size_ = 0; }

private:
    void erase(std::size_t i) {
        for (std::size_t j = i + 1; j < size_; ++j) notes_[j - 1] = notes_[j];
        --size_;
    }

    std::array<QuillNote, kCapacity> notes_{};
    std::size_t size_ = 0;
};

}  // namespace korvane::dsp
