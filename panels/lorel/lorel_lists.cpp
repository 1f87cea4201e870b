/*
 * Gives the scale selector the first kTuneScaleCount − 1 tune scales.
 */
#include "panels/lorel/lorel_lists.h"

namespace korvane::lorel {

std::span<const ScaleRow> lorel_scales() { return theory::tune_scales().first(theory::kTuneScaleCount - 1); }

}  // namespace korvane::lorel
