/*
 * Turns a device's meter rings and values into what the Lorel panel draws each frame. Per-panel
 * state keeps the smoothed voice and shaped levels, a scratch buffer and a hold on the sung note;
 * a key that does not match resets it first. Levels become dB fractions, rise at once and fall
 * with a rate set by the frame time, while echoes are read unsmoothed from older ring frames.
 */
#include "panels/lorel/lorel_meter_view.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/device/device_meters.h"

namespace korvane::lorel {
namespace {

// The number of values in one meter frame; band i is value i of a frame.
constexpr std::size_t kFrameValues = 32;
constexpr std::size_t kShapedFrames = 21;  // the newest and the echoes' 20 ticks behind it
constexpr float kSungHoldSeconds = 0.5f;

// Rises at once and falls by the fraction k: old 1, target 0 and k 0.2 give 0.8.
void smooth(float& old, float target, float k) {
    if (target > old)
        old = target;
    else
        old = old + (target - old) * k;
}

std::size_t band_count(const DeviceMeters* meters, double bands_param) {
    if (meters) {
        const float v = meters->value(0);
        // A meter band count of at least 8 wins over the parameter, capped at kMaxBands.
        if (v >= 8.0f) return static_cast<std::size_t>(std::min(v, static_cast<float>(kMaxBands)));
    }
    double r = std::round(bands_param);
    // NaN and negatives become 0, which the clamp then lifts to 8.
    if (!(r > 0.0)) r = 0.0;
    return static_cast<std::size_t>(std::clamp(r, 8.0, static_cast<double>(kMaxBands)));
}

std::uint32_t saturating_u32(float v) {
    // NaN and negatives give 0; values above the range saturate.
    if (!(v > 0.0f)) return 0;
    if (v >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

void reset(LorelPanelState& state) {
    state.key = kPanelKey;
    // Swapping with an empty vector also gives the scratch buffer's capacity back.
    std::vector<float>().swap(state.scratch);
    state.voice_levels.fill(0.0f);
    state.shaped_levels.fill(0.0f);
    state.held_sung_note = 0.0f;
    state.sung_hold = 0.0f;
}

}  // namespace

float level_map(float v) {
    // −60 dB maps to 0 and 0 dB to 1: 0.1 is −20 dB, which gives 0.667.
    const float db = 20.0f * std::log10(std::max(v, 1e-6f));
    return std::clamp((db + 60.0f) / 60.0f, 0.0f, 1.0f);
}

void copy_meter_ring_frames(const MeterRing& ring, std::size_t frames, std::vector<float>& out) {
    const std::uint64_t written = ring.position();
    const std::size_t want = kFrameValues * frames;
    // Adds the part of a frame written past the last frame boundary, copies the newest values into
    // the tail and zero-fills anything the ring cannot supply, then cuts that partial frame off.
    // Example: 70 written and 1 frame give a total of 38; values 32..69 are copied and values
    // 32..63, the last complete frame, are kept.
    const std::size_t total = want + static_cast<std::size_t>(written % kFrameValues);
    out.assign(total, 0.0f);
    const std::size_t k = std::min<std::uint64_t>(std::min<std::uint64_t>(total, ring.length()),
                                                  written);
    for (std::size_t i = 0; i < k; ++i) out[total - k + i] = ring.at(written - k + i);
    out.resize(want);
}

LorelMeterView update_lorel_meter_view(LorelPanelState& state, const DeviceMeters* meters,
                                       double bands_param, float dt) {
    if (state.key != kPanelKey) reset(state);
    if (!(dt > 0.0f)) dt = 0.0f;
    // dt is held to 0..0.1 s, and k = 14·dt is capped at 1; at 60 frames a second k is about 0.23.
    dt = std::min(dt, 0.1f);
    const float k = std::min(14.0f * dt, 1.0f);

    LorelMeterView view;
    view.bands = band_count(meters, bands_param);
    const std::size_t bands = view.bands;

    // Ring 0 holds the voice levels and ring 1 the shaped levels; both must be there.
    if (meters && meters->rings().size() >= 2) {
        std::vector<float>& scratch = state.scratch;
        copy_meter_ring_frames(meters->rings()[0], 1, scratch);
        for (std::size_t i = 0; i < bands; ++i)
            smooth(state.voice_levels[i], level_map(scratch[i]), k);

        copy_meter_ring_frames(meters->rings()[1], kShapedFrames, scratch);
        const std::size_t newest = (kShapedFrames - 1) * kFrameValues;
        for (std::size_t i = 0; i < bands; ++i) {
            smooth(state.shaped_levels[i], level_map(scratch[newest + i]), k);
            for (std::size_t m = 1; m <= kEchoCount; ++m)
                view.echoes[m - 1][i] = level_map(scratch[newest - 4 * m * kFrameValues + i]);
        }
    }

    const float sung = meters ? meters->value(1) : 0.0f;
    // A sung note is held for half a second after it drops to 1 or below.
    if (sung > 1.0f) {
        state.held_sung_note = sung;
        state.sung_hold = kSungHoldSeconds;
        view.sung_note = sung;
    } else {
        state.sung_hold = std::max(state.sung_hold - dt, 0.0f);
        view.sung_note = state.sung_hold > 0.0f ? state.held_sung_note : 0.0f;
    }

    if (meters) {
        view.played_note = meters->value(2);
        view.note_mask = saturating_u32(meters->value(3));
        view.gate_open = meters->value(7) > 0.5f;
        // A consonant is shown only while the gate is open.
        view.consonant = view.gate_open && meters->value(4) > 0.4f;
    }
    return view;
}

}  // namespace korvane::lorel
