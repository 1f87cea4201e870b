#pragma once
// A song's tempo (constant or linearly ramping segments) and meter changes;
// converts between beats and seconds and finds the next bar, beat or
// subdivision. Queries need at least one segment (and one meter change for
// next_grid_point).
#include <cstdint>
#include <vector>

namespace korvane {

struct TempoSegment {
    double start_beat = 0.0;
    double start_seconds = 0.0;
    double bpm_start = 120.0;
    double bpm_end = 120.0;
    // Not finite: the segment has no end and plays at bpm_start throughout.
    double length_beats = 0.0;
};

struct MeterChange {
    double reserved = 0.0;  // carried for the map's owner; no query reads it
    double start_beat = 0.0;
    std::uint32_t numerator = 4;
    std::uint32_t denominator = 4;
};

struct TempoMap {
    std::vector<TempoSegment> segments;
    std::vector<MeterChange> meter_changes;
};

enum GridKind : std::uint32_t { kGridBar = 0, kGridBeat = 1, kGridSubdivision = 2 };

struct GridPoint {
    std::uint32_t kind = kGridBar;
    double seconds = 0.0;
};

double beats_to_seconds(const TempoMap& map, double beat);
double seconds_to_beats(const TempoMap& map, double seconds);
GridPoint next_grid_point(const TempoMap& map, double seconds, std::uint32_t division);

}  // namespace korvane
