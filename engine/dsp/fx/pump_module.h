#pragma once
#include <cstddef>

#include "engine/dsp/fx/song_synced_gain.h"

namespace korvane::fx {

// Ducks the sound once per tempo-synced cycle with one of seven shapes or,
// with trigger on and a sidechain, from the key's level.
// Parameters: rate, shape, depth, smooth, mix, trigger (the sixth may be absent).
class PumpModule final : public SongSyncedGain {
public:
    enum Shape : std::size_t { kSidechain, kHardDuck, kSwell, kReverse, kOffbeat, kChop, kTremolo };

    // The gain shape over the cycle phase (0 at the cycle start; 1 = no ducking).
    static float shape_gain(std::size_t shape, float phase);

    // The key's envelope too: a reset instance follows the key as a new one does.
    void reset() override;
    void process(std::span<const float> params, std::span<float> left, std::span<float> right,
                 const ModuleContext& context) override;
    // Word 0 the gain, word 1 whether the last block followed the key.
    void read_meters(MeterWords& out) const override;

private:
    struct Block;
    template <std::size_t S>
    void run_shape(Block b, std::span<float> left, std::span<float> right, SongClock& song);
    void run_keyed(Block b, std::span<float> left, std::span<float> right, SongClock& song,
                   const ProcessContext& context);

    float key_env_ = 0.0f;
    bool keyed_ = false;
};

}  // namespace korvane::fx
