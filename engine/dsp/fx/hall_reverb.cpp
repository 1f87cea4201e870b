/*
 * Runs a stereo reverb built from the classic comb and all-pass tunings. A mono pre-delay line
 * feeds both channels the same signal; each channel sums eight damped feedback combs and passes
 * the sum through four all-passes in series and a high-pass. The two results are then crossed by
 * width and blended with the dry input. prepare_hall_reverb must run first, since it sizes every
 * buffer from the sample rate. apply_hall_reverb_options reads that rate and the pre-delay length,
 * and process_hall_reverb leaves the audio untouched while the buffers are empty.
 */
#include "engine/dsp/fx/hall_reverb.h"

#include <algorithm>
#include <span>

#include "engine/device/option_values.h"
#include "engine/dsp/space/classic_tunings.h"

namespace korvane::fx {
namespace {

// Each comb reads its oldest sample, low-passes it into filter_store and writes back that store
// times feedback plus the new input; damp 0 passes the sample unfiltered. Each all-pass then
// stores b * 0.5 + v and passes on b - v.
float run_channel(HallReverb::Channel& channel, float t, float feedback, float damp) {
    float sum = 0.0f;
    for (HallReverb::Comb& comb : channel.combs) {
        const float y = comb.buffer[comb.position];
        comb.filter_store = y * (1.0f - damp) + comb.filter_store * damp;
        comb.buffer[comb.position] = comb.filter_store * feedback + t;
        if (++comb.position == comb.buffer.size()) comb.position = 0;
        sum += y;
    }
    float v = sum;
    for (HallReverb::AllPass& pass : channel.allpasses) {
        const float b = pass.buffer[pass.position];
        pass.buffer[pass.position] = b * 0.5f + v;
        v = b - v;
        if (++pass.position == pass.buffer.size()) pass.position = 0;
    }
    return dsp::biquad_step(channel.highpass, v);
}

}  // namespace

void prepare_hall_reverb(HallReverb& reverb, float sample_rate) {
    reverb.sample_rate = sample_rate;
    for (std::size_t side = 0; side < 2; ++side) {
        const float spread = side == 0 ? 0.0f : dsp::kClassicStereoSpread;
        HallReverb::Channel& channel = reverb.channels[side];
        for (std::size_t i = 0; i < HallReverb::kCombs; ++i)
            channel.combs[i] = {
                std::vector<float>(dsp::classic_tuned_length(dsp::kClassicCombTunings[i] + spread, sample_rate), 0.0f),
                0, 0.0f};
        for (std::size_t i = 0; i < HallReverb::kAllPasses; ++i)
            channel.allpasses[i] = {
                std::vector<float>(dsp::classic_tuned_length(dsp::kClassicAllPassTunings[i] + spread, sample_rate),
                                   0.0f),
                0};
    }
    // Room for 0.25 s of pre-delay, 12000 samples at 48000 Hz; this length caps predelay_samples
    // in apply_hall_reverb_options.
    reverb.predelay_line.assign(static_cast<std::size_t>(0.25f * sample_rate), 0.0f);
    reverb.predelay_pos = 0;
}

void apply_hall_reverb_options(HallReverb& reverb, const Options& options) {
    reverb.size = static_cast<float>(option_or(options, "size", 0.6));
    reverb.damping = static_cast<float>(option_or(options, "damping", 0.4));
    reverb.width = static_cast<float>(option_or(options, "width", 1.0));
    reverb.mix = static_cast<float>(option_or(options, "mix", 0.2));
    const float seconds = static_cast<float>(option_or(options, "predelay_ms", 20.0) * 0.001);
    const float samples = seconds * reverb.sample_rate;
    const std::size_t length = reverb.predelay_line.size();
    // predelay_samples stays between 1 and length - 1, or is 1 on lines under 3 samples. Samples
    // below 1, NaN among them, give 1, and the 4e9 cap keeps the conversion in range. For example,
    // 20 ms at 48000 Hz is 960 samples, under the 11999 cap.
    const std::size_t longest = length < 3 ? 1 : length - 1;
    const std::size_t predelay = samples >= 1.0f ? static_cast<std::size_t>(std::min(samples, 4.0e9f)) : 1;
    reverb.predelay_samples = std::min(predelay, longest);
    const auto low_cut = static_cast<float>(option_or(options, "low_cut", 200.0));
    for (HallReverb::Channel& channel : reverb.channels)
        dsp::biquad_coeffs(channel.highpass, dsp::kHighPass, reverb.sample_rate, low_cut, 0.707f, 0.0f);
}

void reset_hall_reverb(HallReverb& reverb) {
    for (HallReverb::Channel& channel : reverb.channels) {
        for (HallReverb::Comb& comb : channel.combs) {
            std::fill(comb.buffer.begin(), comb.buffer.end(), 0.0f);
            comb.filter_store = 0.0f;
        }
        for (HallReverb::AllPass& pass : channel.allpasses) std::fill(pass.buffer.begin(), pass.buffer.end(), 0.0f);
        dsp::biquad_reset(channel.highpass);
    }
    std::fill(reverb.predelay_line.begin(), reverb.predelay_line.end(), 0.0f);
}

void process_hall_reverb(HallReverb& reverb, std::span<float> left, std::span<float> right) {
    std::vector<float>& line = reverb.predelay_line;
    const std::size_t length = line.size();
    // An unprepared reverb has nothing to run, so the input passes unchanged.
    if (length == 0 || reverb.channels[0].combs[0].buffer.empty()) return;
    // size 0 to 1 gives comb feedback of 0.7 to 0.98, and damping 0 to 1 gives a damp of 0 to 0.4.
    const float feedback = 0.7f + 0.28f * reverb.size, damp = 0.4f * reverb.damping;
    // Width 1 gives wet1 1 and wet2 0, so each side hears only its own channel; width 0 gives 0.5
    // and 0.5, the same mono wet on both.
    const float wet1 = 0.5f + reverb.width / 2.0f, wet2 = 0.5f - reverb.width / 2.0f;
    const float mix = reverb.mix;
    const std::size_t behind = length - reverb.predelay_samples;
    for (std::size_t i = 0; i < left.size(); ++i) {
        const float x_left = left[i], x_right = right[i];
        // The read index sits predelay_samples behind the write position and is read before the
        // write: with length 12000 and 960 samples, pos 0 reads 11040.
        std::size_t read = reverb.predelay_pos + behind;
        if (read >= length) read -= length;
        const float t = line[read];
        line[reverb.predelay_pos] = (x_left + x_right) * 0.015f;
        if (++reverb.predelay_pos == length) reverb.predelay_pos = 0;
        const float u = run_channel(reverb.channels[0], t, feedback, damp);
        const float w = run_channel(reverb.channels[1], t, feedback, damp);
        left[i] = 3.0f * (u * wet1 + w * wet2) * mix + x_left * (1.0f - mix);
        right[i] = 3.0f * (w * wet1 + u * wet2) * mix + x_right * (1.0f - mix);
    }
}

}  // namespace korvane::fx
