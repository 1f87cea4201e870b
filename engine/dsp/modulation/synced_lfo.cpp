/*
 * Works out each block's LFO phase from a fixed origin plus a whole-sample count, so rounding
 * never builds up and the phase does not depend on how the run is split into blocks. free_running
 * anchors at the phase reached whenever the rate changes. synced counts beats from the song
 * position while playing, or from the last beat reached while stopped. synced_lfo_phase picks one
 * of the two and stores the phase where the next block starts.
 */
#include "engine/dsp/modulation/synced_lfo.h"

#include "engine/tempo/tempo_map.h"

namespace korvane::dsp {
namespace {

// A tempo at or below 20 bpm runs as 20, and so does NaN, because the comparison fails for it.
constexpr double kTempoFloor = 20.0;

bool same(double a, double b) { return a == b; }  // false when either is NaN

LfoBlock free_running(SyncedLfoState& state, double rate, double rate_hz, std::size_t frames) {
    const double inc = rate_hz / rate;
    // A NaN increment never matches, so it re-anchors on every block.
    if (!same(inc, state.increment)) {
        state.anchor_phase = state.phase;
        state.increment = inc;
        state.samples_since_anchor = 0;
    }
    LfoBlock block;
    block.origin = state.anchor_phase;
    block.step = inc;
    block.first_step = state.samples_since_anchor;
    block.phase_increment = inc;
    state.samples_since_anchor += frames;
    return block;
}

LfoBlock synced(SyncedLfoState& state, const ProcessContext& context, double rate, double sync_beats,
                std::size_t frames) {
    const double tempo = context.tempo > kTempoFloor ? context.tempo : kTempoFloor;
    const double beats_per_sample = tempo / 60.0 / rate;
    LfoBlock block;
    block.step = beats_per_sample;
    block.per_cycle = 1.0 / sync_beats;
    block.phase_increment = beats_per_sample / sync_beats;
    if (context.playing) {
        state.stopped_beats_per_sample = 0.0;
        // With a tempo map, the origin is the beat found at the block's start time. Without one,
        // the position counts steps at the context tempo from beat 0.
        if (context.tempo_map != nullptr) {
            block.origin = seconds_to_beats(*context.tempo_map, static_cast<double>(context.sample_position) / rate);
        } else {
            block.first_step = context.sample_position;
        }
    } else {
        // Playing sets this to 0, so the first stopped block after playing re-anchors, and so does
        // a tempo change while stopped.
        if (!same(beats_per_sample, state.stopped_beats_per_sample)) {
            state.stopped_anchor_beat = state.beat_position;
            state.stopped_samples = 0;
            state.stopped_beats_per_sample = beats_per_sample;
        }
        block.origin = state.stopped_anchor_beat;
        block.first_step = state.stopped_samples;
        state.stopped_samples += frames;
    }
    state.beat_position = block.origin + static_cast<double>(block.first_step + frames) * beats_per_sample;
    // Because the increment is zeroed, a later free-running block with a nonzero rate re-anchors
    // at the phase reached.
    state.increment = 0.0;
    return block;
}

}  // namespace

LfoBlock synced_lfo_phase(SyncedLfoState& state, const ProcessContext& context, float sample_rate, float rate_hz,
                          float sync_beats, std::size_t frames) {
    const double rate = sample_rate;
    LfoBlock block = sync_beats > 0.0f ? synced(state, context, rate, sync_beats, frames)
                                       : free_running(state, rate, rate_hz, frames);
    block.start_phase = block.phase_at(0);
    // lfo_frac can round up to exactly 1.0; folding that to 0 keeps the start in [0, 1).
    if (block.start_phase >= 1.0) block.start_phase = 0.0;
    block.rate_hz = static_cast<float>(rate * block.phase_increment);
    state.phase = block.phase_at(frames);
    if (state.phase >= 1.0) state.phase = 0.0;
    return block;
}

}  // namespace korvane::dsp
