/*
 * Snaps values of a few named parameters of the classic dynamics devices. Stepped ones go to the
 * nearest entry of their step table, and switches go to 0 or 1. The lookup is a linear scan of two
 * small tables by exact, case-sensitive key and name; kStepped is searched before kSwitches.
 */
#include "engine/catalogue/snap_classic_param.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "engine/catalogue/classic_steps.h"

namespace korvane::catalogue {
namespace {

struct SteppedParam {
    std::string_view key;
    std::string_view name;
    std::span<const float> steps;
};

// Each step span is borrowed from the shared step tables, and the tests expect nearest to be
// judged by ratio in single precision.
constexpr SteppedParam kStepped[] = {
    {"buscomp", "ratio", kBusRatios},
    {"buscomp", "attack_ms", kBusAttacksMs},
    {"buscomp", "release_s", kBusReleasesS},
    {"fet", "ratio", kFetRatios},
};

struct SwitchParam {
    std::string_view key;
    std::string_view name;
};

constexpr SwitchParam kSwitches[] = {
    {"buscomp", "auto_release"},
    {"fet", "all"},
    {"opto", "limit"},
    {"clipper", "delta"},
};

// The device's single-precision step written as the clean decimal it stands
// for (0.1 rather than 0.100000001490116).
// Values beyond the single-precision range saturate: converting them is undefined.
double snapped_step(std::span<const float> steps, double value) {
    // Clamping to the float range before the cast sends 1e300 and infinity to the float maximum,
    // and so to the largest step.
    constexpr double kLargest = std::numeric_limits<float>::max();
    const float step = steps[nearest_step(steps, static_cast<float>(std::clamp(value, -kLargest, kLargest)))];
    // A step finer than 0.0001 would not survive this rounding.
    return std::round(static_cast<double>(step) * 10000.0) / 10000.0;
}

}  // namespace

double snap_classic_param(std::string_view key, std::string_view name, double value) {
    for (const SteppedParam& p : kStepped)
        if (p.key == key && p.name == name) return snapped_step(p.steps, value);
    // The switch threshold is at 0.5: 0.5 gives 1 and 0.49 gives 0, and NaN gives 0 because the
    // comparison is false.
    for (const SwitchParam& p : kSwitches)
        if (p.key == key && p.name == name) return value >= 0.5 ? 1.0 : 0.0;
    // Unmatched pairs, including a case mismatch such as "Buscomp", return the value unchanged.
    return value;
}

}  // namespace korvane::catalogue
