#pragma once
#include <atomic>
#include <bit>
#include <cstdint>

namespace korvane::assets {

// A load's progress from 0 to 1: a float's bits, written by the workers.
class LoadProgress {
public:
    void set(float p) noexcept { bits_.store(std::bit_cast<std::uint32_t>(p), std::memory_order_relaxed); }
    float get() const noexcept { return std::bit_cast<float>(bits_.load(std::memory_order_relaxed)); }

private:
    std::atomic<std::uint32_t> bits_{0};
};

}  // namespace korvane::assets
