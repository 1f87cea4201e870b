#pragma once
// The LFO clock of the phaser, flanger and tremolo: free-running at a rate in
// Hz, or locked to the song with a cycle length in beats.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "engine/device/process_context.h"

namespace korvane::dsp {

// x - trunc(x), plus 1 when that is negative; 0 for a value that is not finite.
inline double lfo_frac(double x) {
    // From 2^52 up every double is whole; NaN fails the test too.
    if (!(std::fabs(x) < 0x1p52)) return 0.0;
    const double f = x - static_cast<double>(static_cast<std::int64_t>(x));
    return f < 0.0 ? f + 1.0 : f;
}

// Kept by each device that runs the clock; all zero at creation and reset.
struct SyncedLfoState {
    double phase = 0.0;          // cycles, at the end of the last block
    double beat_position = 0.0;  // the beat reached, run on while synced and stopped
    // Free mode: the phase at the last rate change and the samples since.
    double anchor_phase = 0.0;
    std::uint64_t samples_since_anchor = 0;
    double increment = 0.0;  // cycles per sample in force; 0 while synced
    // Synced and stopped: the beat where the clock last took over and the
    // samples since, at the beats per sample in force (0 while playing).
    double stopped_anchor_beat = 0.0;
    std::uint64_t stopped_samples = 0;
    double stopped_beats_per_sample = 0.0;
};

// One block's modulation phase. Sample i's phase is counted from a fixed
// origin of the run rather than from the block's start, so it is the same
// whatever the block split.
struct LfoBlock {
    double start_phase = 0.0;      // phase at the block's first sample, in [0, 1)
    double phase_increment = 0.0;  // cycles per sample
    float rate_hz = 0.0f;          // sample rate times the increment

    double origin = 0.0;
    double step = 0.0;
    double per_cycle = 1.0;  // 1 / cycle length, in the origin's and step's unit
    std::uint64_t first_step = 0;

    // In [0, 1].
    double phase_at(std::size_t i) const {
        return lfo_frac((origin + static_cast<double>(first_step + i) * step) * per_cycle);
    }
};

// Once per process call, before the sample loop, also for an empty block.
// sync_beats above 0 locks the cycle to that many beats of the song.
LfoBlock synced_lfo_phase(SyncedLfoState& state, const ProcessContext& context, float sample_rate, float rate_hz,
                          float sync_beats, std::size_t frames);

}  // namespace korvane::dsp
