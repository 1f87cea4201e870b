#pragma once
#include <string_view>
#include <vector>

#include "engine/json/result.h"
#include "engine/verdant/theory/chord.h"

namespace korvane::verdant {

// The quality after a chord's root ("m7b5", "maj9#11", "7(b9, #11)", "6/9",
// "sus2") -> its tones, sorted and without repeats; or a message.
Result<std::vector<ChordTone>> parse_chord_quality(std::string_view text);

}  // namespace korvane::verdant
