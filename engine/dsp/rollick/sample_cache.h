#pragma once
// Kit samples decoded once per file, rate and file version: a sample still
// held by any kit is shared by the next load that names it.
#include <cstdint>
#include <filesystem>

#include "engine/dsp/rollick/loaded_kit.h"
#include "engine/json/result.h"

namespace korvane::rollick {

// The file decoded and, when its rate lies more than 0.5 Hz above
// sample_rate, resampled to it; a file at a lower rate keeps its own. Errors:
// "cannot open {path}: {why}" (missing, not a regular file, too large) or the
// decoder's message.
Result<SharedPcm> decode_kit_sample(const std::filesystem::path& path, double sample_rate);

// A rate as request keys hold it: rounded, NaN and negatives 0, saturated.
std::uint64_t rounded_rate(double rate);

// Files decoded by decode_kit_sample since the process started.
std::uint64_t kit_samples_decoded();

}  // namespace korvane::rollick
