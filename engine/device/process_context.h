#pragma once
#include <cstdint>
#include <span>

#include "engine/device/note_event.h"

namespace korvane {

struct TempoMap;

struct ProcessContext {
    std::span<const NoteEvent> events;  // frame offsets relative to this sub-block
    double tempo = 120.0;
    std::uint32_t numerator = 4;
    std::uint32_t denominator = 4;
    std::uint64_t sample_position = 0;
    std::span<const float> sidechain_left;  // a null left pointer means no sidechain
    std::span<const float> sidechain_right;
    const TempoMap* tempo_map = nullptr;
    float sample_rate = 48000.0f;
    bool playing = false;

    bool has_sidechain() const { return sidechain_left.data() != nullptr; }
};

}  // namespace korvane
