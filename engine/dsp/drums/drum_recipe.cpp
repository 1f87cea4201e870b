/*
 * Builds the twelve pad recipes for a kit. A studio table is copied, then one of three modifier
 * functions edits chosen fields of the copy in place for the deep, electro or dusty kit. Each
 * modifier starts from studio values, so plain assignments replace them and multiplications scale
 * them. The Pad enum names rows by position, so its order must match the row order of the table
 * and the pad order the header's array size comes from.
 */
#include "engine/dsp/drums/drum_recipe.h"

namespace korvane::dsp {
namespace {

// clang-format off
constexpr DrumRecipes kStudio = {{
    // start  end    sweep  body decay  noise decay  hz     q    metal decay hz  click pan    level mode clap
    {150,   48,   0.045f, 1,    0.26f,  0.1f,  0.018f, 3000, 0.7f, 0,    0.05f, 40, 0.45f, 0,     0.95f, 0, 0},  // kick
    {265,   185,  0.03f,  0.5f, 0.1f,   0.85f, 0.15f,  4200, 0.6f, 0,    0.05f, 40, 0.2f,  0,     0.75f, 1, 0},  // snare
    {100,   100,  0.03f,  0,    0.1f,   1,     0.16f,  1300, 1.1f, 0,    0.05f, 40, 0,     0.08f, 0.7f,  1, 1},  // clap
    {1700,  1650, 0.01f,  0.5f, 0.018f, 0.5f,  0.012f, 2600, 2,    0,    0.05f, 40, 0.6f,  -0.1f, 0.6f,  1, 0},  // rim
    {100,   100,  0.03f,  0,    0.1f,   0.3f,  0.03f,  8000, 0.7f, 0.75f, 0.04f, 40, 0,    0.18f, 0.66f, 2, 0},  // hat
    {100,   100,  0.03f,  0,    0.1f,   0.25f, 0.24f,  8000, 0.7f, 0.75f, 0.3f, 40, 0,     0.18f, 0.6f,  2, 0},  // open_hat
    {150,   86,   0.07f,  0.9f, 0.3f,   0.08f, 0.03f,  2500, 0.7f, 0,    0.05f, 40, 0.2f,  0.3f,  0.75f, 0, 0},  // tom_low
    {215,   126,  0.06f,  0.9f, 0.26f,  0.08f, 0.03f,  3000, 0.7f, 0,    0.05f, 40, 0.2f,  0,     0.72f, 0, 0},  // tom_mid
    {300,   178,  0.05f,  0.9f, 0.22f,  0.08f, 0.03f,  3500, 0.7f, 0,    0.05f, 40, 0.2f,  -0.3f, 0.7f,  0, 0},  // tom_high
    {100,   100,  0.03f,  0,    0.1f,   0.55f, 0.9f,   5000, 0.7f, 0.5f, 1.1f,  47, 0,     -0.25f, 0.38f, 2, 0}, // crash
    {100,   100,  0.03f,  0,    0.1f,   0.1f,  0.3f,   6500, 0.7f, 0.55f, 0.7f, 62, 0.25f, 0.3f,  0.58f, 2, 0},  // ride
    {345,   318,  0.02f,  0.85f, 0.13f, 0.12f, 0.01f,  2200, 1.2f, 0,    0.05f, 40, 0.3f,  -0.2f, 0.6f,  1, 0},  // perc
}};
// clang-format on

enum Pad : std::size_t { kKick, kSnare, kClap, kRim, kHat, kOpenHat, kTomLow, kTomMid, kTomHigh, kCrash, kRide, kPerc };

// The three tom rows, so a modifier can scale all toms in one loop.
constexpr Pad kToms[] = {kTomLow, kTomMid, kTomHigh};

// Darker kit: a lower, longer kick and longer snare and clap noise. Toms drop and ring longer,
// e.g. tom_low ends at 86 * 0.85 = 73.1 Hz with a body decay of 0.3 * 1.4 = 0.42 s.
void make_deep(DrumRecipes& r) {
    r[kKick].start_hz = 120;
    r[kKick].end_hz = 41;
    r[kKick].sweep_s = 0.06f;
    r[kKick].body_decay_s = 0.38f;
    r[kKick].click = 0.2f;
    r[kSnare].start_hz = 220;
    r[kSnare].end_hz = 160;
    r[kSnare].noise_decay_s = 0.2f;
    r[kSnare].noise_hz = 3200;
    r[kClap].noise_decay_s = 0.22f;
    r[kHat].metal_decay_s = 0.03f;
    for (Pad tom : kToms) {
        r[tom].end_hz *= 0.85f;
        r[tom].body_decay_s *= 1.4f;
    }
}

// Brighter kit: a fast, high-starting, clicky kick and high-pass snare noise. Toms start higher
// and sweep slower, e.g. tom_mid starts at 215 * 1.9 = 408.5 Hz.
void make_electro(DrumRecipes& r) {
    r[kKick].start_hz = 320;
    r[kKick].end_hz = 52;
    r[kKick].sweep_s = 0.022f;
    r[kKick].body_decay_s = 0.2f;
    r[kKick].click = 0.9f;
    r[kSnare].start_hz = 330;
    r[kSnare].end_hz = 200;
    r[kSnare].body = 0.35f;
    r[kSnare].noise_decay_s = 0.12f;
    r[kSnare].noise_hz = 2600;
    r[kSnare].noise_mode = 2;
    r[kClap].noise_hz = 1700;
    for (Pad tom : kToms) {
        r[tom].start_hz *= 1.9f;
        r[tom].sweep_s = 0.09f;
    }
    r[kPerc].start_hz = 820;
    r[kPerc].end_hz = 800;
    r[kPerc].body_decay_s = 0.09f;
    // Only pads with a nonzero metal amount are shifted: hat, open_hat, crash and ride. For
    // example, the hat's metal_hz goes from 40 to 44.8.
    for (DrumRecipe& pad : r)
        if (pad.metal > 0) pad.metal_hz *= 1.12f;
}

// Shortens every decay, lowers every noise band and halves the click on all twelve pads, e.g. the
// snare's noise_hz goes from 4200 to 2604.
void make_dusty(DrumRecipes& r) {
    for (DrumRecipe& pad : r) {
        pad.body_decay_s *= 0.8f;
        pad.noise_decay_s *= 0.75f;
        pad.noise_hz *= 0.62f;
        pad.metal_decay_s *= 0.7f;
        pad.click *= 0.5f;
        if (pad.metal > 0) pad.metal_hz *= 0.86f;
    }
    // The kick's pitch is set after the loop; the loop never touches start_hz or end_hz, so these
    // values stand as written.
    r[kKick].start_hz = 130;
    r[kKick].end_hz = 56;
}

}  // namespace

// Any kit number without a case, kStudioKit included, gets the studio recipes unchanged.
DrumRecipes drum_kit_recipes(unsigned kit) {
    // Working on a copy keeps kStudio constant, so every call starts from the same studio values.
    DrumRecipes recipes = kStudio;
    switch (kit) {
        case kDeepKit:
            make_deep(recipes);
            break;
        case kElectroKit:
            make_electro(recipes);
            break;
        case kDustyKit:
            make_dusty(recipes);
            break;
        default:
            break;
    }
    return recipes;
}

}  // namespace korvane::dsp
