/*
 * A metronome device. For each block it finds the next grid point, from the host tempo map if
 * there is one, otherwise from tempo and time signature. A click voice starts on that exact
 * sample, and the search then repeats from the sample after. The two voices alternate, so a new
 * click leaves the previous one ringing. The voices are summed in 256-sample chunks and the sum is
 * added to both channels. apply_options sets the sound, accent, subdivision and level; prepare
 * sets the sample rate, which every voice length and oscillator time is derived from.
 */
#include "engine/dsp/modulation/click.h"

#include <algorithm>
#include <cmath>

#include "engine/device/device_meters.h"
#include "engine/dsp/modulation/modulation_math.h"
#include "engine/dsp/modulation/synced_lfo.h"
#include "engine/tempo/tempo_map.h"

namespace korvane::dsp {
namespace {

// One row per ClickSound value in order 0 to 3; start_click indexes this table by the clamped
// sound, so row order must follow the enum.
struct ClickSoundRow {
    float accent_hz;
    float beat_hz;
    float subdivision_hz;
    double seconds;
};

constexpr ClickSoundRow kClickTable[] = {
    {1600.0f, 1000.0f, 1250.0f, 0.03},  // beep
    {2350.0f, 1800.0f, 1500.0f, 0.06},  // wood
    {4200.0f, 3200.0f, 2600.0f, 0.02},  // tick
    {760.0f, 560.0f, 480.0f, 0.25},     // bell
};

constexpr float kSubdivisionGain = 0.39810717f;  // -8 dB

// The first sample at or after a time given in samples; saturating.
std::uint64_t sample_at(double samples) {
    // The 1e-6 tolerance keeps a time a hair above a whole sample on that sample: 100.0000001
    // gives 100, not 101.
    const double c = std::ceil(samples - 1e-6);
    // Zero, negative and NaN times all map to sample 0.
    if (!(c > 0.0)) return 0;
    // Times at or beyond the uint64 range map to kNone rather than overflowing the cast.
    if (c >= 18446744073709551615.0) return ClickGridPoint::kNone;
    return static_cast<std::uint64_t>(c);
}

std::uint32_t length_of(double seconds, float sample_rate) {
    // Truncates to whole samples: 0.03 s at 48 kHz gives 1440. NaN or non-positive input gives 0,
    // and the result saturates at the uint32 maximum.
    const double samples = std::trunc(seconds * sample_rate);
    if (!(samples > 0.0)) return 0;
    return samples >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(samples);
}

float osc(double hz, double t) { return sine_of_cycles(static_cast<float>(lfo_frac(hz * t))); }

// Makes up to four queries. A grid point that rounds to a sample before `from` is retried from
// just past its own time.
ClickGridPoint on_tempo_map(const TempoMap& map, double rate, std::uint32_t subdivision, double seconds,
                            std::uint64_t from) {
    for (int ask = 0; ask < 4; ++ask) {
        const GridPoint g = next_grid_point(map, seconds, subdivision);
        const std::uint64_t candidate = sample_at(g.seconds * rate);
        // Grid kinds above 2 are clamped to 2.
        if (candidate >= from) return {candidate, static_cast<std::uint8_t>(std::min<std::uint32_t>(g.kind, 2))};
        seconds = g.seconds + 1e-6;
    }
    return {};
}

ClickGridPoint on_time_signature(const ProcessContext& context, double rate, std::uint32_t subdivision, double seconds,
                                 std::uint64_t from) {
    // A NaN tempo reads as the framework's 120 bpm.
    const double tempo = std::isnan(context.tempo) ? 120.0 : std::max(context.tempo, 1.0);
    const double s = subdivision;
    // Seconds per grid step: one beat of 60 / tempo, scaled by 4 / denominator, divided by the
    // subdivision. For example, 120 bpm in 4/4 with subdivision 2 gives 0.25 s.
    const double step = (60.0 / tempo) * 4.0 / std::max<double>(context.denominator, 1.0) / s;
    if (!(step > 0.0) || !std::isfinite(step)) return {};
    const double steps_per_bar = std::max<double>(context.numerator, 1.0) * s;
    // Index of the first step at or after `seconds`, never negative.
    double k = std::max(std::ceil(seconds / step - 1e-7), 0.0);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const std::uint64_t candidate = sample_at(k * step * rate);
        if (candidate >= from) {
            // Multiples of steps_per_bar are bars; other multiples of s are beats. For 4/4 with s
            // = 2, k = 8 is a bar, k = 2 a beat and k = 3 a subdivision.
            const std::uint8_t kind = std::fmod(k, steps_per_bar) == 0.0 ? kClickBar
                                      : std::fmod(k, s) == 0.0           ? kClickBeat
                                                                         : kClickSubdivision;
            return {candidate, kind};
        }
        // Steps to the first grid point past the rejected one, at least one index further.
        k = std::max(std::ceil((k * step + 1e-6) / step - 1e-7), k + 1.0);
    }
    return {};
}

}  // namespace

void add_click_voice(ClickVoice& v, float sample_rate, std::span<float> out) {
    // Renders at most the voice's remaining samples; position advances and remaining counts down,
    // so a voice can span several calls.
    const std::size_t n = std::min<std::size_t>(out.size(), v.remaining);
    if (n == 0) return;
    const double f = v.frequency, per_second = 1.0 / static_cast<double>(sample_rate);
    // The fade covers the last 0.5 ms, 24 samples at 48 kHz, and reaches 1/24 on the final sample.
    const float fade_per_sample = 1.0f / (0.0005f * sample_rate);
    // One loop per sound, its constants outside: the voice's sample i is at t = (position + i) / rate.
    const auto render = [&](auto&& sound_at) {
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(v.position) * per_second;
            const float y = sound_at(t, static_cast<float>(t));
            const float fade = std::min(static_cast<float>(v.remaining) * fade_per_sample, 1.0f);
            ++v.position;
            --v.remaining;
            out[i] += y * v.amplitude * fade;
        }
    };
    switch (v.sound) {
        case ClickSound::wood:
            render([&](double t, float tf) {
                return (osc(f, t) + 0.55f * osc(1.58 * f, t)) * quick_exp(tf * (-1.0f / 0.009f)) * 0.8f;
            });
            break;
        case ClickSound::tick:
            render([&](double t, float tf) {
                // A linear congruential step on the voice's own noise state, so the burst
                // continues across blocks.
                v.noise_state = v.noise_state * 1664525u + 1013904223u;
                const float u = static_cast<float>(v.noise_state >> 9) * 0x1p-23f;
                // A noise burst over the first 1.5 ms, falling linearly to zero, at 0.6 full
                // scale.
                const float burst = tf < 0.0015f ? (1.0f - tf / 0.0015f) * (2.0f * u - 1.0f) * 0.6f : 0.0f;
                return osc(f, t) * quick_exp(tf * (-1.0f / 0.0025f)) + burst;
            });
            break;
        case ClickSound::bell:
            render([&](double t, float tf) {
                const float ring = quick_tanh((osc(f, t) + 0.8f * osc(1.504 * f, t)) * 1.6f);
                return ring * quick_exp(tf * (-1.0f / 0.055f)) * 0.75f;
            });
            break;
        default: {
            // start_click sets remaining equal to length, so once n > 0 the length is nonzero.
            const float per_length = 1.0f / static_cast<float>(v.length);
            render([&](double t, float) {
                const float left = static_cast<float>(v.remaining) * per_length;
                // The beep decays as the square of the fraction of its length still remaining.
                return osc(f, t) * left * left;
            });
        }
    }
}

float click_voice_sample(ClickVoice& voice, float sample_rate) {
    float y = 0.0f;
    add_click_voice(voice, sample_rate, std::span(&y, 1));
    return y;
}

ClickGridPoint click_grid_position(float sample_rate, std::uint32_t subdivision, const ProcessContext& context,
                                   std::uint64_t from) {
    const double rate = sample_rate;
    const std::uint32_t s = std::max<std::uint32_t>(subdivision, 1);
    // Asked from a sample earlier: a point inside the sample before `from`
    // lands on `from` and must not be lost when a block starts there.
    const double seconds = static_cast<double>(from == 0 ? 0 : from - 1) / rate;
    // A tempo map, when present, takes precedence over tempo and time signature.
    if (context.tempo_map != nullptr) return on_tempo_map(*context.tempo_map, rate, s, seconds, from);
    return on_time_signature(context, rate, s, seconds, from);
}

ClickDevice::ClickDevice() : meters_(DeviceMeters::make(0, 0)) {}

// The rate has a floor of 1, so lengths and 1 / rate stay finite.
void ClickDevice::prepare(float sample_rate, std::size_t) { sample_rate_ = sample_rate >= 1.0f ? sample_rate : 1.0f; }

void ClickDevice::apply_options(const Options& options) {
    // Rounded and clamped to 0 to 3, the valid rows of kClickTable.
    sound_ = static_cast<ClickSound>(static_cast<int>(std::clamp(std::round(row_.get(options, "sound")), 0.0, 3.0)));
    accent_ = row_.get(options, "accent") >= 0.5;
    accent_db_ = static_cast<float>(std::clamp(row_.get(options, "accent_db"), 0.0, 12.0));
    subdivision_ = static_cast<std::uint32_t>(std::clamp(std::round(row_.get(options, "subdivision")), 1.0, 4.0));
    // Level in dB, clamped to −36 to +6, becomes a linear gain: −6 dB gives about 0.501.
    level_ = static_cast<float>(std::pow(10.0, std::clamp(row_.get(options, "level_db"), -36.0, 6.0) / 20.0));
}

// An accented bar uses the accent pitch and accent gain. A bar without accent sounds like a beat.
// A subdivision uses its own pitch at −8 dB.
void ClickDevice::start_click(std::uint8_t kind) {
    const ClickSoundRow& row = kClickTable[static_cast<std::size_t>(sound_)];
    float hz = row.beat_hz, gain = 1.0f;
    if (kind == kClickBar && accent_) {
        hz = row.accent_hz;
        gain = std::pow(10.0f, accent_db_ / 20.0f);
    } else if (kind == kClickSubdivision) {
        hz = row.subdivision_hz;
        gain = kSubdivisionGain;
    }
    const float amplitude = level_ * gain;
    // Meter 0 is the kind of the latest click and meter 1 its amplitude.
    meters_->set_value(0, static_cast<float>(kind));
    meters_->set_value(1, amplitude);
    const std::uint32_t length = length_of(row.seconds, sample_rate_);
    voices_[next_voice_] = {length, 0, length, amplitude, hz, kClickNoiseSeed, sound_};
    // The slot flips between the two voices, so a third click overwrites the older one.
    next_voice_ = 1 - next_voice_;
}

void ClickDevice::process(std::span<float> left, std::span<float> right, const ProcessContext& context) {
    const std::size_t frames = std::min(left.size(), right.size());
    const std::uint64_t start = context.sample_position;
    ClickGridPoint next;
    // While stopped, no grid point is looked up, so no click starts, but voices already ringing
    // still finish.
    if (context.playing) next = click_grid_position(sample_rate_, subdivision_, context, start);
    std::size_t i = 0;
    while (i < frames) {
        // A click starts only on its exact sample; the next search begins one sample later, so the
        // same point is never found twice.
        if (next.position != ClickGridPoint::kNone && start + i == next.position) {
            start_click(next.kind);
            next = click_grid_position(sample_rate_, subdivision_, context, next.position + 1);
        }
        // Up to the next click.
        std::size_t end = frames;
        // `end` stops at the next click inside this block, so that click starts on the next pass
        // of the outer loop.
        if (next.position != ClickGridPoint::kNone && next.position > start + i && next.position - start < frames)
            end = next.position - start;
        // The clicks summed on their own, then added to both blocks.
        constexpr std::size_t kChunk = 256;
        float clicks[kChunk];
        // The inner loop stops once both voices are silent; the rest of the span up to `end` is
        // left untouched.
        while (i < end && (voices_[0].remaining > 0 || voices_[1].remaining > 0)) {
            const std::size_t n = std::min(kChunk, end - i);
            std::fill_n(clicks, n, 0.0f);
            for (ClickVoice& v : voices_) add_click_voice(v, sample_rate_, std::span(clicks, n));
            for (std::size_t k = 0; k < n; ++k) {
                left[i + k] += clicks[k];
                right[i + k] += clicks[k];
            }
            i += n;
        }
        i = end;
    }
}

void ClickDevice::reset() {
    // Silences both voices; the grid is recomputed from the context on every call, so no other
    // state needs clearing.
    for (ClickVoice& v : voices_) v.remaining = 0;
}

}  // namespace korvane::dsp
