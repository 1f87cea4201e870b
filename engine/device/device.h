#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "engine/device/device_message.h"
#include "engine/device/note_event.h"
#include "engine/device/note_event_list.h"
#include "engine/device/options.h"
#include "engine/device/process_context.h"

namespace korvane {

class DeviceMeters;

// Every sound-producing or sound-processing unit. The operations keep this
// order; optional ones have the defaults below.
class Device {
public:
    virtual ~Device() = default;

    virtual void prepare(float sample_rate, std::size_t max_block) = 0;
    virtual void apply_options(const Options& options) = 0;
    virtual void set_text(std::optional<std::string_view> text) { (void)text; }
    virtual void unused_slot() {}
    virtual bool set_param(std::size_t index, double value) {
        (void)index;
        (void)value;
        return false;
    }
    virtual void process(std::span<float> left, std::span<float> right,
                         const ProcessContext& context) {
        (void)left;
        (void)right;
        (void)context;
    }
    virtual void process_events(std::size_t frames, const ProcessContext& context,
                                std::span<const NoteEvent> input, bool flag,
                                NoteEventList& output);
    virtual void reset() = 0;
    // The framework keeps ownership of the message (it goes back to the main
    // thread to be freed); a device that accepts it copies what it needs.
    virtual bool handle_message(DeviceMessage& message) {
        (void)message;
        return false;
    }
    virtual std::uint32_t latency() const { return 0; }
    virtual void set_offline(bool offline) { (void)offline; }
    virtual std::shared_ptr<DeviceMeters> meters() const { return nullptr; }
};

}  // namespace korvane
