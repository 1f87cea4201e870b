#pragma once
// The filter mathematics of the 24-band EQ, in double precision: one band's
// settings become a cascade of trapezoidal state-variable sections. Pure
// functions; nothing here holds state or allocates.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// The fixed tone curves other devices tabulate share the EQ's cookbook design.
#include "engine/filters/eq_curve.h"

namespace korvane::dsp {

enum EqBandType : std::uint8_t {
    kEqBell = 0,
    kEqLowShelf = 1,
    kEqHighShelf = 2,
    kEqLowCut = 3,
    kEqHighCut = 4,
    kEqNotch = 5,
    kEqBandPass = 6,
    kEqTilt = 7,
};

enum EqPlace : std::uint8_t {
    kEqStereo = 0,
    kEqLeft = 1,
    kEqRight = 2,
    kEqMid = 3,
    kEqSide = 4,
};

struct EqBandSettings {
    double freq = 1000.0;
    double gain = 0.0;
    double q = 1.0;
    double slope = 12.0;  // one of the detents
    double dyn_thresh = -30.0;
    double dyn_range = 0.0;
    std::uint8_t type = kEqBell;
    std::uint8_t place = kEqStereo;
    bool on = false;
    bool bypass = false;

    bool operator==(const EqBandSettings&) const = default;
};

// Two-pole: a trapezoidal state-variable filter, output m0·x + m1·bp + m2·lp.
// One-pole: k holds g/(1 + g), output m2·lp + m0·hp.
struct SvfSection {
    double g = 0.0;
    double k = 0.0;
    double m0 = 0.0;
    double m1 = 0.0;
    double m2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
    double a3 = 0.0;
    bool one_pole = false;
};

inline constexpr std::size_t kEqMaxSections = 8;
using EqSections = std::array<SvfSection, kEqMaxSections>;
using SvfState = std::array<double, 2>;  // ic1, ic2 (one-pole: s, unused)

inline double svf_tick(const SvfSection& s, SvfState& z, double x) {
    if (s.one_pole) {
        const double v = (x - z[0]) * s.k;
        const double lp = v + z[0];
        z[0] = lp + v;
        return s.m2 * lp + s.m0 * (x - lp);
    }
    const double t = x - z[1];
    const double bp = s.a1 * z[0] + s.a2 * t;
    const double lp = z[1] + s.a2 * z[0] + s.a3 * t;
    z[0] = 2.0 * bp - z[0];
    z[1] = 2.0 * lp - z[1];
    return s.m0 * x + s.m1 * bp + s.m2 * lp;
}

// The nearest of 6, 12, 18, 24, 36, 48, 72 and 96 dB/oct; a tie keeps the smaller.
double eq_slope_detent(double slope);

// Bells, shelves and tilts with a dynamic range beyond ±0.05 dB.
bool eq_band_is_dynamic(const EqBandSettings& band);

// Writes the band's cascade designed with `gain_db` in place of its own gain;
// returns the sections in use (1 to 8).
std::size_t design_eq_band(const EqBandSettings& band, double sample_rate, double gain_db, EqSections& out);

// What a dynamic band listens to, and what soloing a band plays through.
SvfSection design_eq_detector(const EqBandSettings& band, double sample_rate);
SvfSection design_eq_listen_filter(const EqBandSettings& band, double sample_rate);

// |H|² of a section at the prewarped frequency tan(π f / rate).
double svf_power(const SvfSection& s, double prewarped);

// The 40 points from 40 Hz to 12 kHz the loudness estimate sums over, with
// their prewarped frequencies: made once per rate.
struct EqGainGrid {
    static constexpr std::size_t kPoints = 40;
    double sample_rate = 0.0;
    std::array<double, kPoints> prewarped{};

    explicit EqGainGrid(double rate);
};

// Mean power change in dB of the enabled, unbypassed bands over the grid.
double eq_auto_gain_db(std::span<const EqBandSettings> bands, const EqGainGrid& grid, double scale);
double eq_auto_gain_db(std::span<const EqBandSettings> bands, double sample_rate, double scale);

}  // namespace korvane::dsp
