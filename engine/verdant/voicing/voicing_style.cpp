/*
 * Holds the table of built-in voicing styles and looks rows up by key. Each row gives a key, a
 * description, the voice count, the centre note, the note range, the bass setting, the spread kind
 * and the rootless flag. An unknown key falls back to the piano row. A row converts to the
 * settings a chord is voiced with.
 */
#include "engine/verdant/voicing/voicing_style.h"

namespace korvane::verdant {
namespace {

// Index of the "piano" row in voicing_styles. It has to change if the table is reordered.
constexpr std::size_t kPiano = 1;

}  // namespace

// Fields follow VoicingStyle's order: voices, register_note, range_lo, range_hi, bass, spread,
// rootless. "stab", for example, has 4 voices centred on 67 within 57 to 86, a bass one octave
// down, and no root.
const std::array<VoicingStyle, kVoicingStyleCount> voicing_styles = {{
    {"stab", "four-note close stabs, rootless over the bass, up where they cut", 4, 67, 57, 86, 1, SpreadKind::Close,
     true},
    {"piano", "two-hand piano: close chord with its root, bass an octave down", 4, 64, 52, 84, 1, SpreadKind::Close,
     false},
    {"organ", "close organ chords in the middle register", 4, 63, 53, 80, 1, SpreadKind::Close, true},
    {"neo", "drop-2 rootless voicings with the tensions on top", 5, 64, 52, 86, 1, SpreadKind::Drop2, true},
    {"gospel", "tight five-note upper structures over the bass", 5, 68, 57, 88, 1, SpreadKind::Close, true},
    {"pop", "open triads and add9s, root in the bass", 4, 62, 50, 84, 1, SpreadKind::Open, false},
    {"rock", "low, full triads like a rhythm guitar", 3, 57, 47, 74, 1, SpreadKind::Close, false},
    {"guitar", "open guitar-like shapes", 4, 60, 48, 80, 1, SpreadKind::Open, false},
    {"trap", "dark close chords in the low-mid register, no bass (the 808 has it)", 4, 60, 50, 76, 0, SpreadKind::Close,
     false},
    {"keys", "drop-2 electric piano voicings", 4, 62, 52, 82, 1, SpreadKind::Drop2, true},
    {"jazz", "drop-2 rootless piano voicings", 4, 62, 52, 82, 1, SpreadKind::Drop2, true},
    {"lush", "wide spread voicings for pads and supersaws", 5, 62, 48, 88, 1, SpreadKind::Spread, false},
    {"anthem", "big spread triads and add9s", 4, 62, 48, 86, 1, SpreadKind::Spread, false},
    {"strings", "orchestral spread with the root low", 4, 60, 45, 84, 1, SpreadKind::Spread, false},
    {"funk", "high, tight stabs", 4, 70, 60, 88, 1, SpreadKind::Close, true},
    {"quartal", "chords stacked in fourths", 4, 64, 52, 88, 1, SpreadKind::Quartal, false},
}};

const VoicingStyle& voicing_style_info(std::string_view key) {
    // Linear scan with exact, case-sensitive comparison. The first matching row wins.
    for (const VoicingStyle& s : voicing_styles)
        if (s.key == key) return s;
    return voicing_styles[kPiano];
}

VoicingSettings style_voicing_settings(const VoicingStyle& style) {
    // Braced in VoicingSettings' field order, which differs from VoicingStyle's: range_lo and
    // range_hi come before register_note. The second value turns lead on and the last leaves the
    // top tone free.
    return {style.rootless, true, style.spread, style.voices, style.range_lo, style.range_hi, style.register_note,
            style.bass,     0};
}

}  // namespace korvane::verdant
