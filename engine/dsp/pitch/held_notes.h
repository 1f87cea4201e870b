#pragma once
// The MIDI notes held on a track, by note number and by pitch class.
#include <array>
#include <cstdint>

#include "engine/device/note_event.h"

namespace korvane::dsp {

struct HeldNotes {
    std::array<bool, 128> held{};
    std::array<std::uint16_t, 12> per_class{};
    std::uint16_t count = 0;

    // Note on and off (velocity 0 is off) on any channel; controllers 120
    // and 123 release everything.
    void apply(const NoteEvent& e) {
        const int type = e.status & 0xF0;
        const int note = e.data1 & 0x7F;
        if (type == 0x90 && e.data2 > 0) {
            if (held[note]) return;
            held[note] = true;
            ++per_class[note % 12];
            ++count;
        } else if (type == 0x80 || type == 0x90) {
            if (!held[note]) return;
            held[note] = false;
            --per_class[note % 12];
            --count;
        } else if (type == 0xB0 && (e.data1 == 120 || e.data1 == 123)) {
            clear();
        }
    }
    void clear() {
        held.fill(false);
        per_class.fill(0);
        count = 0;
    }
    // Bit i set while a note of pitch class i is held.
    std::uint32_t class_mask() const {
        std::uint32_t mask = 0;
        for (std::size_t i = 0; i < 12; ++i)
            if (per_class[i] > 0) mask |= 1u << i;
        return mask;
    }
};

}  // namespace korvane::dsp
