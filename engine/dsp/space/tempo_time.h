#pragma once
#include <cmath>

namespace korvane::dsp {

// Seconds of a length in beats; a NaN tempo from a direct caller counts as
// the framework's 120 beats per minute.
inline double beats_to_seconds(double beats, double tempo_bpm) {
    return beats * 60.0 / (std::isnan(tempo_bpm) ? 120.0 : tempo_bpm);
}

}  // namespace korvane::dsp
