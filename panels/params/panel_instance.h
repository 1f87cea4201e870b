#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "engine/device/device_meters.h"

namespace korvane::panels {

inline constexpr std::int32_t kPanelBegin = 0;
inline constexpr std::int32_t kPanelValue = 1;
inline constexpr std::int32_t kPanelEnd = 2;

// One entry of the editor-to-audio ring: a gesture edge or a value.
struct PanelEvent {
    std::int32_t kind = kPanelValue;
    std::uint32_t index = 0;  // position in the row's parameter list
    double value = 0.0;  // kind kPanelValue only
};

// What a panel reaches of its plug-in instance: the parameter list, the
// present values, the producer end of the panel ring and the meters.
class PanelInstance {
public:
    virtual ~PanelInstance() = default;

    // Key of the device row the instance runs (for defaults and help texts).
    virtual std::string_view device_key() const = 0;
    virtual std::optional<std::size_t> position_of_name(std::string_view name) const = 0;
    // Non-finite gives the default, then clamp, rounding and the device's snapping.
    virtual double checked_value(std::size_t position, double value) const = 0;
    virtual double value(std::size_t position) const = 0;
    virtual void store(std::size_t position, double value) = 0;
    // False when the ring is full and the event is lost.
    virtual bool push_event(const PanelEvent& event) = 0;
    virtual std::shared_ptr<DeviceMeters> meters() const = 0;
};

}  // namespace korvane::panels
