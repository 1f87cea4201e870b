#pragma once
// Note events placed on an absolute frame timeline for the device rig.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/device/note_event.h"

namespace korvane::testing {

struct TimedNote {
    std::uint64_t frame = 0;  // from the start of the run
    NoteEvent event;          // its frame field is filled per block by the rig
};

NoteEvent note_on(std::uint8_t key, std::uint8_t velocity, std::uint8_t channel = 0);
NoteEvent note_off(std::uint8_t key, std::uint8_t velocity = 0, std::uint8_t channel = 0);
NoteEvent controller(std::uint8_t number, std::uint8_t value, std::uint8_t channel = 0);
// value 0..16383, 8192 is the centre
NoteEvent pitch_bend(std::uint16_t value, std::uint8_t channel = 0);

// `count` keys from `lowest` upward in steps of `step`, all struck at `on` and
// released at `off` (no releases when off <= on).
std::vector<TimedNote> held_notes(std::uint8_t lowest, std::size_t count, std::uint8_t velocity, std::uint64_t on,
                                  std::uint64_t off, std::uint8_t step = 3);

// A musician's worst habits over `frames`: chords and single notes across
// block boundaries, retriggers, velocity 0 and 127, keys 0 and 127, a release
// without a strike, pitch bend, sustain pedal and mod wheel, and 16 notes at
// once; every struck note is released before the end.
std::vector<TimedNote> rough_note_stream(std::uint64_t frames, double sample_rate);

// Sorted by frame, keeping the order of equal frames.
void sort_notes(std::vector<TimedNote>& notes);

}  // namespace korvane::testing
