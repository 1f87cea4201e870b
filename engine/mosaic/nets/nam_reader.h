#pragma once
// Checks a capture record and turns it into a playable, warmed-up model, or
// into one plain sentence saying why it cannot be played.

#include <cstdint>

#include "engine/json/result.h"
#include "engine/mosaic/capture.h"
#include "engine/mosaic/nets/capture_model.h"
#include "engine/mosaic/nets/capture_work.h"

namespace korvane::mosaic {

// Beyond this a capture is refused as having an unusable size, and so is one
// whose step or warm-up asks for more than the budgets of capture_work.h.
inline constexpr std::uint64_t capture_ring_limit_bytes = std::uint64_t{32} << 20;
// The warm-up (passes x multiply-adds) the program's own networks may take.
inline constexpr std::uint64_t capture_warm_up_limit = 10'000'000'000;
// A capture with a weight that is not a finite number within this is
// damaged: no trained capture comes near it (its weights are of the order of
// 1; a tanh saturates past 5), and a weight near the top of the float range
// overflows the first product it takes part in.
inline constexpr float capture_weight_limit = 1e4f;

// Runs on the thread that builds the rig, never the audio thread. The model
// comes back reset, warmed up on silence, with its warmed copy.
Result<CaptureModel> read_nam_capture(const Capture& capture);

}  // namespace korvane::mosaic
