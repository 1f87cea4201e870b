#pragma once
// What the gater and the pump share: the song position they follow and the
// smoothed gain they apply.
#include <cstddef>

#include "engine/dsp/fx/fx_module.h"

namespace korvane::fx {

struct SongClock {
    double beats;  // position of the block's first frame
    double beats_per_frame;
    double beats_per_second;
};

class SongSyncedGain : public FxModule {
public:
    void reset() override;

    // Length in beats of a rate choice: 1 = 4 bars down to 15 = 1/32; 0 reads as 1.
    static float rate_beats(float rate);

protected:
    // While playing, the host's position (through its tempo map when there is
    // one); while stopped, the free clock. A tempo below 20 bpm, or NaN, counts as 20.
    SongClock clock(const ModuleContext& context) const;
    // The free clock after a block that ended at `beats`: it restarts from 0 whenever playback runs.
    void end_block(const ModuleContext& context, double beats);
    // Moves the gain toward target by `share` of the distance.
    float step_gain(float target, float share) {
        gain_ += (target - gain_) * share;
        return gain_;
    }

    double free_pos_ = 0.0;  // beats
    float gain_ = 0.0f;
};

}  // namespace korvane::fx
