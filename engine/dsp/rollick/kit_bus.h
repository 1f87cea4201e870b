#pragma once
// The whole kit after its pads: bus EQ, parallel compression, glue, room
// return, 4x bus drive and the output level.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/device/options.h"
#include "engine/device/process_context.h"
#include "engine/dsp/dynamics/buscomp.h"
#include "engine/dsp/dynamics/compressor.h"
#include "engine/dsp/space/reverb_device.h"
#include "engine/filters/biquad.h"
#include "engine/filters/oversampler.h"

namespace korvane::rollick {

inline constexpr std::size_t kKitParamCount = 16;
inline constexpr std::size_t kRollickChunk = 8192;

// The kit-wide values in catalogue order.
enum KitParam : std::size_t {
    kKitLevelDb,
    kKitGlue,
    kKitRoom,
    kKitRoomSize,
    kKitRoomDecayS,
    kKitHumanizeMs,
    kKitHumanizeVel,
    kKitLayerXfade,
    kKitPolyphony,
    kKitRrMode,
    kKitBusLowDb,
    kKitBusMidDb,
    kKitBusPresenceDb,
    kKitBusAirDb,
    kKitParallel,
    kKitBusDrive,
};
using KitValues = std::array<float, kKitParamCount>;

struct KitBusResult {
    float gain_reduction_db = 0.0f;  // glue, positive, net of its make-up
    float peak_left = 0.0f;          // after the output gain
    float peak_right = 0.0f;
};

class KitBus {
public:
    KitBus();  // the parallel compressor's fixed set applied once

    // Main thread. Embedded devices at the rate; drive not set up.
    void prepare(float sample_rate);
    // Any thread: after the first call, the same option names are rewritten
    // in place, so the audio thread may call it without allocating.
    void configure(const KitValues& kit);
    // Clears the compressors, the reverb, the room tail and the drive set-up;
    // the output gain in use becomes output_gain.
    void reset(float output_gain);
    void set_output_gain(float gain) { output_gain_ = gain; }
    float output_gain() const { return output_gain_; }

    // Filled by the pad strips, kRollickChunk frames each; cleared by the caller per chunk.
    std::span<float> room_left() { return room_left_; }
    std::span<float> room_right() { return room_right_; }

    // Audio thread, one chunk of at most kRollickChunk frames, in place.
    KitBusResult run(std::span<float> left, std::span<float> right, const KitValues& kit, bool raw,
                     const ProcessContext& context);

    std::uint32_t room_tail_frames() const { return room_tail_; }

private:
    void run_eq(std::span<float> left, std::span<float> right, const KitValues& kit, bool raw);
    void run_parallel(std::span<float> left, std::span<float> right, float amount, const ProcessContext& context);
    // The glue's gain reduction in dB, 0 or below, net of its make-up.
    float run_glue(std::span<float> left, std::span<float> right, float glue, const ProcessContext& context);
    void run_room(std::span<float> left, std::span<float> right, float amount, const ProcessContext& context);
    void run_drive(std::span<float> left, std::span<float> right, float drive);

    dsp::BusCompressorDevice glue_;
    dsp::ReverbDevice room_;
    dsp::CompressorDevice parallel_;
    Options parallel_options_;
    Options glue_options_;
    Options room_options_;
    std::vector<float> room_left_, room_right_, copy_left_, copy_right_;
    std::array<float, 4> eq_gains_db_{};
    std::array<std::array<dsp::BiquadSection, 4>, 2> eq_sections_{};
    std::array<dsp::Oversampler, 2> drive_oversamplers_{};
    bool drive_set_up_ = false;
    bool eq_design_due_ = false;
    float output_gain_ = 1.0f;
    std::uint32_t room_tail_ = 0;
    float sample_rate_ = 48000.0f;
};

}  // namespace korvane::rollick
