/*
 * Holds the delay state for both reverb paths: a classic comb-and-allpass network per side, and an
 * eight-line feedback network with a stereo pre-delay, early-reflection taps, serial diffusers
 * and, for the space algorithm, an allpass inside each line. setup sizes all buffers for the rate,
 * and set_block turns the algorithm row and decay settings into per-line length, gain and
 * damping-pole targets once per block. step_lines glides those each sample, classic or network
 * produces one output sample, and advance must follow to move the shared write heads. The eight
 * lines are modulated by rotating phasors.
 */
#include "engine/dsp/space/reverb_network.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "engine/dsp/space/classic_tunings.h"
#include "engine/filters/smoothing.h"

namespace korvane::dsp {
namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
// Cap passed to whole_samples when sizing buffers from seconds times rate.
constexpr std::size_t kMostSamples = std::size_t{1} << 32;
static_assert(kClassicCombTunings.size() == ReverbNetwork::kCombs);
static_assert(kClassicAllPassTunings.size() == ReverbNetwork::kAllPasses);

// Room for the size knob: 0..1 reads as half to one and a half times the table.
float size_scale(float size) { return std::clamp(size, 0.0f, 1.0f) + 0.5f; }

float space_allpass_samples(std::size_t line, float kk, float rate) {
    return 19.0f * (0.8f + 0.05f * static_cast<float>(line)) * kk * 0.001f * rate;
}

}  // namespace

void ReverbNetwork::setup(float sample_rate) {
    // An unusable rate leaves every line minimal and the pre-delay empty: not ready.
    const float rate = std::isfinite(sample_rate) && sample_rate > 0.0f ? sample_rate : 0.0f;
    rate_ = rate;
    smoothing_ = 1.0f - std::exp(-1.0f / (0.03f * rate));
    for (int side = 0; side < 2; ++side) {
        // Right-side classic buffers are lengthened by the stereo spread, so the two channels'
        // combs differ.
        const float spread = side == 0 ? 0.0f : kClassicStereoSpread;
        for (std::size_t i = 0; i < kCombs; ++i) {
            combs_[side][i].buffer.assign(classic_tuned_length(kClassicCombTunings[i] + spread, rate), 0.0f);
            combs_[side][i].index = 0;
            combs_[side][i].store = 0.0f;
        }
        for (std::size_t i = 0; i < kAllPasses; ++i) {
            allpasses_[side][i].buffer.assign(classic_tuned_length(kClassicAllPassTunings[i] + spread, rate), 0.0f);
            allpasses_[side][i].index = 0;
        }
    }
    // The pre-delay holds 2.2 s, 105600 samples at 48 kHz; fewer than 4 samples counts as none.
    std::size_t predelay = whole_samples(2.2 * static_cast<double>(rate), kMostSamples);
    if (predelay < 4) predelay = 0;
    for (DelayLine& line : predelay_) line.resize(predelay);
    // Network lines hold 0.26 s plus 8 samples, 12488 at 48 kHz; set_block caps base lengths 208
    // samples short of that.
    const std::size_t network = whole_samples(0.26 * static_cast<double>(rate), kMostSamples) + 8;
    for (DelayLine& line : lines_) line.resize(network);
    for (DelayLine& line : space_allpasses_) line.resize(network);
    for (auto& side : diffusers_)
        for (DelayLine& line : side) line.resize(network);
    predelay_write_ = 0;
    line_write_ = 0;
    damping_state_.fill(0.0f);
    reset_oscillators();
}

void ReverbNetwork::set_block(unsigned algo, float size_target, float decay_s, float damping, float mod_rate,
                              bool snap) {
    row_ = &reverb_algo_row(algo);
    // Early reflections are used by hall, room, chamber and space.
    has_early_ = algo >= kHall;
    space_ = algo == kSpace;
    const float k = size_scale(size_target), kk = std::min(k, 1.0f);
    // Each line's gain g = 10^e with e = −3·loop/decay loses 60 dB over the decay time: a
    // 2400-sample loop with 1.8 s at 48 kHz gives e ≈ −0.083 and g ≈ 0.825.
    const float decay_samples = decay_s * rate_;
    // m scales the extra attenuation wanted at the damping frequency: damping 0.5 gives m ≈ 0.74,
    // damping 1 about 5.67.
    const float m = 1.0f / (1.0f - 0.85f * std::min(damping, 1.0f)) - 1.0f;
    const float cos_w = std::cos(kTwoPi * std::min(0.45f * rate_, 8000.0f) / rate_);
    const float longest = 0.26f * rate_ - 200.0f;
    for (std::size_t i = 0; i < kLines; ++i) {
        const float length = std::min(row_->line_ms[i] * k * 0.001f * rate_, longest);
        const float loop = length + (space_ ? space_allpass_samples(i, kk, rate_) : 0.0f);
        const float e = -3.0f * loop / decay_samples;
        float pole = 0.0f;
        // Target gain g sits at min(0.45·rate, 8 kHz); the pole p is the smaller root of a·p² −
        // 2b·p + a = 0, which gives the one-pole lowpass (1−p)/(1−p·z⁻¹) magnitude g there.
        // Damping under 0.001 leaves the lines unfiltered.
        if (!(damping < 0.001f)) {
            const float g = std::clamp(std::pow(10.0f, e * m), 0.0001f, 0.99999f);
            const float a = 1.0f - g * g, b = 1.0f - g * g * cos_w;
            pole = std::clamp((b - std::sqrt(std::max(b * b - a * a, 0.0f))) / a, 0.0f, 0.999f);
        }
        length_[i].target = length;
        gain_[i].target = std::pow(10.0f, e);
        pole_[i].target = pole;
    }
    // A snap, or lengths never set (still zero), jumps every glide to its target instead of
    // gliding from zero.
    if (snap || length_[0].value == 0.0f)
        for (auto* glides : {&length_, &gain_, &pole_})
            for (Glide& g : *glides) g.value = g.target;
    // Classic uses no modulation, so the phasor step is the identity; otherwise each sample turns
    // by 2π·mod_rate/rate.
    if (algo == kClassic) {
        rotate_c_ = 1.0f;
        rotate_s_ = 0.0f;
    } else {
        const float w = kTwoPi * mod_rate / rate_;
        rotate_c_ = std::cos(w);
        rotate_s_ = std::sin(w);
    }
    // Classic comb feedback runs from 0.7 at size 0 to 0.98 at size 1; damping 1 gives comb
    // damping 0.4.
    comb_feedback_ = size_target * 0.28f + 0.7f;
    comb_damping_ = damping * 0.4f;
}

void ReverbNetwork::step_lines() {
    // Lengths glide at 0.12 of the other rate so delay times change slowly.
    const float lengths = 0.12f * smoothing_;
    for (std::size_t i = 0; i < kLines; ++i) {
        length_[i].value = glide_step(length_[i].value, length_[i].target, lengths);
        gain_[i].value = glide_step(gain_[i].value, gain_[i].target, smoothing_);
        pole_[i].value = glide_step(pole_[i].value, pole_[i].target, smoothing_);
    }
}

float ReverbNetwork::classic_channel(bool right, float x) {
    const float f = comb_feedback_, q = comb_damping_;
    float sum = 0.0f;
    for (Comb& comb : combs_[right]) {
        const float out = comb.buffer[comb.index];
        // store is the comb's one-pole lowpass; q = 0 leaves it equal to out.
        comb.store = flush_tiny(out * (1.0f - q) + comb.store * q);
        comb.buffer[comb.index] = flush_tiny(comb.store * f + x);
        if (++comb.index == comb.buffer.size()) comb.index = 0;
        sum += out;
    }
    for (AllPass& pass : allpasses_[right]) {
        const float b = pass.buffer[pass.index];
        pass.buffer[pass.index] = flush_tiny(sum + 0.5f * b);
        sum = b - sum;
        if (++pass.index == pass.buffer.size()) pass.index = 0;
    }
    return sum;
}

StereoSample ReverbNetwork::classic(float in_left, float in_right, std::size_t predelay) {
    // Classic feeds a mono sum at 0.015 into the left pre-delay only and scales both outputs by 3.
    const float x = predelay_[0].read_whole(predelay_write_, predelay);
    predelay_[0].write(predelay_write_, (in_left + in_right) * 0.015f);
    return {3.0f * classic_channel(false, x), 3.0f * classic_channel(true, x)};
}

StereoSample ReverbNetwork::network(float in_left, float in_right, float predelay, float size, float mod_depth,
                                    float early) {
    const ReverbAlgoRow& row = *row_;
    const float ms = 0.001f * rate_;
    const float k = size_scale(size);
    const float pre_length = static_cast<float>(predelay_[0].size());
    const float net_length = static_cast<float>(lines_[0].size());

    DelayLine& pre_left = predelay_[0];
    DelayLine& pre_right = predelay_[1];
    // Input is written at the current head before the fractional reads.
    pre_left.write(predelay_write_, in_left);
    pre_right.write(predelay_write_, in_right);
    const float pd = clamp_distance(predelay, pre_length);
    float x_left = pre_left.read(predelay_write_, pd), x_right = pre_right.read(predelay_write_, pd);

    float er_left = 0.0f, er_right = 0.0f;
    if (has_early_) {
        for (std::size_t j = 0; j < row.early.size(); ++j) {
            // Tap times scale with size and sit after the pre-delay; even taps go straight to the
            // left and cross to the right at 1.07 times the time and 0.6 gain, odd taps mirror
            // that.
            const float t = row.early[j].time_ms * k * ms + predelay, g = row.early[j].gain;
            const float direct = clamp_distance(t, pre_length), crossed = clamp_distance(1.07f * t, pre_length);
            if (j % 2 == 0) {
                er_left += g * pre_left.read(predelay_write_, direct);
                er_right += 0.6f * g * pre_right.read(predelay_write_, crossed);
            } else {
                er_right += g * pre_right.read(predelay_write_, direct);
                er_left += 0.6f * g * pre_left.read(predelay_write_, crossed);
            }
        }
    }

    // Each diffuser is an allpass with coefficient c: v = x + c·a is stored and a − c·v goes on;
    // the right side runs 1.071 times longer, so the sides differ.
    const float c = row.diffusion;
    for (std::size_t j = 0; j < kDiffusers; ++j) {
        const float distance = row.diffuser_ms[j] * k * ms;
        auto stage = [&](DelayLine& line, float x, float at) {
            const float a = line.read(line_write_, clamp_distance(at, net_length));
            const float v = x + c * a;
            line.write(line_write_, v);
            return a - c * v;
        };
        x_left = stage(diffusers_[0][j], x_left, distance);
        x_right = stage(diffusers_[1][j], x_right, 1.071f * distance);
    }

    const float depth = mod_depth * row.mod_depth_ms * ms;
    const float kk = std::min(k, 1.0f);
    std::array<float, kLines> o;
    for (std::size_t i = 0; i < kLines; ++i) {
        const Phasor& osc = phasors_[i];
        // Read distance is the glided length swung by the phasor: s·(1 + 0.25c)·depth samples,
        // depth being mod_depth times the row's milliseconds.
        float y = lines_[i].read(line_write_,
                                 clamp_distance(length_[i].value + osc.s * (1.0f + 0.25f * osc.c) * depth, net_length));
        // Space adds an allpass with coefficient 0.6 inside each loop, its delay swung by 0.3 of
        // the depth; set_block counts that delay in the loop length for decay.
        if (space_) {
            DelayLine& pass = space_allpasses_[i];
            const float at = osc.c * depth * 0.3f + space_allpass_samples(i, kk, rate_);
            const float a = pass.read(line_write_, clamp_distance(at, net_length));
            const float v = y + 0.6f * a;
            pass.write(line_write_, v);
            y = a - 0.6f * v;
        }
        // One-pole damping, then the decay gain; o feeds both the feedback mix and the stereo
        // taps.
        const float p = pole_[i].value;
        damping_state_[i] = flush_tiny(p * damping_state_[i] + (1.0f - p) * y);
        o[i] = damping_state_[i] * gain_[i].value;
    }
    std::array<float, kLines> mixed;
    householder_mix(o, mixed);
    // Mixed outputs feed back with the input; even lines take the left diffused signal, odd lines
    // the right.
    for (std::size_t i = 0; i < kLines; ++i) lines_[i].write(line_write_, mixed[i] + (i % 2 == 0 ? x_left : x_right));

    // early sets the balance: 0.5 gives both 1, 0.25 gives reflections 0.5 and tail 1, 0 removes
    // reflections.
    const float early_gain = std::min(2.0f * early, 1.0f), tail_gain = std::min(2.0f * (1.0f - early), 1.0f);
    const float half_gain = row.output_gain * 0.5f;
    // Left and right take different sign patterns of the eight outputs.
    const float tail_left = o[0] + o[1] - o[2] + o[3] - o[4] - o[5] + o[6] - o[7];
    const float tail_right = o[0] - o[1] + o[2] + o[3] - o[4] + o[5] - o[6] - o[7];
    const float reflections = early_gain * row.early_level * half_gain;

    // Phasors advance after the reads, so this sample used the previous angles; odd lines use a
    // 1.13 times larger sine term.
    for (std::size_t i = 0; i < kLines; ++i) {
        Phasor& osc = phasors_[i];
        const float s = i % 2 == 0 ? rotate_s_ : 1.13f * rotate_s_;
        const float oc = osc.c, os = osc.s;
        osc.c = oc * rotate_c_ - os * s;
        osc.s = os * rotate_c_ + oc * s;
    }
    // Every 256 samples each phasor is scaled back to unit length, undoing growth from rounding
    // and from the odd lines' enlarged sine.
    if ((++phasor_count_ & 0xFFu) == 0)
        for (Phasor& osc : phasors_) {
            const float norm = std::max(std::sqrt(osc.c * osc.c + osc.s * osc.s), 1e-6f);
            osc.c /= norm;
            osc.s /= norm;
        }

    return {er_left * reflections + tail_left * tail_gain * half_gain,
            er_right * reflections + tail_right * tail_gain * half_gain};
}

// Called once per sample after classic or network; both heads wrap at their line sizes.
void ReverbNetwork::advance() {
    if (++predelay_write_ == predelay_[0].size()) predelay_write_ = 0;
    if (++line_write_ == lines_[0].size()) line_write_ = 0;
}

// Leaves the pre-delay, glides, phasors and write heads as they are.
void ReverbNetwork::clear_lines() {
    for (auto& side : combs_)
        for (Comb& comb : side) {
            std::fill(comb.buffer.begin(), comb.buffer.end(), 0.0f);
            comb.store = 0.0f;
        }
    for (auto& side : allpasses_)
        for (AllPass& pass : side) std::fill(pass.buffer.begin(), pass.buffer.end(), 0.0f);
    for (DelayLine& line : lines_) line.clear();
    for (DelayLine& line : space_allpasses_) line.clear();
    for (auto& side : diffusers_)
        for (DelayLine& line : side) line.clear();
    damping_state_.fill(0.0f);
}

// Clears only the pre-delay, phasors, poles and heads; the lines themselves go through
// clear_lines.
void ReverbNetwork::reset() {
    for (DelayLine& line : predelay_) line.clear();
    reset_oscillators();
    for (Glide& g : pole_) g.value = 0.0f;
    predelay_write_ = 0;
    line_write_ = 0;
}

void ReverbNetwork::reset_oscillators() {
    for (std::size_t i = 0; i < kLines; ++i) {
        // Lines start 0.77 rad apart, so their modulation is out of step.
        const float angle = 0.77f * static_cast<float>(i);
        phasors_[i] = {std::cos(angle), std::sin(angle)};
    }
    phasor_count_ = 0;
}

float ReverbNetwork::oscillator_phase() const { return std::atan2(phasors_[0].s, phasors_[0].c) / kTwoPi + 0.5f; }

}  // namespace korvane::dsp
