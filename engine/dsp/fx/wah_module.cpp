/*
 * Runs an envelope-following wah on a fixed grid of kGrid frames counted across calls. process
 * feeds each stereo frame to the Lumo filter one at a time and tracks the largest absolute sample.
 * Whenever the grid counter reaches zero, start_grid_block moves the envelope toward that peak,
 * maps it to a cutoff and starts a new filter ramp of kGrid frames. prepare and reset zero the
 * counter, so the first frame processed always opens a grid block.
 */
#include "engine/dsp/fx/wah_module.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/dsp/fx/settle_tiny.h"

namespace korvane::fx {

void WahModule::prepare(float sample_rate, std::size_t) {
    sample_rate_ = sample_rate;
    lumo::prepare_lumo_filter(filter_, sample_rate);
    grid_left_ = 0;
}

void WahModule::reset() {
    filter_.reset();
    env_ = peak_ = 0.0f;
    grid_left_ = 0;
}

void WahModule::read_meters(MeterWords& out) const {
    out[0] = cutoff_hz_;
    out[1] = env_;
}

void WahModule::start_grid_block(std::span<const float> params) {
    const float low_hz = params[0], range = params[1], sensitivity = params[2], res = params[3];
    const bool down = params[4] > 0.5f, low_pass = params[5] > 0.5f;
    const float speed_ms = params[6], mix = params[7];
    const float block_ms = static_cast<float>(kGrid) * 1000.0f / sample_rate_;
    // A one-pole smoother run once per grid block: it uses a fixed 3 ms time when the peak is
    // above the envelope, otherwise speed_ms floored at 5 ms. For a 64-frame grid at 48 kHz,
    // block_ms is about 1.333, and a rise gives coef = exp(-1.333/3) ≈ 0.641, so the envelope
    // covers about 36% of the gap.
    const float coef = std::exp(-block_ms / (peak_ > env_ ? 3.0f : std::max(speed_ms, 5.0f)));
    env_ += (peak_ - env_) * (1.0f - coef);
    settle_tiny(env_);
    filter_.settle();
    // Sensitivity scales the envelope by 0.5 to 14.5, capped at 1, then square-rooted. For
    // example, sensitivity 0.5 and env 0.04 give 7.5 × 0.04 = 0.3 and a level of about 0.548.
    const float level = std::sqrt(std::min((sensitivity * 14.0f + 0.5f) * env_, 1.0f));
    // range is in octaves above low_hz; a downward direction makes the cutoff fall from low_hz ×
    // 2^range as the level rises.
    cutoff_hz_ = low_hz * std::exp2(range * (down ? 1.0f - level : level));
    const auto type = low_pass ? lumo::FilterType::lp12 : lumo::FilterType::bp;
    // The ramp is set for exactly kGrid frames, and process steps the filter once per frame until
    // the counter runs out.
    filter_.set({static_cast<std::uint64_t>(type), cutoff_hz_, res, 0.0f, 0.0f, mix}, kGrid);
    // Cleared so the next block's peak comes only from its own frames.
    peak_ = 0.0f;
    grid_left_ = kGrid;
}

void WahModule::process(std::span<const float> params, std::span<float> left, std::span<float> right,
                        const ModuleContext&) {
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (grid_left_ == 0) start_grid_block(params);
        // NaN samples are skipped.
        peak_ = std::fabs(left[i]) > peak_ ? std::fabs(left[i]) : peak_;
        peak_ = std::fabs(right[i]) > peak_ ? std::fabs(right[i]) : peak_;
        filter_.step(left[i], right[i]);
        --grid_left_;
    }
}

}  // namespace korvane::fx
