/*
 * Builds MIDI channel messages as NoteEvents with frame 0, and lists of TimedNote on an absolute
 * frame timeline. Both list builders end with sort_notes, a stable sort by frame. Events pushed at
 * the same frame therefore keep the order they were pushed in, which rough_note_stream relies on
 * wherever it places several events at one frame.
 */
#include "engine/testing/note_stream.h"

#include <algorithm>

namespace korvane::testing {

NoteEvent note_on(std::uint8_t key, std::uint8_t velocity, std::uint8_t channel) {
    // The channel is masked to its low four bits, so channel 17 lands on channel 1.
    return {0, static_cast<std::uint8_t>(0x90 | (channel & 0x0F)), key, velocity, 3};
}

NoteEvent note_off(std::uint8_t key, std::uint8_t velocity, std::uint8_t channel) {
    return {0, static_cast<std::uint8_t>(0x80 | (channel & 0x0F)), key, velocity, 3};
}

NoteEvent controller(std::uint8_t number, std::uint8_t value, std::uint8_t channel) {
    return {0, static_cast<std::uint8_t>(0xB0 | (channel & 0x0F)), number, value, 3};
}

NoteEvent pitch_bend(std::uint16_t value, std::uint8_t channel) {
    // The 14-bit value splits into two 7-bit bytes, low byte first: 8192 gives 0 then 64, and
    // 16383 gives 127 and 127.
    return {0, static_cast<std::uint8_t>(0xE0 | (channel & 0x0F)), static_cast<std::uint8_t>(value & 0x7F),
            static_cast<std::uint8_t>((value >> 7) & 0x7F), 3};
}

std::vector<TimedNote> held_notes(std::uint8_t lowest, std::size_t count, std::uint8_t velocity, std::uint64_t on,
                                  std::uint64_t off, std::uint8_t step) {
    std::vector<TimedNote> notes;
    for (std::size_t i = 0; i < count; ++i) {
        // Computed in size_t and capped at 127, so it cannot wrap: lowest 120, step 3 and count 4
        // give 120, 123, 126 and 127.
        const auto key = static_cast<std::uint8_t>(std::min<std::size_t>(127, lowest + i * step));
        notes.push_back({on, note_on(key, velocity)});
        if (off > on) notes.push_back({off, note_off(key)});
    }
    // Strikes and releases are pushed interleaved; sorting moves every strike ahead of the
    // releases while keeping key order.
    sort_notes(notes);
    return notes;
}

std::vector<TimedNote> rough_note_stream(std::uint64_t frames, double sample_rate) {
    std::vector<TimedNote> n;
    // A share of the run, truncated to a frame: 0.2 of 48000 is 9600.
    auto at = [&](double share) { return static_cast<std::uint64_t>(share * static_cast<double>(frames)); };
    // A chord straddling block edges, then its release.
    for (std::uint8_t key : {48, 52, 55, 60}) n.push_back({at(0.0) + 1, note_on(key, 100)});
    for (std::uint8_t key : {48, 52, 55, 60}) n.push_back({at(0.2), note_off(key)});
    // Extremes of key and velocity; velocity 0 is a release in MIDI.
    n.push_back({at(0.05), note_on(0, 127)});
    n.push_back({at(0.05), note_on(127, 1)});
    // This strike at velocity 0 releases the key 0 struck at 0.05.
    n.push_back({at(0.08), note_on(0, 0)});
    n.push_back({at(0.1), note_off(127)});
    // A release of a key never struck, and a retrigger without release.
    n.push_back({at(0.12), note_off(90)});
    n.push_back({at(0.15), note_on(64, 90)});
    // The same key is struck again 7 frames later, with no release in between.
    n.push_back({at(0.15) + 7, note_on(64, 30)});
    n.push_back({at(0.3), note_off(64)});
    // Controllers while notes ring: bend to both ends, sustain, mod wheel.
    n.push_back({at(0.32), note_on(67, 80)});
    n.push_back({at(0.33), pitch_bend(0)});
    n.push_back({at(0.34), pitch_bend(16383)});
    n.push_back({at(0.35), pitch_bend(8192)});
    n.push_back({at(0.36), controller(1, 127)});
    n.push_back({at(0.37), controller(64, 127)});
    n.push_back({at(0.38), note_off(67)});
    n.push_back({at(0.45), controller(64, 0)});
    n.push_back({at(0.46), controller(1, 0)});
    // Sixteen at once, struck in one frame and released across a few.
    for (std::size_t i = 0; i < 16; ++i) {
        const auto key = static_cast<std::uint8_t>(36 + 4 * i);
        n.push_back({at(0.5), note_on(key, static_cast<std::uint8_t>(40 + 5 * i))});
        // The releases are staggered one frame apart.
        n.push_back({at(0.8) + i, note_off(key)});
    }
    // Fast repeated notes, each a few milliseconds long.
    const auto short_len = static_cast<std::uint64_t>(0.004 * sample_rate) + 1;
    for (std::uint64_t i = 0; i < 8; ++i) {
        const std::uint64_t start = at(0.85) + i * 2 * short_len;
        n.push_back({start, note_on(72, 110)});
        n.push_back({start + short_len, note_off(72)});
    }
    // Events at or past the last frame are dropped, so a short run loses its late events.
    std::erase_if(n, [&](const TimedNote& t) { return t.frame >= frames; });
    sort_notes(n);
    return n;
}

void sort_notes(std::vector<TimedNote>& notes) {
    // Being stable, the sort keeps the strike of key 0 before that of key 127 at at(0.05), and
    // keeps pushed order at every other shared frame.
    std::stable_sort(notes.begin(), notes.end(),
                     [](const TimedNote& a, const TimedNote& b) { return a.frame < b.frame; });
}

}  // namespace korvane::testing
