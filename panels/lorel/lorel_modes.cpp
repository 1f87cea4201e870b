/*
 * Turns the panel's raw parameter values into rounded mode indices and a twelve-note in-key mask,
 * and builds the texts the title line shows from them. read_lorel_modes has to run first. The
 * other functions read the indices it has already clamped, so key_and_scale can index the note and
 * scale lists without checking them.
 */
#include "panels/lorel/lorel_modes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "panels/lorel/lorel_lists.h"

namespace korvane::lorel {
namespace {

unsigned clamped_index(std::optional<double> v, unsigned max) {
    // An absent or NaN value reads as index 0. Otherwise halves round away from zero and the
    // result is clamped, so 12.6 with max 11 gives 11 and -3 gives 0.
    if (!v || std::isnan(*v)) return 0;
    const double r = std::clamp(std::round(*v), 0.0, static_cast<double>(max));
    return static_cast<unsigned>(r);
}

std::string lower_case(std::string_view text) {
    std::string out(text);
    // Only ASCII capitals change; every other byte passes through unchanged.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string key_and_scale(const LorelModes& modes) {
    return std::string(kNoteNames[modes.key_i]) + " " +
           lower_case(lorel_scales()[modes.scale_i].label);
}

}  // namespace

unsigned round_unsigned(double v) {
    // The negated test also catches NaN, because NaN compares false with everything.
    if (!(v > 0.0)) return 0;
    const double r = std::round(v);
    if (r >= static_cast<double>(std::numeric_limits<unsigned>::max()))
        return std::numeric_limits<unsigned>::max();
    return static_cast<unsigned>(r);
}

LorelModes read_lorel_modes(const LorelValues& values) {
    LorelModes m;
    m.carrier_i = round_unsigned(values.carrier);
    // Any nonzero carrier index counts as sidechain, not only index 1.
    m.sidechain = m.carrier_i != 0;
    m.notes_i = round_unsigned(values.notes);
    m.chord_i = std::min(round_unsigned(values.chord), 5u);
    m.key_i = clamped_index(values.key, 11);
    m.scale_i = clamped_index(values.scale, 12);
    // Each scale degree is shifted by the key and wrapped: with key 2, degree 11 marks (11 + 2) %
    // 12 = 1.
    for (int d : lorel_scales()[m.scale_i].semitones)
        m.in_key[(static_cast<unsigned>(d) + m.key_i) % 12] = true;
    return m;
}

std::string note_text(double n) {
    std::int64_t m = 0;
    if (!std::isnan(n)) {
        const double r = std::round(n);
        constexpr double lo = std::numeric_limits<std::int32_t>::min();
        constexpr double hi = std::numeric_limits<std::int32_t>::max();
        // Clamping to the 32-bit range keeps the later cast and arithmetic from overflowing on
        // huge inputs.
        m = static_cast<std::int64_t>(std::clamp(r, lo, hi));
    }
    // The double modulo keeps the pitch class in 0..11 for negative notes. For -1 it gives 11, and
    // the octave is (-1 - 11) / 12 - 1 = -2.
    const std::int64_t pitch = ((m % 12) + 12) % 12;
    const std::int64_t octave = (m - pitch) / 12 - 1;
    return std::string(kNoteNames[static_cast<std::size_t>(pitch)]) + std::to_string(octave);
}

std::string lorel_title_sentence(const LorelModes& modes, double root) {
    if (modes.sidechain) return "The sidechain input speaks the words";
    switch (modes.notes_i) {
    case kNotesMelody:
        if (modes.chord_i == 0) return "One note on the sung melody";
        // A nonzero chord index picks its plural name at chord_i - 1, so chord_i 1 uses the first
        // entry.
        return std::string(kChordPlurals[modes.chord_i - 1]) + " on every sung note, from " +
               key_and_scale(modes);
    case kNotesHoldChord:
        return "One held chord on " + note_text(root);
    case kNotesMidi:
        return "Plays the notes the host sends it";
    default:
        // Every notes index not matched above lands here, including 3 and anything larger.
        return "Chords from " + key_and_scale(modes) +
               " that move only when the melody leaves them";
    }
}

}  // namespace korvane::lorel
