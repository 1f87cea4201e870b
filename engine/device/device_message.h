#pragma once
#include <memory>
#include <utility>

namespace korvane {

// A typed message for a device, built on the main thread. The audio thread
// passes it to handle_message and sends it back to be freed.
struct DeviceMessage {
    virtual ~DeviceMessage() = default;
};

template <class T>
struct DeviceMessageOf final : DeviceMessage {
    explicit DeviceMessageOf(T v) : value(std::move(v)) {}
    T value;
};

template <class T>
std::unique_ptr<DeviceMessage> make_device_message(T value) {
    return std::make_unique<DeviceMessageOf<T>>(std::move(value));
}

// The payload when the message carries a T, else null.
template <class T>
T* message_payload(DeviceMessage& message) {
    auto* typed = dynamic_cast<DeviceMessageOf<T>*>(&message);
    return typed ? &typed->value : nullptr;
}

}  // namespace korvane
