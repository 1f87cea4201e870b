/*
 * Holds what the main thread, the audio thread and the editor exchange: one relaxed atomic double
 * per parameter, a word of flag bits, the latency, an active bit and a shared meters pointer. The
 * flag constants are distinct powers of two, so several can be raised or tested in one call.
 */
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/device/device_meters.h"

namespace korvane::plugin {

inline constexpr std::uint32_t FLAG_LATENCY_CHANGED = 1;
inline constexpr std::uint32_t FLAG_MAIN_THREAD_PARAMS = 2;
inline constexpr std::uint32_t FLAG_REAPPLY_ALL = 4;
inline constexpr std::uint32_t FLAG_ITEMS_TO_FREE = 8;
inline constexpr std::uint32_t FLAG_LIBRARY_CHANGED = 16;

// What the main thread, the audio thread and the editor share: every access
// is one atomic word.
class SharedState {
public:
    // Callers must keep every index passed to value and store below count().
    explicit SharedState(std::size_t count) : values_(new std::atomic<double>[count]), count_(count) {}

    std::size_t count() const { return count_; }
    double value(std::size_t i) const { return values_[i].load(std::memory_order_relaxed); }
    void store(std::size_t i, double v) { values_[i].store(v, std::memory_order_relaxed); }

    // Read-modify-writes let several threads raise or clear different bits at once without losing
    // any. has is true if any given bit is set: has(FLAG_LATENCY_CHANGED | FLAG_REAPPLY_ALL) with
    // only 4 raised is true.
    void raise(std::uint32_t bits) { flags.fetch_or(bits, std::memory_order_acq_rel); }
    void clear(std::uint32_t bits) { flags.fetch_and(~bits, std::memory_order_acq_rel); }
    bool has(std::uint32_t bits) const { return (flags.load(std::memory_order_acquire) & bits) != 0; }

    std::atomic<std::uint32_t> flags{0};
    std::atomic<std::uint32_t> latency{0};
    std::atomic<bool> active{false};
    std::atomic<std::shared_ptr<DeviceMeters>> meters;

private:
    std::unique_ptr<std::atomic<double>[]> values_;
    std::size_t count_;
};

}  // namespace korvane::plugin
