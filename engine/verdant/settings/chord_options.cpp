/*
 * Turns the device's options and chord selection into one ChordOptions. It builds the chord set
 * first and packs its chords with their spreads. It then derives the tonic's pitch class and the
 * key's scale mask, and reads each performance parameter through ChordParams, rounding the
 * whole-number ones into their ranges and clamping the rest.
 */
#include "engine/verdant/settings/chord_options.h"

#include "engine/theory/theory_scale.h"
#include "engine/verdant/settings/chord_params.h"

namespace korvane::verdant {
namespace {

// Every range passed here lies within 0 to 127, so narrowing the rounded value to a byte keeps it
// unchanged.
std::uint8_t byte_in(const ChordParams& params, const char* name, int lo, int hi) {
    return static_cast<std::uint8_t>(params.rounded_in(name, lo, hi));
}

// The clamped double is narrowed to float, so the stored value matches the setting only to float
// precision.
float float_in(const ChordParams& params, const char* name, double lo, double hi) {
    return static_cast<float>(params.clamped(name, lo, hi));
}

}  // namespace

ChordOptions read_chord_options(const Options& options, const ChordSelection& selection) {
    const BuiltChordSet built = build_chord_set(options, selection);
    ChordOptions out;
    // Packs at most kMappedChords entries; count ends as the number packed, and stays 0 with
    // defaulted chords when the set has no entries.
    for (std::size_t i = 0; i < built.entries.size() && i < kMappedChords; ++i) {
        out.chords[i] = pack_chord(built.entries[i].chord);
        out.spreads[i] = built.entries[i].spread;
        out.count = static_cast<std::uint8_t>(i + 1);
    }
    const int tonic = theory::pitch_class(built.key.tonic);
    out.tonic = static_cast<std::uint8_t>(tonic);
    out.scale_mask = theory::scale_pitch_mask(built.key.scale, tonic);

    const ChordParams params(options);
    out.base_note = byte_in(params, "base_note", 0, 104);
    out.pads = params.on("layout");
    out.outside = byte_in(params, "outside", 0, 2);
    out.scale_lock_only = params.on("mode");
    out.velocity = byte_in(params, "velocity", 0, 127);
    out.accent = float_in(params, "accent", 0.0, 1.0);
    out.strum_ms = float_in(params, "strum_ms", 0.0, 250.0);
    out.strum_dir = byte_in(params, "strum_dir", 0, 2);
    out.humanize_ms = float_in(params, "humanize_ms", 0.0, 30.0);
    out.humanize_vel = float_in(params, "humanize_vel", 0.0, 1.0);
    out.latch = params.on("latch");
    out.arp = byte_in(params, "arp", 0, 6);
    // arp_rate and arp_gate keep double precision, unlike the float fields.
    out.arp_rate = params.clamped("arp_rate", 0.0625, 2.0);
    out.arp_octaves = byte_in(params, "arp_octaves", 1, 4);
    out.arp_gate = params.clamped("arp_gate", 0.05, 1.0);
    out.arp_pattern = byte_in(params, "arp_pattern", 0, 19);
    out.voicing = built.voicing;
    return out;
}

}  // namespace korvane::verdant
