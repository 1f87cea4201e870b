#pragma once
#include "engine/dsp/fx/song_synced_gain.h"

namespace korvane::fx {

// Opens and closes the sound on the steps of a 16-step pattern that follows
// the song position; each open step is open for its first 80 %.
// Parameters: rate, pattern, depth, smooth, mix.
class GateModule final : public SongSyncedGain {
public:
    static constexpr std::size_t kPatterns = 8;
    // Whether step s (0 to 15) of a pattern is open.
    static bool step_open(std::size_t pattern, std::size_t step);

    void process(std::span<const float> params, std::span<float> left, std::span<float> right,
                 const ModuleContext& context) override;
    // Word 0 the gain.
    void read_meters(MeterWords& out) const override;
};

}  // namespace korvane::fx
