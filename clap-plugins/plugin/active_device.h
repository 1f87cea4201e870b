#pragma once
#include <cstdint>
#include <memory>

#include "engine/device/device.h"
#include "engine/device/device_message.h"
#include "engine/device/options.h"

namespace korvane::plugin {

// The running device with the values it was configured with; built on the
// main thread, moved to and from the audio thread through rings.
struct ActiveDevice {
    std::unique_ptr<Device> device;
    Options options;
    bool sc_external = false;
};

using ActiveDeviceHandle = std::unique_ptr<ActiveDevice>;
using MessageHandle = std::unique_ptr<DeviceMessage>;

// What the editor queues for the audio thread.
struct PanelEvent {
    std::int32_t kind = 0;  // 0 begin gesture, 1 value, 2 end gesture
    std::uint32_t index = 0;
    double value = 0.0;
};

inline constexpr std::int32_t kPanelBegin = 0;
inline constexpr std::int32_t kPanelValue = 1;
inline constexpr std::int32_t kPanelEnd = 2;

}  // namespace korvane::plugin
