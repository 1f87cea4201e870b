#pragma once
// The stepped settings of the classic dynamics devices, in single precision
// as the devices hold them, and the one rule that picks a step.
#include <cstddef>
#include <span>

namespace korvane::catalogue {

inline constexpr float kFetRatios[] = {4.0f, 8.0f, 12.0f, 20.0f};
inline constexpr float kBusRatios[] = {2.0f, 4.0f, 10.0f};
inline constexpr float kBusAttacksMs[] = {0.1f, 0.3f, 1.0f, 3.0f, 10.0f, 30.0f};
inline constexpr float kBusReleasesS[] = {0.1f, 0.3f, 0.6f, 1.2f};

// Index of the step nearest by ratio: the value is raised to at least 1e-6
// (NaN included) and a later step wins only when abs(ln(value / step)) is
// strictly smaller, so a tie goes to the smaller step. The steps ascend.
std::size_t nearest_step(std::span<const float> steps, float value);

}  // namespace korvane::catalogue
