/*
 * Holds the built-in voicing rows and the two default cabinet curves as constant tables and hands
 * them out by instrument. voicing_table gives a whole table, find_voicing one row by exact name,
 * with linear shared by both instruments, and cabinet_shaping the six sections for the instrument.
 * Everything returned refers to static storage, so the references and spans stay valid for the
 * program's life.
 */
#include "engine/mosaic/voicing.h"

#include "engine/filters/biquad.h"

namespace korvane::mosaic {
namespace {

// The EQ-only row: no stages, every per-stage value zero, coupling filters spread over the whole
// band from 20 Hz to 20 kHz, and no output limit.
constexpr Voicing kLinear{"linear", "EQ only", "no gain stages", 0, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 20, 20000, 0};

// In every row the used entries of split sum to 1 and entries past stages are zero; high_gain, for
// example, splits its stage gain 0.4, 0.35 and 0.25 over three stages. The third row is
// find_voicing's fallback, so reordering changes what unknown names get.
constexpr Voicing kGuitar[] = {
    {"clean",
     "Clean",
     "one soft stage; headroom, a little warmth when hit",
     1,
     {1, 0, 0},
     {0.1f, 0, 0},
     {0, 0, 0},
     30,
     12000,
     0.5f},
    {"edge",
     "Edge",
     "one stage on the edge of breakup; cleans up when played softly",
     1,
     {1, 0, 0},
     {0.22f, 0, 0},
     {0.2f, 0, 0},
     40,
     10000,
     1},
    {"crunch",
     "Crunch",
     "two stages; chords stay readable, single notes sing",
     2,
     {0.6f, 0.4f, 0},
     {0.15f, -0.1f, 0},
     {0.1f, 0.25f, 0},
     120,
     7500,
     1},
    {"high_gain",
     "High gain",
     "three cascaded stages with tight coupling; saturated and compressed",
     3,
     {0.4f, 0.35f, 0.25f},
     {0.1f, -0.1f, 0.05f},
     {0.1f, 0.3f, 0.5f},
     180,
     6500,
     0.8f},
    {"fuzz",
     "Fuzz",
     "two hard, lopsided stages; squared-off and buzzy",
     2,
     {0.55f, 0.45f, 0},
     {0.35f, 0.3f, 0},
     {0.6f, 0.9f, 0},
     40,
     9000,
     0.6f},
};

// Must keep at least three rows, since find_voicing falls back to table[2].
constexpr Voicing kBass[] = {
    {"clean",
     "Clean",
     "one soft stage; full lows, gentle levelling",
     1,
     {1, 0, 0},
     {0.08f, 0, 0},
     {0, 0, 0},
     20,
     9000,
     0.6f},
    {"grit",
     "Grit",
     "one stage breaking up; growl on the attack",
     1,
     {1, 0, 0},
     {0.2f, 0, 0},
     {0.25f, 0, 0},
     25,
     7000,
     1},
    {"driven",
     "Driven",
     "two stages; sustained, harmonically dense",
     2,
     {0.6f, 0.4f, 0},
     {0.15f, -0.12f, 0},
     {0.15f, 0.4f, 0},
     60,
     6000,
     1},
};

using dsp::kBell;
using dsp::kHighPass;

using dsp::kLowPass;

// Each curve runs from one high-pass, through three bells, to two low-passes.
constexpr dsp::CurveSection kGuitarCabinet[6] = {
    {85, 0.9f, kHighPass, 0}, {115, 1.2f, kBell, 3},     {420, 1.0f, kBell, -3.5f},
    {2700, 1.3f, kBell, 4},   {5200, 0.8f, kLowPass, 0}, {6000, 0.6f, kLowPass, 0},
};

constexpr dsp::CurveSection kBassCabinet[6] = {
    {38, 0.8f, kHighPass, 0}, {75, 1.0f, kBell, 2.5f},   {350, 0.8f, kBell, -3},
    {1800, 1.0f, kBell, 2},   {3800, 0.7f, kLowPass, 0}, {5000, 0.7f, kLowPass, 0},
};

}  // namespace

const Voicing& linear_voicing() { return kLinear; }

std::span<const Voicing> voicing_table(RigInstrument instrument) {
    if (instrument == RigInstrument::bass) return kBass;
    return kGuitar;
}

const Voicing& find_voicing(RigInstrument instrument, std::string_view name) {
    // Checked before the table, so linear needs no row in either table.
    if (name == kLinear.name) return kLinear;
    const std::span<const Voicing> table = voicing_table(instrument);
    for (const Voicing& v : table) {
        // Exact bytes, not the label: "High gain" matches no row and falls back to the third row,
        // crunch, not high_gain.
        if (v.name == name) return v;
    }
    return table[2];
}

std::span<const dsp::CurveSection, 6> cabinet_shaping(RigInstrument instrument) {
    if (instrument == RigInstrument::bass) return std::span<const dsp::CurveSection, 6>(kBassCabinet);
    return std::span<const dsp::CurveSection, 6>(kGuitarCabinet);
}

}  // namespace korvane::mosaic
