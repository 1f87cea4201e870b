#pragma once
// User wavetables from the text state to playable tables, owned by the device
// that built them (never cached).
#include <vector>

#include "engine/dsp/lumo/mip_table.h"
#include "engine/dsp/lumo/table_ref.h"
#include "engine/dsp/lumo/text_state.h"

namespace korvane::lumo {

inline constexpr std::uint64_t kMaxUserFrames = 32;
inline constexpr std::uint64_t kMaxUserHarmonics = 1023;

// clamp(frames, 1, 32) spectra of 1024 bins; record (f, k) at byte 4 (f H + k)
// sets bin k + 1. Bad base64 counts as no data; missing records leave zeros.
std::vector<Spectrum> decode_user_table(const UserTable& table);

// Main thread only: tens of milliseconds for a full table.
TableRef build_user_wavetable(const UserTable& table);

}  // namespace korvane::lumo
