#pragma once
#include <cstdint>
#include <memory>

#include "engine/device/device.h"
#include "engine/device/device_message.h"
#include "engine/device/options.h"
#include "panels/params/panel_instance.h"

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
using panels::PanelEvent;
using panels::kPanelBegin;
using panels::kPanelValue;
using panels::kPanelEnd;

}  // namespace korvane::plugin
