#pragma once
// One MIDI message of a host block, as the block's MIDI window holds it.
#include <cstddef>
#include <cstdint>

namespace korvane::plugin {

// The most events the window holds at a time.
inline constexpr std::size_t kMidiWindow = 4096;

struct BlockMidiEvent {
    std::uint32_t time = 0;
    std::uint8_t bytes[3] = {0, 0, 0};
    std::uint8_t length = 0;
};

}  // namespace korvane::plugin
