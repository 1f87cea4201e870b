/*
 * Converts between beats and seconds over constant or linearly ramping tempo segments, found by
 * binary search on their starts, so the segments must be sorted in both beats and seconds.
 * next_grid_point converts the query to beats, steps through the grid of the meter in force there,
 * and converts the point back to seconds.
 */
#include "engine/tempo/tempo_map.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

namespace korvane {
namespace {

// Tempo differences at or below this, in bpm, count as constant, so a near-flat segment is never
// divided by a near-zero slope.
constexpr double kConstantTolerance = 1e-9;
// What an empty map reads as, so a malformed map cannot crash a device.
constexpr TempoSegment kDefaultSegment{0.0, 0.0, 120.0, 120.0, std::numeric_limits<double>::infinity()};
constexpr MeterChange kDefaultMeter{0.0, 0.0, 4, 4};

// Endless segments, of infinite or NaN length, are never ramps.
bool is_ramp(const TempoSegment& s) {
    return std::isfinite(s.length_beats) && std::abs(s.bpm_end - s.bpm_start) > kConstantTolerance;
}

double slope(const TempoSegment& s) { return (s.bpm_end - s.bpm_start) / s.length_beats; }

// Last segment whose start (read by `start`) is at or before `value`; the
// first segment for values before it.
template <typename Start>
const TempoSegment& segment_at(const TempoMap& map, double value, Start start) {
    const auto& segs = map.segments;
    if (segs.empty()) return kDefaultSegment;
    auto it = std::upper_bound(segs.begin(), segs.end(), value,
                               [&](double v, const TempoSegment& s) { return v < start(s); });
    return it == segs.begin() ? segs.front() : *(it - 1);
}

// NaN and negatives give 0 and counts past the range give the largest index, so the cast cannot
// overflow.
std::uint64_t saturating_index(double m) {
    constexpr double kMax = static_cast<double>(std::numeric_limits<std::uint64_t>::max());
    if (!(m > 0.0)) return 0;
    if (m >= kMax) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(m);
}

}  // namespace

double beats_to_seconds(const TempoMap& map, double beat) {
    const TempoSegment& s = segment_at(map, beat, [](const TempoSegment& t) { return t.start_beat; });
    const double x = beat - s.start_beat;
    if (x > 0.0 && is_ramp(s)) {
        const double k = slope(s);
        // Integrating 60/(bpm_start + k x) gives this; 60 to 120 bpm over 4 beats puts beat 6 at 4
        // ln 2 + 1 s, with the beats past the ramp at bpm_end.
        const double on_ramp = (60.0 / k) * std::log((std::min(x, s.length_beats) * k + s.bpm_start) / s.bpm_start);
        return s.start_seconds + on_ramp + std::max(0.0, x - s.length_beats) * 60.0 / s.bpm_end;
    }
    return s.start_seconds + x * 60.0 / s.bpm_start;
}

double seconds_to_beats(const TempoMap& map, double seconds) {
    const TempoSegment& s = segment_at(map, seconds, [](const TempoSegment& t) { return t.start_seconds; });
    const double d = seconds - s.start_seconds;
    if (d > 0.0 && is_ramp(s)) {
        const double k = slope(s);
        const double ramp_seconds = (60.0 / k) * std::log(s.bpm_end / s.bpm_start);
        // Past the ramp the tempo holds at bpm_end, as beats_to_seconds has it.
        if (d >= ramp_seconds) return s.start_beat + s.length_beats + (d - ramp_seconds) * s.bpm_end / 60.0;
        // The inverse of the ramp formula; expm1 keeps precision when d k is small.
        return s.start_beat + s.bpm_start * std::expm1(d * k / 60.0) / k;
    }
    return s.start_beat + d * s.bpm_start / 60.0;
}

GridPoint next_grid_point(const TempoMap& map, double seconds, std::uint32_t division) {
    const double x = seconds_to_beats(map, seconds);
    const std::uint64_t div = division == 0 ? 1 : division;

    const std::span<const MeterChange> meters =
        map.meter_changes.empty() ? std::span<const MeterChange>(&kDefaultMeter, 1) : std::span(map.meter_changes);
    auto in_force = meters.begin();
    for (auto it = meters.begin(); it != meters.end(); ++it) {
        // The last listed change starting at or before the beat, within a nanobeat, is in force;
        // before all of them, the first.
        if (it->start_beat <= x + 1e-9) in_force = it;
    }
    const double f = in_force->start_beat;
    // Step in beats: 6/8 at division 1 gives 4/8 = 0.5.
    const double g = 4.0 / static_cast<double>(std::max<std::uint32_t>(in_force->denominator, 1)) / static_cast<double>(div);
    // Rounded up after taking off 1e-7 steps, so a query a hair before a point lands on it, not on
    // the next one.
    const double m_real = std::max(0.0, std::ceil((x - f) / g - 1e-7));
    const std::uint64_t m = saturating_index(m_real);
    const double o = f + g * m_real;

    const auto later = std::find_if(meters.begin(), meters.end(),
                                    [&](const MeterChange& c) { return c.start_beat > f + 1e-9; });
    // A later meter change reached first takes the point, as a bar.
    if (later != meters.end() && o >= later->start_beat - 1e-9) {
        return {kGridBar, beats_to_seconds(map, later->start_beat)};
    }
    const std::uint64_t bar = div * std::max<std::uint64_t>(in_force->numerator, 1);
    // Every numerator × division steps is a bar and every division steps a beat.
    const std::uint32_t kind = m % bar == 0 ? kGridBar : (m % div == 0 ? kGridBeat : kGridSubdivision);
    return {kind, beats_to_seconds(map, o)};
}

}  // namespace korvane
