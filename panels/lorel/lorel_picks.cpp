/*
 * Turns a pick in one of the panel's selectors into the parameter values it writes, and maps an
 * octave value back to the lit option of the octave row. Key and scale picks also write
 * follow_project 0 and carry the other of the two from the present modes; every other selector
 * writes one value.
 */
#include "panels/lorel/lorel_picks.h"

#include <algorithm>
#include <cmath>

namespace korvane::lorel {
namespace {

LorelChanges one(std::string_view name, double value) {
    LorelChanges c;
    c.items[0] = {name, value};
    c.count = 1;
    return c;
}

LorelChanges key_and_scale(double key, double scale) {
    LorelChanges c;
    c.items = {LorelChange{"follow_project", 0.0}, LorelChange{"key", key},
               LorelChange{"scale", scale}};
    c.count = 3;
    return c;
}

}  // namespace

LorelChanges lorel_pick_changes(LorelSelector selector, std::size_t p, const LorelModes& modes) {
    const double v = static_cast<double>(p);
    switch (selector) {
    case LorelSelector::Carrier: return one("carrier", v);
    case LorelSelector::Notes: return one("notes", v);
    case LorelSelector::Chord: return one("chord", v);
    case LorelSelector::Key: return key_and_scale(v, modes.scale_i);
    case LorelSelector::Scale: return key_and_scale(modes.key_i, v);
    case LorelSelector::Wave: return one("wave", v);
    // The octave row's options 0 .. 4 stand for -2 .. +2, so pick p writes p - 2: pick 1 writes
    // -1.
    case LorelSelector::Octave: return one("octave", v - 2.0);
    }
    return {};
}

std::size_t octave_option_index(double octave) {
    // A NaN octave lights the middle option; any other value is rounded, clamped to -2 .. 2 and
    // shifted by 2, so -7 gives 0 and 0.4 gives 2.
    if (std::isnan(octave)) return 2;
    return static_cast<std::size_t>(std::clamp(std::round(octave), -2.0, 2.0) + 2.0);
}

}  // namespace korvane::lorel
