/*
 * Mixes 8-bit colours channel by channel and derives the lit fill, outline and text of toggles and
 * choice cells from an accent. It also gives their label size, clamped between 9 and 11.
 */
#include "panels/controls/colour_mix.h"

#include <algorithm>
#include <cmath>

#include "panels/controls/picker_palette.h"

namespace korvane::panels {
namespace {

std::uint8_t mix_channel(std::uint8_t base, std::uint8_t target, double t) {
    // std::round sends halves away from zero, so 97.5 becomes 98. The clamp keeps results in byte
    // range when t lies outside 0..1.
    const double v = std::round(base + (target - base) * t);
    return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

}  // namespace

Rgb8 mix_rgb(Rgb8 base, Rgb8 target, double t) {
    return {mix_channel(base.r, target.r, t), mix_channel(base.g, target.g, t), mix_channel(base.b, target.b, t)};
}

Rgb8 lit_fill(Rgb8 accent) { return mix_rgb(palette::kUnlitFill, accent, 0.3); }
Rgb8 lit_outline(Rgb8 accent) { return mix_rgb(palette::kOutline, accent, 0.65); }
Rgb8 lit_text(Rgb8 accent) { return mix_rgb(accent, palette::kWhite, 0.35); }

double picker_label_size(double height) { return std::min(std::max(height * 0.56, 9.0), 11.0); }

}  // namespace korvane::panels
