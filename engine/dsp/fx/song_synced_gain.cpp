/*
 * Turns the host's transport into a beat position for the tempo-synced gain effects, and keeps a
 * free-running position of its own while playback is stopped. The clock is taken at a block's
 * start and stepped frame by frame, and the block's last position goes to end_block.
 */
#include "engine/dsp/fx/song_synced_gain.h"

#include <cmath>

#include "engine/dsp/fx/choice_index.h"
#include "engine/dsp/fx/sync_beats.h"
#include "engine/tempo/tempo_map.h"

namespace korvane::fx {

void SongSyncedGain::reset() {
    free_pos_ = 0.0;
    gain_ = 1.0f;
}

float SongSyncedGain::rate_beats(float rate) {
    const std::size_t index = choice_index(rate, kSyncBeats.size() - 1);
    // A choice that maps to index 0 (not synced) takes the 4-bar length at index 1 instead, so the
    // result is never 0 beats.
    return kSyncBeats[index == 0 ? 1 : index];
}

SongClock SongSyncedGain::clock(const ModuleContext& context) const {
    const ProcessContext& p = context.process;
    // Example: 120 bpm gives 2 beats per second, and at 48 kHz a step of 2 / 48000 beats per
    // frame.
    const double bps = std::fmax(p.tempo, 20.0) / 60.0;
    const double step = bps / context.sample_rate;
    if (!p.playing) return {free_pos_, step, bps, 0, false};
    const double position = static_cast<double>(p.sample_position);
    // With a tempo map, the start comes from the map at the block's start time and then steps on
    // by a running sum at the current tempo.
    if (p.tempo_map) return {seconds_to_beats(*p.tempo_map, position / context.sample_rate), step, bps, 0, false};
    // Without a map the position is frames times step: frame 96000 at 120 bpm and 48 kHz gives 4
    // beats.
    return {position * step, step, bps, p.sample_position, true};
}

void SongSyncedGain::end_block(const ModuleContext& context, double beats) {
    free_pos_ = context.process.playing ? 0.0 : beats;
}

}  // namespace korvane::fx
