/*
 * Builds a complete default rig for one voicing row. The row found by name gives the label and
 * voicing, and a fixed staging table gives gain, tight, push and sag. The instrument's cabinet
 * curve is sampled at kCabPoints log-spaced frequencies, and the resolved row name picks the
 * output level.
 */
#include "engine/mosaic/default_rig.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/filters/eq_curve.h"
#include "engine/mosaic/voicing.h"

namespace korvane::mosaic {
namespace {

struct Staging {
    RigInstrument instrument;
    std::string_view voicing;  // empty: every other row of the instrument
    double gain_db, tight_hz, push_db, sag;
};

// Scanned in order: each instrument's named rows must come before its empty-voicing row, which
// catches guitar linear and fuzz (40, 60, 2, 0.1) and bass linear and driven (28, 40, 3, 0.25).
constexpr Staging kStaging[] = {
    {RigInstrument::guitar, "clean", 10, 70, 1, 0.15}, {RigInstrument::guitar, "edge", 18, 80, 3, 0.3},
    {RigInstrument::guitar, "crunch", 30, 95, 5, 0.3}, {RigInstrument::guitar, "high_gain", 46, 130, 7, 0.2},
    {RigInstrument::guitar, "", 40, 60, 2, 0.1},       {RigInstrument::bass, "clean", 8, 30, 0, 0.3},
    {RigInstrument::bass, "grit", 18, 35, 2, 0.3},     {RigInstrument::bass, "", 28, 40, 3, 0.25},
};

const Staging& staging_for(RigInstrument instrument, std::string_view voicing) {
    for (const Staging& s : kStaging) {
        if (s.instrument == instrument && (s.voicing == voicing || s.voicing.empty())) return s;
    }
    return kStaging[4];  // unreachable: each instrument ends in a catch-all row
}

}  // namespace

Rig rig_from_voicing(RigInstrument instrument, std::string_view name) {
    const Voicing& row = find_voicing(instrument, name);
    const Staging& staging = staging_for(instrument, row.name);
    Rig rig;
    rig.format = 1;
    rig.name = std::string(row.label) + (instrument == RigInstrument::bass ? " bass" : " guitar");
    rig.instrument = instrument;
    rig.voicing = std::string(row.name);
    rig.gain_db = staging.gain_db;
    rig.tight_hz = staging.tight_hz;
    rig.push_db = staging.push_db;
    rig.sag = staging.sag;
    // Every bass row but clean, linear included, gets 0.5; guitar always gets 0.
    rig.low_clean = instrument == RigInstrument::bass && row.name != "clean" ? 0.5 : 0.0;
    const auto cabinet = cabinet_shaping(instrument);
    rig.cab_db.resize(kCabPoints);
    for (std::size_t i = 0; i < kCabPoints; ++i) {
        // Six points per octave from 25 Hz: i = 6 gives 50 Hz, i = 59 about 22807 Hz.
        const float f = 25.0f * std::exp2(static_cast<float>(i) / 6.0f);
        rig.cab_db[i] = std::clamp(dsp::eq_curve_db(cabinet, f), -60.0f, 12.0f);
    }
    // Edge and grit 0 dB, clean +6 dB, every other row, linear included, -4 dB.
    if (row.name == "edge" || row.name == "grit") {
        rig.level_db = 0.0;
    } else if (row.name == "clean") {
        rig.level_db = 6.0;
    } else {
        rig.level_db = -4.0;
    }
    return rig;
}

}  // namespace korvane::mosaic
