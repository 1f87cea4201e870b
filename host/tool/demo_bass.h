#pragma once
// A short stereo bass riff made in code, for listening to a bass effect
// without an input file: saw and sine voices between 41 and 110 Hz, eighth
// notes at 120 bpm with attack, decay and release.
#include "host/wav/wav.h"

namespace korvane::host {

Audio demo_bass(double sample_rate, double seconds = 8.0);

}  // namespace korvane::host
