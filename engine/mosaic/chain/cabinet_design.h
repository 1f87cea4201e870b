#pragma once
// The cabinet's impulse response: the minimum-phase response of a rig's
// magnitude curve, and how many taps a rate and an instrument get.

#include <cstddef>
#include <span>
#include <vector>

#include "engine/mosaic/rig_instrument.h"

namespace korvane::mosaic {

// max(64, round(rate x c)) with c = 1024/48000 for guitar and 2048/48000 for
// bass: 1024 and 2048 taps at 48000 Hz.
std::size_t cabinet_tap_count(float sample_rate, RigInstrument instrument);

// tap_count taps at sample_rate from curve (gains in dB at 25 x 2^(i/6) Hz,
// held beyond both ends), by a real cepstrum folded to minimum phase, the last
// quarter faded out. A flat curve at g dB gives a single tap of 10^(g/20).
// Plans and frees its transforms; never on an audio thread.
std::vector<float> cab_fft_setup(std::span<const float> curve, float sample_rate, std::size_t tap_count);

}  // namespace korvane::mosaic
