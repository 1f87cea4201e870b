#pragma once
// Where a finished kit passes to the audio thread.
#include "engine/assets/shared_handoff.h"
#include "engine/dsp/rollick/loaded_kit.h"

namespace korvane::rollick {

using KitHandoff = assets::SharedHandoff<LoadedKit>;

}  // namespace korvane::rollick
