#pragma once
// Habits every effect device keeps, checked per key by the families' tests:
// the audio thread neither allocates nor locks, a reset device plays like a
// fresh one, and NaN options read as absent. Each check gives what went
// wrong, or an empty text.
#include <string>
#include <string_view>

#include "engine/device/options.h"
#include "engine/testing/device_rig.h"

namespace korvane::testing {

// Every parameter of the rig's row moved 37 % of the way from its default to its maximum.
Options options_toward_maximum(const DeviceRig& rig);

// The framework's audio-thread calls twice over (moved values, then the
// defaults): blocks of 0 to 1024 frames without a key, with one and with a
// short one, set_param, note events, reset, a message and latency.
std::string audio_thread_allocates_or_locks(std::string_view key);

// After a loud keyed run with moved values and a reset, a probe must play
// exactly as on a fresh device with the same values (the transport stopped).
std::string reset_differs_from_fresh(std::string_view key, float sample_rate = 44100.0f);

// NaN for every option must play exactly as no options, finite, with a finite meter value 0.
std::string nan_options_differ_from_absent(std::string_view key);

}  // namespace korvane::testing
