#pragma once
// A capture turned into a playable network with its running state and a
// copy of that state as the warm-up left it, for resets.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>

#include "engine/mosaic/nets/linear.h"
#include "engine/mosaic/nets/lstm.h"
#include "engine/mosaic/nets/wavenet.h"

namespace korvane::mosaic {

using CaptureNet = std::variant<WaveNet, Lstm, LinearNet>;

// The network and what runs with it, as the warm-up leaves them.
struct WarmedCapture {
    CaptureNet network;
    std::uint64_t sample_counter = 0;
    std::uint64_t warm_up_length = 0;
    float head_scale = 0.0f;
};

struct CaptureModel {
    CaptureNet network;
    std::uint64_t sample_counter = 0;  // WaveNet: samples run since the build, the warm-up included
    std::uint64_t warm_up_length = 0;  // WaveNet: its receptive field
    float head_scale = 0.0f;           // WaveNet: the last weight
    std::unique_ptr<const WarmedCapture> warmed;
    float sample_rate = 0.0f;
};

// One sample through whichever network the model holds.
float capture_step(CaptureModel& model, float x);
// n samples: the same outputs as n calls of capture_step, a WaveNet run
// layer by layer over blocks. x and y may be the same array.
void capture_run_block(CaptureModel& model, const float* x, float* y, std::size_t n);

// Puts the warmed-up running state back; nothing without a warmed copy.
void reset_capture_state(CaptureModel& model);

// Copies the running state (WaveNet delay buffers and sample counter, LSTM
// inputs-and-hidden and cell states, Linear history and position) between
// two models of one capture; weights stay. Buffers whose sizes differ are
// left alone. Allocates nothing.
void copy_capture_state(CaptureModel& to, const CaptureModel& from);

}  // namespace korvane::mosaic
