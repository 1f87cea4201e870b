/*
 * Holds the meter data that one device shares with its panels: a fixed array of rings, with level
 * rings first and scope rings after, plus 48 float value slots, a sample rate and a point rate.
 * Every stored number is atomic and accessed with relaxed ordering, so the audio thread writes
 * without locks. The main thread reads through a shared_ptr that can outlive the device.
 */
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "engine/device/meter_ring.h"

namespace korvane {

// The meter block a device writes on the audio thread and panels read on the
// main thread; shared by reference counting.
class DeviceMeters {
public:
    static constexpr std::uint32_t kLevelLength = 1024;
    static constexpr std::uint32_t kScopeLength = 8192;
    static constexpr std::size_t kValueCount = 48;

    // Allocates levels + scopes rings, level rings with kLevelLength and scope rings with
    // kScopeLength, and zeroes every value slot.
    DeviceMeters(std::size_t levels, std::size_t scopes);
    DeviceMeters(const DeviceMeters&) = delete;
    DeviceMeters& operator=(const DeviceMeters&) = delete;

    static std::shared_ptr<DeviceMeters> make(std::size_t levels, std::size_t scopes) {
        return std::make_shared<DeviceMeters>(levels, scopes);
    }

    // Level rings first, then scope rings.
    std::span<MeterRing> rings() { return {rings_.get(), ring_count_}; }
    std::span<const MeterRing> rings() const { return {rings_.get(), ring_count_}; }
    std::size_t level_count() const { return levels_; }
    MeterRing& level(std::size_t i) { return rings_[i]; }
    // Scope i lives after all the level rings; no index here is range-checked, so callers keep i
    // below the matching count.
    MeterRing& scope(std::size_t i) { return rings_[levels_ + i]; }
    const MeterRing& level(std::size_t i) const { return rings_[i]; }
    const MeterRing& scope(std::size_t i) const { return rings_[levels_ + i]; }

    void set_value(std::size_t i, float v) { values_[i].store(v, std::memory_order_relaxed); }
    float value(std::size_t i) const { return values_[i].load(std::memory_order_relaxed); }

    void set_points_per_second(float v) { points_per_second_.store(v, std::memory_order_relaxed); }
    float points_per_second() const { return points_per_second_.load(std::memory_order_relaxed); }
    void set_sample_rate(float v) { sample_rate_.store(v, std::memory_order_relaxed); }
    float sample_rate() const { return sample_rate_.load(std::memory_order_relaxed); }

private:
    std::unique_ptr<MeterRing[]> rings_;
    std::size_t ring_count_;
    std::size_t levels_;
    std::array<std::atomic<float>, kValueCount> values_{};
    std::atomic<float> points_per_second_{0.0f};
    // Reads 48000 until prepare_meters sets the rate; points_per_second_ stays 0 until then.
    std::atomic<float> sample_rate_{48000.0f};
};

}  // namespace korvane
