#include "engine/catalogue/snap_classic_param.h"

#include <cmath>
#include <span>

namespace korvane::catalogue {
namespace {

struct SteppedParam {
    std::string_view key;
    std::string_view name;
    std::span<const double> steps;
};

constexpr double kBusRatios[] = {2, 4, 10};
constexpr double kBusAttacks[] = {0.1, 0.3, 1, 3, 10, 30};
constexpr double kBusReleases[] = {0.1, 0.3, 0.6, 1.2};
constexpr double kFetRatios[] = {4, 8, 12, 20};

constexpr SteppedParam kStepped[] = {
    {"buscomp", "ratio", kBusRatios},
    {"buscomp", "attack_ms", kBusAttacks},
    {"buscomp", "release_s", kBusReleases},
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

double nearest_step(std::span<const double> steps, double value) {
    const double log_value = std::log(std::fmax(value, 0.000001));
    double best = steps.front();
    double best_distance = std::fabs(log_value - std::log(best));
    for (double step : steps.subspan(1)) {
        const double distance = std::fabs(log_value - std::log(step));
        if (distance < best_distance) {
            best = step;
            best_distance = distance;
        }
    }
    return std::round(best * 10000.0) / 10000.0;
}

}  // namespace

double snap_classic_param(std::string_view key, std::string_view name, double value) {
    for (const SteppedParam& p : kStepped)
        if (p.key == key && p.name == name) return nearest_step(p.steps, value);
    for (const SwitchParam& p : kSwitches)
        if (p.key == key && p.name == name) return value >= 0.5 ? 1.0 : 0.0;
    return value;
}

}  // namespace korvane::catalogue
