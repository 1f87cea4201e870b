/*
 * Runs a fixed pool of 64 sample voices. start_voice chooses the velocity layers, advances the
 * round-robin counters and takes the first free slot, stealing one only when none is free. When
 * fewer than kReserve slots were free, it also starts a 5 ms fade on one other voice. render_voice
 * then adds one block of a voice into the output spans, moving its position, envelope and glide.
 * The meter it leaves behind decides which voice is stolen or faded next, and pool.serial marks
 * the order in which voices started.
 */
#include "engine/dsp/sampled/voice.h"

#include <algorithm>
#include <cmath>

#include "engine/assets/read_block_sample.h"

namespace korvane::sampled {

std::size_t VoicePool::active_count() const {
    std::size_t n = 0;
    for (const SampledVoice& v : voices) n += v.active ? 1 : 0;
    return n;
}

// Returns 0 when no voice is active.
std::uint64_t VoicePool::newest_serial() const {
    std::uint64_t newest = 0;
    for (const SampledVoice& v : voices)
        if (v.active) newest = std::max(newest, v.serial);
    return newest;
}

namespace {

// Stealing prefers a releasing voice, then the lowest meter, then the lowest index.
bool steal_before(const SampledVoice& a, const SampledVoice& b) {
    // Voices that are releasing sort first; otherwise the lower meter sorts first. A tie counts as
    // not-before, so callers keep the earlier index.
    if (a.releasing != b.releasing) return a.releasing;
    return a.meter < b.meter;
}

// Called only when no slot is free. Scanning upward with a strict comparison makes the lowest
// index win among equals.
std::size_t steal_candidate(const VoicePool& pool) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < VoicePool::kVoices; ++i)
        if (steal_before(pool.voices[i], pool.voices[best])) best = i;
    return best;
}

// A layer with zero or one sample always plays sample 0 and leaves its counter alone. Layers whose
// serials share the low 12 bits share one counter.
std::uint16_t next_round_robin(VoicePool& pool, const LoadedVelocityLayer& layer) {
    const auto count = static_cast<std::uint32_t>(layer.samples.size());
    if (count <= 1) return 0;
    std::uint16_t& counter = pool.counters[layer.serial & (VoicePool::kCounters - 1)];
    // Taking the modulo copes with a counter left high by a layer that has more samples. Example:
    // with 3 samples and a counter of 2, this plays 2 and stores 0.
    const auto played = static_cast<std::uint16_t>(counter % count);
    counter = static_cast<std::uint16_t>(played + 1u == count ? 0u : played + 1u);
    return played;
}

// Returns null for an out-of-range layer or round robin, and render_voice then ends the voice.
const LoadedSample* sample_of(const LoadedZone& zone, std::uint16_t layer, std::uint16_t rr) {
    if (layer >= zone.layers.size()) return nullptr;
    const auto& samples = zone.layers[layer].samples;
    return rr < samples.size() ? &samples[rr] : nullptr;
}

}  // namespace

// zone.layers must not be empty, since front() is read. The velocity is clamped to 1..127 and
// rounded, and the first layer whose range holds it is chosen. Within 5.5 velocity units of that
// layer's upper edge the voice blends toward the next layer, and near its lower edge toward the
// previous one, over 12 units. The gains are sqrt(1-x) and sqrt(x), so their squares sum to 1.
// Example with layers 1..63 and 64..127 at velocity 64: l = 1, lo_edge = 69.5, x = 5.5/12, giving
// gains 0.736 and 0.677.
LayerChoice choose_layers(const LoadedZone& zone, float velocity) {
    const float v = std::clamp(velocity, 1.0f, 127.0f);
    const auto vi = static_cast<int>(std::floor(v + 0.5f));
    const auto& layers = zone.layers;
    std::size_t l = layers.size();
    for (std::size_t i = 0; i < layers.size(); ++i)
        if (layers[i].vel_lo <= vi && vi <= layers[i].vel_hi) {
            l = i;
            break;
        }
    // An unmatched velocity below the first layer's vel_lo gets layer 0. Any other unmatched
    // velocity, above the ranges or in a gap between them, gets the last layer.
    if (l == layers.size()) l = vi < layers.front().vel_lo ? 0 : layers.size() - 1;
    LayerChoice choice;
    choice.layer_a = choice.layer_b = static_cast<std::uint16_t>(l);
    float x = 0.0f;
    std::size_t neighbour = l;
    const float hi_edge = static_cast<float>(layers[l].vel_hi) - 5.5f;
    const float lo_edge = static_cast<float>(layers[l].vel_lo) + 5.5f;
    // The upper edge is tested first, so at most one neighbour is blended.
    if (l + 1 < layers.size() && v > hi_edge) {
        x = std::min((v - hi_edge) / 12.0f, 1.0f);
        neighbour = l + 1;
    } else if (l > 0 && v < lo_edge) {
        x = std::min((lo_edge - v) / 12.0f, 1.0f);
        neighbour = l - 1;
    }
    if (x > 0.0f) {
        choice.layers = 2;
        choice.layer_b = static_cast<std::uint16_t>(neighbour);
        choice.gain_a = std::sqrt(1.0f - x);
        choice.gain_b = std::sqrt(x);
    }
    return choice;
}

// Returns started = false for an out-of-range articulation or zone, or for a zone with no layers.
VoiceStart start_voice(VoicePool& pool, const LoadedInstrument& instrument, const VoiceRequest& r) {
    if (r.articulation >= instrument.articulations.size()) return {};
    const LoadedArticulation& art = instrument.articulations[r.articulation];
    if (r.zone >= art.zones.size()) return {};
    const LoadedZone& zone = art.zones[r.zone];
    if (zone.layers.empty()) return {};

    const LayerChoice choice = choose_layers(zone, r.velocity);
    const std::uint16_t rr_a = next_round_robin(pool, zone.layers[choice.layer_a]);
    // With one layer, rr_b copies rr_a so the same counter is not advanced twice.
    const std::uint16_t rr_b = choice.layers == 2 ? next_round_robin(pool, zone.layers[choice.layer_b]) : rr_a;
    const LoadedSample& first = zone.layers[choice.layer_a].samples[rr_a];
    // Pitch comes from the first layer's sample only. Example: note 67 at root 60 with 50 cents is
    // 7.5 semitones, so the increment is 2^(7.5/12) times ratio.
    const double semitones = static_cast<double>(r.cents) / 100.0 + (static_cast<double>(r.note) - zone.root);
    const double increment = std::exp2(semitones / 12.0) * first.ratio;

    std::size_t slot = VoicePool::kVoices;
    std::size_t inactive = 0;
    // The first free slot is used, and free slots are counted for the reserve check below.
    for (std::size_t i = 0; i < VoicePool::kVoices; ++i) {
        if (pool.voices[i].active) continue;
        ++inactive;
        if (slot == VoicePool::kVoices) slot = i;
    }
    if (slot == VoicePool::kVoices) slot = steal_candidate(pool);
    // Incremented on every start, including steals, so the newest voice holds the highest serial.
    ++pool.serial;

    const float rate = pool.rate;
    // The count includes the slot just chosen. When it is under 4, one other active voice that is
    // not already fading gets a 5 ms fade. That voice is the first in steal order, and the fade
    // runs at 1/240 per frame at 48 kHz.
    if (inactive < VoicePool::kReserve) {
        std::size_t fade = VoicePool::kVoices;
        for (std::size_t i = 0; i < VoicePool::kVoices; ++i) {
            const SampledVoice& v = pool.voices[i];
            if (i == slot || !v.active || v.fade_rate != 0.0f) continue;
            if (fade == VoicePool::kVoices || steal_before(v, pool.voices[fade])) fade = i;
        }
        if (fade != VoicePool::kVoices) pool.voices[fade].fade_within(1.0f / (0.005f * rate));
    }

    SampledVoice& v = pool.voices[slot];
    // Resets every field, so nothing carries over from a stolen voice.
    v = SampledVoice{};
    v.gain_a = choice.gain_a;
    v.gain_b = choice.gain_b;
    // Milliseconds become frames, with a negative offset treated as 0. The start is capped at half
    // the sample's start-to-end length: 2000 ms is 96000 frames, so a 48000-frame sample starts at
    // 24000.
    const double offset = static_cast<double>(std::max(r.offset_ms, 0.0f)) * 0.001 * rate;
    v.position = first.start + std::min(offset, (first.end - first.start) / 2.0);
    v.increment = v.target_increment = increment;
    v.glide = 1.0;
    v.serial = pool.serial;
    v.layer_a = choice.layer_a;
    v.layer_b = choice.layer_b;
    v.rr_a = rr_a;
    v.rr_b = rr_b;
    v.gain = r.gain;
    // An attack shorter than one frame starts at full level. Example: 2 ms at 48 kHz ramps over 96
    // frames, with a step of 1/96.
    const float attack = std::max(r.attack_ms, 0.0f) * 0.001f * rate;
    if (attack >= 1.0f) {
        v.level = 0.0f;
        v.attack_step = 1.0f / attack;
    } else {
        v.level = 1.0f;
        v.attack_step = 0.0f;
    }
    v.delay = r.delay;
    v.articulation = static_cast<std::uint16_t>(r.articulation);
    v.zone = static_cast<std::uint16_t>(r.zone);
    v.layers = choice.layers;
    v.note = r.note;
    v.key = r.key;
    // kNoString is stored as -1.
    v.string = r.string == kNoString ? std::int8_t{-1} : static_cast<std::int8_t>(r.string);
    v.kind = art.kind;
    v.active = true;
    v.held = true;
    return {true, slot};
}

// Adds min(left, right) frames. The voice ends, with active cleared and meter set to 0, on bad
// indices, a missing first sample, the end of an unlooped sample, a fade reaching 0, or a release
// falling below 1e-4.
void render_voice(VoicePool& pool, std::size_t index, const LoadedInstrument& instrument, float w0, float w1,
                  std::span<float> left, std::span<float> right) {
    SampledVoice& v = pool.voices[index];
    auto end_voice = [&v] {
        v.active = false;
        v.meter = 0.0f;
    };
    if (v.articulation >= instrument.articulations.size() || v.layers < 1 || v.layers > 2) return end_voice();
    const LoadedArticulation& art = instrument.articulations[v.articulation];
    if (v.zone >= art.zones.size()) return end_voice();
    const LoadedZone& zone = art.zones[v.zone];
    const LoadedSample* a = sample_of(zone, v.layer_a, v.rr_a);
    if (a == nullptr) return end_voice();
    const LoadedSample* b = v.layers == 2 ? sample_of(zone, v.layer_b, v.rr_b) : nullptr;

    // One-shot kinds never loop, even when the sample is looped.
    const bool loops = !v.one_shot() && a->looped;
    const double span = a->loop_end - a->loop_start;
    // The loop crossfade lasts a quarter of the loop, at most 512 frames: 250 frames for a
    // 1000-frame loop and 512 for a 4000-frame loop.
    const double cross = std::min(0.25 * span, 512.0);
    const double cross_start = a->loop_end - cross;

    const std::size_t n = std::min(left.size(), right.size());
    std::size_t j = 0;
    // The delay silences the first frames of this block, and any remainder carries into the next
    // block. Example: a delay of 300 in 256-frame blocks leaves the first block silent and waits
    // 44 frames into the second.
    if (v.delay > 0) {
        const auto wait = static_cast<std::uint32_t>(std::min<std::size_t>(v.delay, n));
        v.delay -= wait;
        j = wait;
    }
    // The buffers that sound this block with their weights, in the order they are summed.
    struct Tap {
        const assets::PcmBuffer* buffer;
        float weight;
    };
    // There is one tap per sounding buffer, weighted by output weight, layer gain and sample gain.
    // Missing or zero-weight buffers are skipped, so the per-frame loop reads only what is heard.
    std::array<Tap, 2 * kMaxOutputs> taps{};
    std::size_t tap_count = 0;
    const std::array<const LoadedSample*, 2> sounding{a, b};
    const std::array<float, 2> layer_gain{v.gain_a, v.gain_b};
    const std::array<float, 2> weights{w0, w1};
    for (std::size_t s = 0; s < 2; ++s) {
        const LoadedSample* sample = sounding[s];
        if (sample == nullptr) continue;
        const float g = layer_gain[s] * sample->gain;
        for (std::size_t o = 0; o < kMaxOutputs; ++o) {
            const assets::PcmBuffer* buffer = sample->buffers[o].get();
            const float w = weights[o] * g;
            if (buffer != nullptr && w != 0.0f) taps[tap_count++] = {buffer, w};
        }
    }
    // With end 600 and an increment of 1, positions 0 through 598 sound.
    const double last_start = a->end - 1.0;
    float peak = 0.0f;
    bool ended = false;
    for (; j < n; ++j) {
        if (!loops && v.position >= last_start) {
            ended = true;
            break;
        }
        float sum_l = 0.0f, sum_r = 0.0f;
        // In the last `cross` frames before loop_end, each read is blended with the frame one loop
        // span earlier. t rises from 0 to 1, so the audio reaching the loop end matches the audio
        // after the jump back.
        const bool crossing = loops && v.position > cross_start;
        const auto t = crossing ? static_cast<float>((v.position - cross_start) / cross) : 0.0f;
        for (std::size_t k = 0; k < tap_count; ++k) {
            // A one-channel buffer answers channel 1 with channel 0.
            auto [x0, x1] = assets::read_block_sample_pair(*taps[k].buffer, v.position);
            if (crossing) {
                const auto [y0, y1] = assets::read_block_sample_pair(*taps[k].buffer, v.position - span);
                x0 = (1.0f - t) * x0 + t * y0;
                x1 = (1.0f - t) * x1 + t * y1;
            }
            sum_l += x0 * taps[k].weight;
            sum_r += x1 * taps[k].weight;
        }
        if (v.attack_step > 0.0f) {
            v.level += v.attack_step;
            if (v.level >= 1.0f) {
                v.level = 1.0f;
                v.attack_step = 0.0f;
            }
        }
        // The release decays the level by release_coef on every frame.
        if (v.releasing) v.level *= v.release_coef;
        // The frame on which the fade reaches 0 is not written.
        if (v.fade_rate > 0.0f) {
            v.fade -= v.fade_rate;
            if (v.fade <= 0.0f) {
                ended = true;
                break;
            }
        }
        const float amp = v.gain * v.level * v.fade;
        left[j] += sum_l * amp;
        right[j] += sum_r * amp;
        v.position += v.increment;
        // Looping subtracts the span, which keeps the fractional part of the position.
        if (loops && v.position >= a->loop_end) v.position -= span;
        // The glide multiplies the increment on every frame until it passes the target, then
        // clamps to it and stops.
        if (v.glide != 1.0) {
            v.increment *= v.glide;
            if ((v.glide > 1.0 && v.increment >= v.target_increment) ||
                (v.glide < 1.0 && v.increment <= v.target_increment)) {
                v.increment = v.target_increment;
                v.glide = 1.0;
            }
        }
        // The peak is taken from the left channel only.
        peak = std::max(peak, std::fabs(sum_l * amp));
        if (v.releasing && v.level < 0.0001f) {
            ended = true;
            break;
        }
    }
    if (ended) return end_voice();
    // The meter is smoothed once per block and only for voices that are still running. It sets
    // steal order and reserve-fade order.
    v.meter = 0.3f * peak + 0.7f * v.meter;
}

std::array<float, 2> output_weights(const LoadedInstrument& instrument, float blend) {
    // A single-output instrument sends everything to output 0. Otherwise the weights follow a
    // quarter circle: blend 0.5 gives 0.707 each, and blend 1 gives about 0 and 1.
    if (instrument.outputs <= 1) return {1.0f, 0.0f};
    constexpr float kQuarter = 1.5707963267948966f;
    return {std::cos(blend * kQuarter), std::sin(blend * kQuarter)};
}

}  // namespace korvane::sampled
