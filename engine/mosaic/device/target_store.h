#pragma once
// Target sections the A/B switch plays, by name, for the whole process.
// Filled by whatever captured them; the device only looks names up.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/result.h"

namespace korvane::mosaic {

struct TargetAudio {
    std::vector<float> samples;  // mono
    float rms = 0.0f;
};

// A new reference to the section of that exact name, or none. Takes the
// store's lock: main thread only.
std::shared_ptr<const TargetAudio> find_target_audio(std::string_view name);

// Stores (or replaces) a section under its name, its RMS computed here; a
// sample that is not finite refuses the whole section.
Result<void> register_target_audio(std::string name, std::vector<float> samples);

}  // namespace korvane::mosaic
