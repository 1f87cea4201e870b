#include "engine/verdant/settings/voicing_options.h"

#include <algorithm>

#include "engine/verdant/settings/chord_params.h"

namespace korvane::verdant {
namespace {

std::uint8_t byte(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

VoicingSettings read_voicing_options(const Options& options, const ChordSet& set) {
    const ChordParams params(options);
    const VoicingStyle& style = *set.voicing;
    VoicingSettings s = style_voicing_settings(style);

    const int voicing = params.rounded("voicing");
    if (voicing >= 1 && voicing <= 7) {
        s.spread = static_cast<SpreadKind>(voicing - 1);
        // drop2 and shell keep a rootless style rootless
        if (voicing != 4 && voicing != 6) s.rootless = false;
    }
    if (const int voices = params.rounded("voices"); voices >= 3) s.voices = byte(std::min(voices, 6));
    if (const int bass = params.rounded("bass"); bass >= 0) s.bass = byte(std::min(bass, 2));
    s.top = byte(params.rounded_in("top", 0, 9));

    // Worked in int: byte fields near 255 would wrap when shifted or widened by an octave.
    int lo = style.range_lo, hi = style.range_hi, centre = style.register_note;
    if (const int r = params.rounded("register"); r >= 36) {
        const int shift = r - style.register_note;
        lo = std::clamp(lo + shift, 24, 96);
        hi = std::clamp(hi + shift, 36, 115);
        centre = std::min(r, 255);
    }
    if (const int v = params.rounded("range_lo"); v >= 24) lo = std::min(v, 255);
    if (const int v = params.rounded("range_hi"); v >= 36) hi = std::min(v, 255);
    if (hi < lo + 12) hi = std::min(lo + 12, 127);
    // A lowest voice above 127 leaves the range crossed: the register stays between its ends.
    centre = std::clamp(centre, std::min(lo, hi), std::max(lo, hi));
    s.range_lo = byte(lo);
    s.range_hi = byte(hi);
    s.register_note = byte(centre);
    s.lead = params.on("lead");
    return s;
}

}  // namespace korvane::verdant
