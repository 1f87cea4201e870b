#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

namespace korvane {

// One writer (the device), any number of readers; entries and the position
// are read and written whole with relaxed atomics.
class MeterRing {
public:
    MeterRing() = default;
    explicit MeterRing(std::uint32_t length) { allocate(length); }
    MeterRing(const MeterRing&) = delete;
    MeterRing& operator=(const MeterRing&) = delete;

    // Zeroed storage of a power-of-two length; not for a ring in use.
    void allocate(std::uint32_t length);

    void write(float value) {
        const std::uint64_t p = position_.load(std::memory_order_relaxed);
        samples_[p & mask_].store(value, std::memory_order_relaxed);
        position_.store(p + 1, std::memory_order_release);
    }

    std::uint32_t length() const { return mask_ + 1; }
    // Values ever written; only grows.
    std::uint64_t position() const { return position_.load(std::memory_order_acquire); }
    float at(std::uint64_t index) const {
        return samples_[index & mask_].load(std::memory_order_relaxed);
    }
    // The value written `back` writes ago (0 = the newest).
    float newest(std::uint64_t back = 0) const { return at(position() - 1 - back); }

private:
    std::unique_ptr<std::atomic<float>[]> samples_;
    std::uint32_t mask_ = 0;
    std::atomic<std::uint64_t> position_{0};
};

}  // namespace korvane
