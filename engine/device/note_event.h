#pragma once
#include <cstdint>

namespace korvane {

struct NoteEvent {
    std::uint32_t frame = 0;  // offset within the block
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    std::uint8_t size = 0;  // valid MIDI bytes: 3, or 2 for program change and channel pressure
};
static_assert(sizeof(NoteEvent) == 8);

}  // namespace korvane
