#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvane::dsp {

// Smallest of the newest `window` values pushed, in constant time per push
// (a monotonic queue). Before `window` pushes the missing values count as
// the fill value given to clear.
class SlidingMinimum {
public:
    // Allocates; not for the audio thread.
    void resize(std::size_t window) {
        window_ = window;
        entries_.assign(window, Entry{});
        clear(fill_);
    }

    void clear(float fill) {
        fill_ = fill;
        head_ = 0;
        size_ = 0;
        pushed_ = 0;
    }

    std::size_t window() const { return window_; }

    // Needs a window of at least one.
    float push(float value) {
        while (size_ > 0 && entries_[head_].position + window_ <= pushed_) {
            head_ = next(head_);
            --size_;
        }
        while (size_ > 0 && !(entries_[back()].value < value)) --size_;
        entries_[wrap(head_ + size_)] = Entry{pushed_, value};
        ++size_;
        ++pushed_;
        const float smallest = entries_[head_].value;
        return pushed_ < window_ && fill_ < smallest ? fill_ : smallest;
    }

private:
    struct Entry {
        std::uint64_t position = 0;
        float value = 0.0f;
    };

    std::size_t wrap(std::size_t i) const { return i >= window_ ? i - window_ : i; }
    std::size_t next(std::size_t i) const { return wrap(i + 1); }
    std::size_t back() const { return wrap(head_ + size_ - 1); }

    std::vector<Entry> entries_;
    std::size_t window_ = 0;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
    std::uint64_t pushed_ = 0;
    float fill_ = 1.0f;
};

}  // namespace korvane::dsp
