#pragma once
// The voicing settings of the chord device: the chosen set's producer style,
// changed by the parameters that are not 0 ("the set's").
#include "engine/device/options.h"
#include "engine/verdant/library/chord_sets.h"
#include "engine/verdant/voicing/voicing_style.h"

namespace korvane::verdant {

VoicingSettings read_voicing_options(const Options& options, const ChordSet& set);

}  // namespace korvane::verdant
