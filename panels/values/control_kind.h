#pragma once
#include <cstdint>

namespace korvane::panels {

// How a control shows, reads back and snaps its value.
enum class ControlKind : std::uint8_t {
    Frequency = 0,
    Decibels = 1,
    Plain = 2,
    Percent = 3,
    Milliseconds = 4,
    Ratio = 5,
    Cents = 6,
    Semitones = 7,
    Note = 8,
};

}  // namespace korvane::panels
