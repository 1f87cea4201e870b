/*
 * Holds the arpeggiator's twenty rhythm patterns as one constant table, each row built by a
 * constexpr helper that copies its hits into fixed storage for eight. A hit says where in a
 * four-beat bar the whole chord is struck, how many beats it lasts and what factor scales the base
 * velocity. Rows are looked up by position, so the order of the table gives each arp_pattern value
 * its meaning, and a new row must go at the index its number should have. Positions and lengths
 * are in beats, not samples, so the table itself does not depend on tempo.
 */
#include "engine/verdant/device/rhythm_patterns.h"

#include <initializer_list>

namespace korvane::verdant {
namespace {

// Hits are copied in the order given and counted in hit_count. A pattern may have at most eight,
// the size of hit_storage, and hits() later exposes only the first hit_count of them.
constexpr RhythmPattern pattern(std::string_view key, std::string_view label, std::string_view description,
                                std::initializer_list<PatternHit> hits) {
    // Storage starts value-initialised, so entries beyond hit_count keep the default PatternHit
    // values.
    RhythmPattern p{key, label, description, {}, 0};
    for (const PatternHit& h : hits) p.hit_storage[p.hit_count++] = h;
    return p;
}

}  // namespace

const std::array<RhythmPattern, kRhythmPatternCount> rhythm_patterns = {
    pattern("whole", "Held", "each chord held for its full length: pads, ballads, trap, cinematic",
            {{0.0f, 4.0f, 1.0f}}),
    pattern("half", "Half notes", "struck on beats 1 and 3", {{0.0f, 1.95f, 1.0f}, {2.0f, 1.95f, 0.9f}}),
    pattern("quarters", "Quarters", "struck on every beat",
            {{0.0f, 0.9f, 1.0f}, {1.0f, 0.9f, 0.8f}, {2.0f, 0.9f, 0.92f}, {3.0f, 0.9f, 0.8f}}),
    pattern("eighths", "Driving eighths", "eighth notes, rock and synth drive",
            {{0.0f, 0.45f, 1.0f},
             {0.5f, 0.45f, 0.78f},
             {1.0f, 0.45f, 0.9f},
             {1.5f, 0.45f, 0.78f},
             {2.0f, 0.45f, 0.95f},
             {2.5f, 0.45f, 0.78f},
             {3.0f, 0.45f, 0.9f},
             {3.5f, 0.45f, 0.78f}}),
    pattern("pulse", "Pulse", "tight eighths for supersaws and plucks",
            {{0.0f, 0.32f, 1.0f},
             {0.5f, 0.32f, 0.8f},
             {1.0f, 0.32f, 0.92f},
             {1.5f, 0.32f, 0.8f},
             {2.0f, 0.32f, 0.96f},
             {2.5f, 0.32f, 0.8f},
             {3.0f, 0.32f, 0.92f},
             {3.5f, 0.32f, 0.8f}}),
    pattern("offbeat", "Offbeat", "on the 'and' of every beat: classic house piano",
            {{0.5f, 0.3f, 1.0f}, {1.5f, 0.3f, 0.9f}, {2.5f, 0.3f, 1.0f}, {3.5f, 0.3f, 0.9f}}),
    pattern(
        "stab", "Deep stab", "syncopated short stabs: deep house, techno",
        {{0.0f, 0.3f, 1.0f}, {0.75f, 0.22f, 0.82f}, {1.5f, 0.3f, 0.9f}, {2.5f, 0.22f, 0.85f}, {3.25f, 0.3f, 0.92f}}),
    pattern(
        "garage", "Two-step", "skippy 2-step garage chords",
        {{0.0f, 0.4f, 1.0f}, {0.75f, 0.22f, 0.8f}, {1.75f, 0.22f, 0.85f}, {2.5f, 0.4f, 0.95f}, {3.25f, 0.22f, 0.8f}}),
    pattern("gospel", "Gospel push", "long-short-long with a push into beat 3",
            {{0.0f, 1.4f, 1.0f}, {1.5f, 0.45f, 0.8f}, {2.0f, 1.9f, 0.95f}}),
    pattern("lazy", "Lazy hold", "held, played a touch behind the beat: lo-fi", {{0.06f, 3.8f, 0.9f}}),
    pattern("comp", "Jazz comp", "Charleston-style comping on 1 and the 'and' of 2",
            {{0.0f, 0.9f, 1.0f}, {1.5f, 0.9f, 0.85f}, {3.0f, 0.6f, 0.75f}}),
    pattern("afro", "Afro 3-3-2", "the 3-3-2 bounce of afrobeats",
            {{0.0f, 1.2f, 1.0f}, {1.5f, 1.2f, 0.85f}, {3.0f, 0.9f, 0.9f}}),
    pattern("piano", "Log-drum keys", "amapiano piano groove around the log drum",
            {{0.0f, 0.5f, 1.0f}, {0.75f, 0.45f, 0.8f}, {1.5f, 0.7f, 0.9f}, {2.5f, 0.45f, 0.85f}, {3.25f, 0.6f, 0.85f}}),
    pattern("funk", "Funk 16ths", "short 16th-note stabs",
            {{0.0f, 0.18f, 1.0f},
             {0.75f, 0.18f, 0.8f},
             {1.5f, 0.18f, 0.9f},
             {2.0f, 0.18f, 0.85f},
             {2.75f, 0.18f, 0.8f},
             {3.5f, 0.18f, 0.9f}}),
    pattern("twofour", "Two and four", "chords on the backbeat: country, reggae",
            {{1.0f, 0.45f, 1.0f}, {3.0f, 0.45f, 0.95f}}),
    pattern("bossa", "Bossa", "bossa nova comping", {{0.0f, 1.0f, 1.0f}, {1.5f, 1.0f, 0.85f}, {3.0f, 0.9f, 0.9f}}),
    pattern("anthem", "Anthem eighths", "driving eighths accented 3-3-2: pop and rock choruses",
            {{0.0f, 0.45f, 1.0f},
             {0.5f, 0.4f, 0.62f},
             {1.0f, 0.4f, 0.7f},
             {1.5f, 0.45f, 0.95f},
             {2.0f, 0.4f, 0.66f},
             {2.5f, 0.4f, 0.72f},
             {3.0f, 0.45f, 0.93f},
             {3.5f, 0.4f, 0.66f}}),
    pattern("neo", "Neo-soul comp",
            "a long chord, a ghosted sixteenth and a push on every half bar: neo-soul and R&B keys",
            {{0.0f, 0.7f, 1.0f},
             {0.75f, 0.2f, 0.55f},
             {1.5f, 0.4f, 0.8f},
             {2.0f, 0.7f, 0.95f},
             {2.75f, 0.2f, 0.55f},
             {3.5f, 0.4f, 0.8f}}),
    pattern(
        "push", "Offbeat push", "short stabs on the offbeats with a sixteenth push into the 'and' of three: deep house",
        {{0.5f, 0.28f, 1.0f}, {1.5f, 0.28f, 0.85f}, {2.25f, 0.18f, 0.7f}, {2.5f, 0.28f, 0.95f}, {3.5f, 0.28f, 0.85f}}),
    pattern("church", "Church triplets",
            "12/8 ballad: each beat struck with a triplet pickup into the next: gospel and soul ballads",
            {{0.0f, 0.62f, 1.0f},
             {0.667f, 0.3f, 0.55f},
             {1.0f, 0.62f, 0.82f},
             {1.667f, 0.3f, 0.6f},
             {2.0f, 0.62f, 0.95f},
             {2.667f, 0.3f, 0.55f},
             {3.0f, 0.62f, 0.82f},
             {3.667f, 0.3f, 0.6f}}),
};

}  // namespace korvane::verdant
