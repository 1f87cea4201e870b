#pragma once
#include <cstddef>
#include <memory>
#include <vector>

#include "engine/device/device.h"
#include "engine/device/device_meters.h"
#include "engine/device/level_decimator.h"

namespace korvane {

// The meter part most devices share: decimator i feeds level ring i.
struct DeviceBase {
    std::vector<LevelDecimator> decimators;
    std::shared_ptr<DeviceMeters> meters;

    // Block lengths, sample rate and point rate for a new sample rate.
    void prepare_meters(float sample_rate);
    void push_level(std::size_t i, float x) { decimators[i].push(x, meters->level(i)); }
    void write_scope(std::size_t i, float x) { meters->scope(i).write(x); }
};

DeviceBase new_device_base(std::size_t levels, std::size_t scopes);

// A device holding a DeviceBase; its meters operation hands out the base's block.
class MeteredDevice : public Device {
public:
    MeteredDevice(std::size_t levels, std::size_t scopes) : base_(new_device_base(levels, scopes)) {}
    std::shared_ptr<DeviceMeters> meters() const override { return base_.meters; }

protected:
    DeviceBase base_;
};

}  // namespace korvane
