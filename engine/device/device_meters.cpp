/*
 * Builds the meter storage: each ring gets a zeroed power-of-two buffer, a DeviceMeters holds its
 * level rings and then its scope rings, and a DeviceBase pairs one decimator with each level ring.
 * prepare_meters derives the decimation block from the sample rate and publishes the resulting
 * point rate.
 */
#include "engine/device/device_meters.h"

#include <cmath>
#include <cstdlib>

#include "engine/device/device_base.h"
#include "engine/device/level_decimator.h"

namespace korvane {

void MeterRing::allocate(std::uint32_t length) {
    // Indices wrap by masking with length - 1, which works only for a nonzero power of two; any
    // other length stops the process.
    if (length == 0 || (length & (length - 1)) != 0) std::abort();
    samples_.reset(new std::atomic<float>[length]);
    mask_ = length - 1;
    position_.store(0, std::memory_order_relaxed);
    for (std::uint32_t i = 0; i < length; ++i) samples_[i].store(0.0f, std::memory_order_relaxed);
}

DeviceMeters::DeviceMeters(std::size_t levels, std::size_t scopes)
    : rings_(std::make_unique<MeterRing[]>(levels + scopes)),
      ring_count_(levels + scopes),
      levels_(levels) {
    for (std::size_t i = 0; i < ring_count_; ++i)
        rings_[i].allocate(i < levels ? kLevelLength : kScopeLength);
    for (auto& v : values_) v.store(0.0f, std::memory_order_relaxed);
}

std::uint32_t level_block_length(float sample_rate) {
    // Aims at about 120 points per second: 44100 / 120 = 367.5 rounds to 368, and 30 / 120 = 0.25
    // rounds to 0, which is then raised to 1.
    const long block = std::lround(static_cast<double>(sample_rate) / 120.0);
    return block < 1 ? 1u : static_cast<std::uint32_t>(block);
}

void DeviceBase::prepare_meters(float sample_rate) {
    const std::uint32_t block = level_block_length(sample_rate);
    for (LevelDecimator& d : decimators) d.block = block;
    meters->set_sample_rate(sample_rate);
    meters->set_points_per_second(sample_rate / static_cast<float>(block));
}

DeviceBase new_device_base(std::size_t levels, std::size_t scopes) {
    DeviceBase base;
    base.decimators.resize(levels);
    base.meters = DeviceMeters::make(levels, scopes);
    return base;
}

}  // namespace korvane
