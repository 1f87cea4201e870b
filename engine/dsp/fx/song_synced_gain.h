#pragma once
// What the gater and the pump share: the song position they follow and the
// smoothed gain they apply.
#include <cstddef>
#include <cstdint>

#include "engine/dsp/fx/fx_module.h"

namespace korvane::fx {

// The song position frame by frame through a block.
class SongClock {
public:
    // Position `beats` at host frame `frame`; counted from the frame when
    // `by_frame`, else stepped on by a running sum.
    SongClock(double beats, double beats_per_frame, double beats_per_second, std::uint64_t frame, bool by_frame)
        : beats_(beats), step_(beats_per_frame), bps_(beats_per_second), frame_(frame), by_frame_(by_frame) {}

    double beats() const { return beats_; }
    double beats_per_second() const { return bps_; }
    void advance() {
        // The host's frame times the step is what a running sum would reach,
        // whichever frame a block starts at.
        beats_ = by_frame_ ? static_cast<double>(++frame_) * step_ : beats_ + step_;
    }

private:
    double beats_, step_, bps_;
    std::uint64_t frame_;
    bool by_frame_;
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

    double free_pos_ = 0.0;  // beats
    float gain_ = 0.0f;
};

}  // namespace korvane::fx
