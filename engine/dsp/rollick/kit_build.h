#pragma once
// Applies a state's sample assignments to a kit description.
#include <string>
#include <string_view>
#include <vector>

#include "engine/dsp/rollick/kit_manifest.h"

namespace korvane::rollick {

// A copy of kit with every assignment applied in order, then normalised.
KitManifest build_kit(const KitManifest& kit, const std::vector<Assign>& assigns);

// The file's last component ("/" and "\" both separate) without its last
// extension; "Sample" when there is no last component or it is "..".
std::string sample_stem(std::string_view file);

}  // namespace korvane::rollick
