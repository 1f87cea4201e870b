/*
 * Finds the step nearest a value by log distance with one linear scan over the given steps.
 */
#include "engine/catalogue/classic_steps.h"

#include <cmath>

namespace korvane::catalogue {

std::size_t nearest_step(std::span<const float> steps, float value) {
    const float v = std::fmax(value, 1e-6f);
    std::size_t best = 0;
    // steps[0] is read before the loop, so steps must not be empty. With kBusRatios and 3:
    // abs(ln(3/2)) = 0.405 and abs(ln(3/4)) = 0.288, so index 1 wins.
    float best_distance = std::fabs(std::log(v / steps[0]));
    for (std::size_t i = 1; i < steps.size(); ++i) {
        const float distance = std::fabs(std::log(v / steps[i]));
        if (distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    return best;
}

}  // namespace korvane::catalogue
