#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/device/device.h"

namespace korvane {

// A new device in its default state for a key (exact bytes), or null.
std::unique_ptr<Device> create_device(std::string_view key);
// Whether create_device makes a device for the key, answered without making one.
bool creates_device(std::string_view key);

// The three further groups of the factory; only create_device asks them.
std::unique_ptr<Device> create_color_device(std::string_view key);
std::unique_ptr<Device> create_vocal_device(std::string_view key);
std::unique_ptr<Device> create_fx_device(std::string_view key);

using CommunityDeviceFactory = std::function<std::unique_ptr<Device>()>;

// Fills the process-wide community device slot with the registered row's key
// and the constructor of its device. The first call wins; the slot is never
// cleared. Returns whether this call filled it.
bool register_community_device(std::string key, CommunityDeviceFactory factory);

// The registered community key, or empty before registration.
std::string_view community_device_key();

}  // namespace korvane
