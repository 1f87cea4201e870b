#pragma once
#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>

#include "panels/lorel/lorel_modes.h"

namespace korvane::lorel {

using LorelChange = std::pair<std::string_view, double>;

// The values one selector pick writes, as one complete change.
struct LorelChanges {
    std::array<LorelChange, 3> items{};
    std::size_t count = 0;

    std::span<const LorelChange> view() const { return {items.data(), count}; }
};

enum class LorelSelector { Carrier, Notes, Chord, Key, Scale, Wave, Octave };

// What picking option p of a selector writes. A key or scale pick leaves the
// project's key behind, so it writes follow_project 0 with both values.
LorelChanges lorel_pick_changes(LorelSelector selector, std::size_t p, const LorelModes& modes);

// The lit option of the octave row for an octave value: "-2" .. "+2".
std::size_t octave_option_index(double octave);

}  // namespace korvane::lorel
