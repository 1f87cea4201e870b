#pragma once
// One pad's chain after its voices are summed: EQ, compressor, transient
// shaper and 2x drive. Configured on the main thread, run on the audio thread.
#include <array>
#include <span>

#include "engine/device/process_context.h"
#include "engine/dsp/dynamics/compressor.h"
#include "engine/dsp/fx/applied_values.h"
#include "engine/dsp/rollick/pad_params.h"
#include "engine/dsp/utility/transient_device.h"
#include "engine/filters/biquad.h"
#include "engine/filters/oversampler.h"

namespace korvane::rollick {

class PadStrip {
public:
    PadStrip();  // compressor and transient shaper at 48000 Hz with their defaults

    // Main thread. Compressor and transient shaper at the rate; EQ idle, drive not set up.
    void prepare(float sample_rate);
    // Clears the compressor and transient shaper state.
    void reset();
    // Main thread (may allocate). Hands the compressor and transient values to
    // the embedded devices when they changed since last applied.
    void configure(const PadParams& pad);

    // Audio thread. Runs the chain in place on the pad's summed voices (EQ,
    // compressor, transient shaper, drive; raw turns off all but a running
    // EQ's glide); returns the compressor's gain reduction in dB (0 or more).
    float process(const PadParams& pad, bool raw, std::span<float> left, std::span<float> right,
                  const ProcessContext& context);

    bool eq_running() const { return eq_running_; }

private:
    void apply_compressor();
    void apply_transient();
    // Glides the ten EQ values and runs the sections while the EQ is on or still sounding.
    void run_eq(const PadParams& pad, bool on, std::span<float> left, std::span<float> right);
    void design_eq();
    void run_drive(const PadParams& pad, std::span<float> left, std::span<float> right);

    dsp::CompressorDevice compressor_;
    dsp::TransientDevice transient_;
    std::array<std::array<dsp::BiquadSection, 4>, 2> eq_sections_{};
    std::array<float, kPadEqValues> eq_values_{};
    bool eq_running_ = false;
    fx::AppliedValues<2> last_transient_;
    fx::AppliedValues<kPadCompValues> last_comp_;
    std::array<dsp::Oversampler, 2> drive_oversamplers_{};
    bool drive_set_up_ = false;
    std::array<float, 2> dc_previous_in_{};
    std::array<float, 2> dc_previous_out_{};
    float sample_rate_ = 48000.0f;
};

}  // namespace korvane::rollick
