#include "engine/dsp/fx/gate_module.h"

#include <array>
#include <cmath>
#include <string_view>

#include "engine/dsp/fx/choice_index.h"

namespace korvane::fx {
namespace {

constexpr std::array<std::string_view, GateModule::kPatterns> kPatternSteps = {
    "x.x.x.x.x.x.x.x.",  // eighths
    "xxxxxxxxxxxxxxxx",  // sixteenths
    "..xx..xx..xx..xx",  // offbeat
    "x.xxx.xxx.xxx.xx",  // gallop
    "x..x..x.x..x..x.",  // tresillo
    "xx.x.xx.xx.x.xx.",  // syncopated
    "x.xx.x.xx.x..xxx",  // broken
    "xxx.xx.xxxx.x.x.",  // rolling
};
constexpr double kOpenShare = 0.8;

// The step within the pattern of a whole number of steps; a position that is
// not finite reads as step 0.
std::size_t pattern_step(double steps) {
    const double m = steps - 16.0 * std::floor(steps / 16.0);
    return m >= 0.0 && m < 16.0 ? static_cast<std::size_t>(m) : 0;
}

}  // namespace

bool GateModule::step_open(std::size_t pattern, std::size_t step) { return kPatternSteps[pattern][step] == 'x'; }

void GateModule::process(std::span<const float> params, std::span<float> left, std::span<float> right,
                         const ModuleContext& context) {
    const double length = rate_beats(params[0]);
    const std::size_t pattern = choice_index(params[1], kPatterns - 1);
    const float depth = params[2], smooth = params[3], mix = params[4];
    SongClock c = clock(context);
    const double step_seconds = length / c.beats_per_second();
    const float share = 1.0f - static_cast<float>(std::exp(-1.0 / ((step_seconds * smooth * 0.4 + 0.001) *
                                                                   static_cast<double>(context.sample_rate))));
    const float keep = 1.0f - share;
    // The gain in a local for the block: the audio written could alias it.
    float gain = gain_;
    for (std::size_t i = 0; i < left.size(); ++i) {
        const double w = c.beats() / length;
        const double s = std::floor(w);
        const bool open = w - s < kOpenShare && step_open(pattern, pattern_step(s));
        gain = gain * keep + (open ? 1.0f : 1.0f - depth) * share;
        const float g = (gain - 1.0f) * mix + 1.0f;
        left[i] *= g;
        right[i] *= g;
        c.advance();
    }
    gain_ = gain;
    end_block(context, c.beats());
}

void GateModule::read_meters(MeterWords& out) const { out[0] = gain_; }

}  // namespace korvane::fx
