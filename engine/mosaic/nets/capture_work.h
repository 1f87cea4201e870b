#pragma once
// The work one step of a capture network asks for, in multiply-adds and what
// costs about as much, and the budget a capture's step may take at the rate
// it runs at. A large matrix costs a multiply-add per weight; small layers
// cost their activations and their loops far more than their weights, so
// each activated value and each layer counts on top (bench/mosaic_nets:
// BM_CaptureWork puts every kind of network at 0.03 to 0.14 ns per unit on an
// 8-core 2.1 GHz machine under load; there BM_LargestAdmittedCapture plays the
// largest capture of each kind admitted at 8 to 384 kHz on 0.07 to 0.41 of a
// core per channel, and reads and warms it up in 0.21 s at most).

#include <cstdint>
#include <vector>

#include "engine/mosaic/nets/wavenet.h"

namespace korvane::mosaic {

// Rates a capture may run at; the device plays no capture outside them.
inline constexpr double lowest_capture_rate = 8000.0;
inline constexpr double highest_capture_rate = 384000.0;

// Units per second of audio one channel's capture may take: at the dearest
// unit about a third of a core, for each of the two channels.
// The standard capture (two arrays of 16 and 8 channels) takes 1.2e9 at
// 48 kHz and fits up to about 100 kHz.
inline constexpr double capture_work_limit = 2.5e9;

std::uint64_t wavenet_step_work(const std::vector<WaveNetArray>& arrays);
std::uint64_t lstm_step_work(std::uint64_t layers, std::uint64_t hidden);
std::uint64_t linear_step_work(std::uint64_t receptive_field);

// Whether a step of this work fits the budget at the capture's own rate. A
// rate above the highest counts as the highest and one that is not positive
// as none: the reader keeps any rate, the device plays none outside these.
bool capture_work_fits(std::uint64_t step_work, double sample_rate);

// The warm-up runs on the thread that builds the rig, and may cost what one
// second of play at the budget costs: about a third of a second of one core.
// A capture that plays within the budget warms up within this unless its
// warm-up is longer than a second of its own audio (an LSTM at a rate above
// the highest, a WaveNet whose receptive field spans more than a second).
inline constexpr double capture_warm_up_work_limit = capture_work_limit;
bool capture_warm_up_fits(std::uint64_t passes, std::uint64_t step_work);

}  // namespace korvane::mosaic
