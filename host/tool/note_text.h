#pragma once
// The text form of notes and controllers that tolva-host plays and prints.
//
// Items are separated by commas, semicolons, spaces or new lines; a "#" where
// an item would start begins a comment to the end of its line. Times are in
// seconds.
//   KEY[:VELOCITY]@START+LENGTH[/CHANNEL]   a note; KEY is 0..127 or a name
//                                           such as C4 (60), F#3 or Bb-1;
//                                           VELOCITY 1..127 (100 if left
//                                           out); CHANNEL 1..16 (1)
//   ccNUMBER=VALUE@TIME[/CHANNEL]           a controller, both 0..127
//   bend=VALUE@TIME[/CHANNEL]               pitch bend, -8192..8191
// Example: "C3:110@0+0.5, E3@0.5+0.5, cc1=64@0.25, bend=2048@1".
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/result.h"

namespace korvane::host {

struct TextNote {
    enum class Kind : std::uint8_t { note, controller, bend };
    Kind kind = Kind::note;
    int key = 60;        // note key, or controller number
    int value = 100;     // note velocity, controller value or bend
    int channel = 0;     // 0..15
    double start = 0.0;  // seconds
    double length = 0.0;  // seconds, notes only
};

Result<std::vector<TextNote>> parse_notes(std::string_view text);

// One item in the text form; keys as names, times as short as they stay exact
// to the microsecond.
std::string note_text(const TextNote& note);
std::string key_name(int key);

// The end of the last note or the time of the last controller.
double notes_end(const std::vector<TextNote>& notes);

}  // namespace korvane::host
