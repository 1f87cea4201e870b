#pragma once
// The checks every device must pass, each returning what went wrong (empty
// when it passed) so that a planted faulty device can prove a check bites.
// Every check runs in the framework's mode (flush-to-zero on) but the soak,
// which runs without it to see denormals kept in silence; each requires no
// allocation, free or lock in any audio-thread call it makes.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalogue/builtin_row.h"
#include "engine/device/device.h"

namespace korvane::testing {

struct DeviceLimits {
    // No output sample may peak above this, whatever the parameters.
    double ceiling_dbfs = 24.0;
    // Makes sound from silence with no notes (a click track, a hiss).
    bool sounds_from_silence = false;
    // What counts as silent after a reset, with silence in and at the end of the soak.
    double tail_floor = 0x1.0p-126;
    // A note effect: the framework calls process_events, never process.
    bool note_effect = false;
    // apply_options runs on the main thread only; the framework hands the
    // device its settings as messages.
    bool options_as_messages = false;
    // Plays nothing until its text loads what it plays (a kit, a recording,
    // an instrument); the table gives it none, its own tests do.
    bool silent_unloaded = false;
};

struct DeviceUnderTest {
    std::string name;
    std::function<std::unique_ptr<Device>()> make;
    const catalogue::BuiltinRow* row = nullptr;  // parameters and the instrument flag
    DeviceLimits limits;
    double soak_seconds = 60.0;
    // What the "fresh" and "order" checks activate their instances with: a
    // text, and offline rendering, under which activation waits for what the
    // text loads.
    std::optional<std::string> text{};
    bool offline = false;
};

// The device create_device builds for a catalogue key (make gives null when
// it builds none).
DeviceUnderTest device_for_key(std::string_view key, DeviceLimits limits = {});

using CheckFailures = std::vector<std::string>;

struct DeviceCheck {
    std::string_view name;
    CheckFailures (*run)(const DeviceUnderTest& device);
};

// "rates", "blocks", "parameters", "reset", "texts", "silence", "impulse",
// "messages", "soak", "fresh" (reset against a fresh instance), "order"
// (lists out of time order and past the block), in that order.
std::span<const DeviceCheck> device_checks();
// One check by name; an unknown name is itself a failure.
CheckFailures run_device_check(const DeviceUnderTest& device, std::string_view check);

// The block sizes of the "blocks" check: every size from 1 to 64, then the
// sizes around each power of two and a few odd ones up to 1024.
std::span<const std::size_t> table_block_sizes();

}  // namespace korvane::testing
