/*
 * Chooses the notes an eight-voice synth plays and renders that synth one sample at a time. Notes
 * come from MIDI events through handle_midi, or from a base note: track_sung_note sets it from a
 * detected pitch (followed, or as the root of an in-key harmony triad), and chord mode uses the
 * fixed root. assign_chord_voices then stacks a chord on that base and gates the voices.
 * update_voices runs once per 16-sample control tick to move envelopes and pitches, set oscillator
 * steps and refresh the normaliser and the summary fields, and render then advances up to five
 * detuned polyBLEP oscillators per voice. The caller advances clock.
 */
#include "engine/dsp/vocoder/carrier_notes.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/theory/tune_scale.h"

namespace korvane::dsp {
namespace {

// Spread so that no two voices start a chord in phase.
constexpr float kStartPhases[kCarrierVoices][kMostOscillators] = {
    {0.260999f, 0.910736f, 0.248429f, 0.377628f, 0.834372f}, {0.086020f, 0.586733f, 0.277360f, 0.877582f, 0.735022f},
    {0.077539f, 0.181413f, 0.529654f, 0.988200f, 0.929853f}, {0.539146f, 0.964669f, 0.992250f, 0.850898f, 0.009184f},
    {0.598607f, 0.817883f, 0.690952f, 0.811034f, 0.254205f}, {0.321703f, 0.991505f, 0.319880f, 0.986948f, 0.102811f},
    {0.264860f, 0.670157f, 0.525312f, 0.944758f, 0.083307f}, {0.383540f, 0.528396f, 0.383482f, 0.305990f, 0.286974f},
};

// Weight of a harmony root by its scale degree.
constexpr float kDegreeWeights[8] = {1.0f, 0.5f, 0.55f, 0.8f, 0.8f, 0.7f, 0.5f, 0.4f};
// Weight given instead of the degree weight when a candidate triad's outer interval is 6
// semitones.
constexpr float kDiminishedWeight = 0.1f;
// Added once for each note of a candidate triad whose pitch class is also in the present chord, so
// ties lean toward the chord already sounding.
constexpr float kSharedNoteBonus = 0.05f;
// A harmony change needs the sung note held 140 ms and the present chord held 450 ms.
constexpr double kHarmonyNoteHoldMs = 140.0, kHarmonyChordHoldMs = 450.0;
// Follow mode waits 45 ms before moving the base, or 120 ms for a jump of 9 or more semitones.
constexpr double kFollowShortMs = 45.0, kFollowLongMs = 120.0;
// Levels below this count as silent when choosing a MIDI voice or jumping a voice's pitch.
constexpr float kSilent = 0.001f;

// The extra +12 and second modulo map negative notes to 0..11, e.g. -1 gives 11, not -1.
unsigned pitch_class(std::int64_t note) { return static_cast<unsigned>(((note % 12) + 12) % 12); }

bool in_key(const ScaleMask& mask, std::int64_t note) { return mask[pitch_class(note)] != 0; }

std::size_t mask_size(const ScaleMask& mask) {
    // Counts only entries equal to 1, while in_key accepts any nonzero flag.
    return static_cast<std::size_t>(std::count(mask.begin(), mask.end(), 1));
}

// Only masks of 5 to 8 notes get chords built from in-key steps; other masks use fixed major
// intervals.
bool key_like(const ScaleMask& mask) {
    const std::size_t n = mask_size(mask);
    return n >= 5 && n <= 8;
}

// k in-key steps above `note` (only for key-like masks, which always have a next note).
std::int32_t steps_above(std::int32_t note, int k, const ScaleMask& mask) {
    // Each step moves at least one semitone, then past out-of-key notes. In C major, 60 with k = 2
    // goes 62, then 63 to 64. The starting note need not be in the key.
    for (int i = 0; i < k; ++i) {
        ++note;
        while (!in_key(mask, note)) ++note;
    }
    return note;
}

bool chord_has_class(const CarrierChord& chord, unsigned pc) {
    for (std::size_t i = 0; i < chord.count; ++i)
        if (pitch_class(chord.notes[i]) == pc) return true;
    return false;
}

}  // namespace

// Rounds halves away from zero, so 64.5 gives 65.
std::int32_t rounded_note(float x) {
    if (std::isnan(x)) return 0;
    const float r = std::round(x);
    // 2147483647.0f rounds up to 2^31 as a float, so any r at or past it saturates instead of
    // overflowing the cast.
    if (r >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
    if (r <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

// Starts from all zeros, so only the notes the theory code marks are set.
ScaleMask scale_mask(std::size_t scale, unsigned key) {
    ScaleMask mask{};
    theory::mark_scale_notes(scale, key, mask);
    return mask;
}

// Octave and fifth ignore the mask; triad, seventh and open follow it only when it is key-like.
CarrierChord build_carrier_chord(std::int32_t n, ChordKind kind, const ScaleMask& mask) {
    const bool scaled = key_like(mask);
    auto chord = [](std::initializer_list<std::int32_t> notes) {
        CarrierChord c;
        c.count = notes.size();
        std::copy(notes.begin(), notes.end(), c.notes.begin());
        return c;
    };
    switch (kind) {
        case ChordKind::octave:
            return chord({n, n + 12});
        case ChordKind::fifth:
            return chord({n, n + 7, n + 12});
        case ChordKind::triad:
            // In C major, 62 gives 62, 65, 69. Off-key 61 gives 61, 64, 67, because the root
            // itself is not checked.
            return scaled ? chord({n, steps_above(n, 2, mask), steps_above(n, 4, mask)}) : chord({n, n + 4, n + 7});
        case ChordKind::seventh:
            return scaled ? chord({n, steps_above(n, 2, mask), steps_above(n, 4, mask), steps_above(n, 6, mask)})
                          : chord({n, n + 4, n + 7, n + 11});
        case ChordKind::open:
            // Open spreads the third an octave up. In C major, 60 gives 60, 67 (four steps) and 76
            // (two steps above 72). Without a key-like mask it gives 60, 67, 76 by fixed
            // intervals.
            return scaled ? chord({n, steps_above(n, 4, mask), steps_above(n + 12, 2, mask)})
                          : chord({n, n + 7, n + 16});
        case ChordKind::unison:
            break;
    }
    // Unison and any value outside the enum give the single note.
    return chord({n});
}

std::int32_t snap_to_scale(float pitch, const ScaleMask& mask) {
    const std::int32_t c = rounded_note(pitch);
    std::int64_t best = c;
    double best_distance = std::numeric_limits<double>::infinity();
    // Candidates run in 64-bit so c ± 6 cannot overflow near the int32 limits. Distances are
    // measured to the unrounded pitch.
    for (std::int64_t candidate = std::int64_t{c} - 6; candidate <= std::int64_t{c} + 6; ++candidate) {
        if (!in_key(mask, candidate)) continue;
        const double distance = std::fabs(static_cast<double>(candidate) - static_cast<double>(pitch));
        // Candidates ascend and a later one must be closer by more than 0.0001, so ties keep the
        // lower note. For 64.5 in C major, 64 and 65 are both 0.5 away, so 64 wins. With no in-key
        // candidate, best stays c.
        if (std::isinf(best_distance) || distance < best_distance - 0.0001) {
            best = candidate;
            best_distance = distance;
        }
    }
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(best, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// Lowest age wins; equal ages go to the lower index.
std::size_t oldest_carrier_voice(const CarrierVoices& voices) {
    std::size_t oldest = 0;
    for (std::size_t i = 1; i < voices.size(); ++i)
        if (voices[i].age < voices[oldest].age) oldest = i;
    return oldest;
}

// phase runs 0 to 1 and step is cycles per sample. Within one step after the wrap, t = phase/step
// and the residual falls from -1 at t = 0, giving 0, the jump's midpoint. Within one step before
// the wrap, the residual rises from 0 to 1, so the output bends down to 0 at phase 1. Elsewhere it
// is the plain 2·phase − 1 ramp.
float blep_saw(float phase, float step) {
    float residual = 0.0f;
    if (phase < step) {
        const float t = phase / step;
        residual = 2.0f * t - t * t - 1.0f;
    } else if (phase > 1.0f - step) {
        const float t = (phase - 1.0f) / step;
        residual = t * t + 2.0f * t + 1.0f;
    }
    return 2.0f * phase - 1.0f - residual;
}

OscillatorSpread oscillator_spread(CarrierWave wave, float detune) {
    // The super wave always has 5 oscillators, from 6 cents spread at detune 0 up to 50 at detune
    // 1; detune 0.5 gives 28. Other waves get 3 oscillators only above detune 0.01.
    if (wave == CarrierWave::super) return {5, 6.0f + 44.0f * detune};
    if (detune > 0.01f) return {3, 22.0f * detune};
    return {1, 0.0f};
}

CarrierNotes::CarrierNotes() {
    // The default mask is scale 0 in key 0; kStartPhases seeds each voice's oscillator phases.
    settings.mask = scale_mask(0, 0);
    for (std::size_t v = 0; v < kCarrierVoices; ++v)
        std::copy(std::begin(kStartPhases[v]), std::end(kStartPhases[v]), voices[v].phase.begin());
    spread_ = oscillator_spread(settings.wave, settings.detune);
}

void CarrierNotes::reset() {
    const CarrierSettings kept = settings;
    *this = CarrierNotes();
    settings = kept;
}

void CarrierNotes::release_all() {
    for (CarrierVoice& v : voices) {
        v.note = kNoNote;
        // Only gate and note are cleared, so each voice fades out through its release in
        // update_voices.
        v.gate = 0.0f;
    }
}

void CarrierNotes::handle_midi(const NoteEvent& e) {
    // Events are ignored unless the source is MIDI.
    if (settings.source != NoteSource::midi) return;
    const unsigned kind = e.status >> 4;
    const std::uint8_t m = e.data1;
    // Note-off, or note-on with velocity 0, releases every voice holding that note. The status's
    // low nibble is ignored, so all channels act alike.
    if (kind == 0x8 || (kind == 0x9 && e.data2 == 0)) {
        for (CarrierVoice& v : voices)
            if (v.note == m) {
                v.note = kNoNote;
                v.gate = 0.0f;
            }
        return;
    }
    if (kind == 0xB) {
        // Controllers 120 (all sound off) and 123 (all notes off) both release every voice.
        if (e.data1 == 120 || e.data1 == 123) release_all();
        return;
    }
    if (kind != 0x9) return;
    // note_ons is the age stamp used for stealing.
    ++note_ons;
    // Voice choice order: a voice already holding this note, then a free silent voice, then a free
    // voice still releasing, then the oldest note-on.
    auto pick = [&]() -> std::size_t {
        for (std::size_t i = 0; i < voices.size(); ++i)
            if (voices[i].note == m) return i;
        for (std::size_t i = 0; i < voices.size(); ++i)
            if (voices[i].note == kNoNote && voices[i].level < kSilent) return i;
        for (std::size_t i = 0; i < voices.size(); ++i)
            if (voices[i].note == kNoNote) return i;
        return oldest_carrier_voice(voices);
    };
    CarrierVoice& v = voices[pick()];
    v.note = m;
    v.age = note_ons;
    v.target = static_cast<float>(m);
    // A silent voice jumps to its note; a sounding voice keeps its old pitch until update_voices.
    if (v.level < kSilent) v.pitch = v.target;
    // Velocity maps the gate to 0.5..1, e.g. 64 gives 0.5 + 0.5·64/127 ≈ 0.752.
    v.gate = 0.5f + 0.5f * static_cast<float>(e.data2) / 127.0f;
}

void CarrierNotes::assign_chord_voices() {
    std::int32_t base = base_note;
    bool chosen = base_chosen;
    float offset = 0.0f;
    switch (settings.source) {
        // Follow mode adds the unsnapped part of the sung pitch to every chord note.
        case NoteSource::follow:
            offset = follow_offset;
            break;
        case NoteSource::chord:
            base = settings.root;
            // Key-built chord kinds snap the root into the key first; e.g. root 49 in C major ties
            // between 48 and 50 and snaps to 48.
            if (settings.chord == ChordKind::triad || settings.chord == ChordKind::seventh ||
                settings.chord == ChordKind::open)
                base = snap_to_scale(static_cast<float>(base), settings.mask);
            // Chord mode always sounds, even before any note has been sung.
            chosen = true;
            break;
        default:
            break;
    }
    const CarrierChord chord = build_carrier_chord(base, settings.chord, settings.mask);
    const float shift = 12.0f * static_cast<float>(settings.octave);
    for (std::size_t i = 0; i < voices.size(); ++i) {
        CarrierVoice& v = voices[i];
        // Chord voices are never MIDI-owned, so note is cleared on each voice.
        v.note = kNoNote;
        // Voices past the chord's size, or all voices before a base is chosen, are released.
        if (!chosen || i >= chord.count) {
            v.gate = 0.0f;
            continue;
        }
        v.target = static_cast<float>(chord.notes[i]) + offset + shift;
        // Only a voice that is silent and already released jumps to its target, so a reused voice
        // glides.
        if (v.level < kSilent && v.gate == 0.0f) v.pitch = v.target;
        v.gate = 1.0f;
    }
}

void CarrierNotes::update_voices(float sr) {
    // Rates are per control tick of 16 samples. At 48 kHz this is 3000 Hz, so the 4 ms attack
    // gives x = -1/12, and one tick from silence lifts the level by 1 − exp(-1/12).
    const float control_rate = sr / 16.0f;
    const bool midi = settings.source == NoteSource::midi;
    // One-pole glide coefficient; glide_ms is floored at 0.01 ms so the exponent stays finite.
    const float glide = std::exp(-1.0f / (std::max(settings.glide_ms, 0.01f) * 0.001f * control_rate));
    const float attack = -1.0f / (0.004f * control_rate);
    // MIDI voices release in 30 ms, chord and sung voices in 120 ms.
    const float release = -1.0f / ((midi ? 0.03f : 0.12f) * control_rate);
    // The octave setting is applied here only for MIDI; assign_chord_voices already adds it to the
    // targets.
    const float offset = midi ? 12.0f * static_cast<float>(settings.octave) : 0.0f;
    spread_ = oscillator_spread(settings.wave, settings.detune);
    std::array<float, kMostOscillators> ratio{};
    // Oscillator detunes spread evenly from −cents to +cents. With 5 oscillators at 28 cents, k =
    // 0, 2 and 4 get −28, 0 and +28.
    for (std::size_t k = 0; k < spread_.count; ++k) {
        const float cents =
            spread_.count == 1
                ? 0.0f
                : (static_cast<float>(k) / static_cast<float>(spread_.count - 1) - 0.5f) * 2.0f * spread_.cents;
        ratio[k] = std::exp2(cents / 1200.0f);
    }

    float summed = 0.0f;
    float lowest = std::numeric_limits<float>::infinity();
    std::uint32_t classes = 0;
    for (CarrierVoice& v : voices) {
        // Rising toward the gate uses the attack rate, and falling uses the release rate.
        const float x = v.gate > v.level ? attack : release;
        v.level += (1.0f - std::exp(x)) * (v.gate - v.level);
        // A released voice below 1e-5 is zeroed and skipped, keeping its old steps; render skips
        // level 0.
        if (v.gate == 0.0f && v.level < 1e-5f) {
            v.level = 0.0f;
            continue;
        }
        // MIDI voices take their target at once; others glide.
        v.pitch = midi ? v.target : v.pitch + (v.target - v.pitch) * (1.0f - glide);
        const float f0 = 440.0f * std::exp2((v.pitch + offset - 69.0f) / 12.0f);
        // Steps are capped at 0.45 cycles per sample, below the 0.5 Nyquist limit.
        for (std::size_t k = 0; k < spread_.count; ++k) v.step[k] = std::min(f0 * ratio[k] / sr, 0.45f);
        if (v.gate > 0.0f) {
            // Only gated voices count toward pitch_classes and lowest_pitch; the classes use the
            // rounded target, while lowest uses the gliding pitch.
            classes |= 1u << pitch_class(rounded_note(v.target + offset));
            lowest = std::min(lowest, v.pitch + offset);
        }
        summed += v.level * v.level;
    }
    // Eases 5% per tick toward 1/sqrt(oscillators × total power). Power below 1 counts as 1, so a
    // single full voice is scaled only for its oscillator count.
    normaliser += (1.0f / std::sqrt(static_cast<float>(spread_.count) * std::max(summed, 1.0f)) - normaliser) * 0.05f;
    loudest = 0.0f;
    for (const CarrierVoice& v : voices) loudest = std::max(loudest, std::clamp(v.level, 0.0f, 1.0f));
    lowest_pitch = std::isinf(lowest) ? 0.0f : lowest;
    pitch_classes = classes;
}

void CarrierNotes::track_sung_note(bool locked, float period, float rate, float sr) {
    // The negated comparison also rejects a NaN period. An unlocked result clears detected_pitch
    // but leaves base_note and follow_offset as they were.
    if (!locked || !(period > 0.0f)) {
        detected_pitch = 0.0f;
        return;
    }
    // Frequency is rate/period; a rate of 12000 and a period of 12000/440 give 440 Hz, note 69.
    detected_pitch = 12.0f * std::log2(rate / period / 440.0f) + 69.0f;
    const std::int32_t snapped = snap_to_scale(detected_pitch, settings.mask);
    // note_time marks when the snapped note last changed, so note_ms is how long it has held.
    // base_ms counts from the last base change.
    if (snapped != last_snapped) {
        last_snapped = snapped;
        note_time = clock;
    }
    const double note_ms = static_cast<double>(clock - note_time) * 1000.0 / sr;
    const double base_ms = static_cast<double>(clock - base_time) * 1000.0 / sr;
    // Every source but harmony runs follow.
    if (settings.source == NoteSource::harmony)
        choose_harmony(snapped, note_ms, base_ms);
    else
        follow(snapped, note_ms);
}

void CarrierNotes::choose_harmony(std::int32_t snapped, double note_ms, double base_ms) {
    // Harmony chords stay on whole notes.
    follow_offset = 0.0f;
    const unsigned sung = pitch_class(snapped);
    const ScaleMask& mask = settings.mask;
    const CarrierChord present = build_carrier_chord(base_note, ChordKind::triad, mask);
    // A sung note inside the present triad never moves the chord.
    if (base_chosen && chord_has_class(present, sung)) return;
    if (base_chosen && (note_ms < kHarmonyNoteHoldMs || base_ms < kHarmonyChordHoldMs)) return;

    // Without a key-like mask, the root is the sung pitch class itself.
    std::int32_t best = static_cast<std::int32_t>(sung);
    if (key_like(mask)) {
        float best_weight = -1.0f;
        std::size_t degree = 0;
        // Walking from the key's tonic, degree counts in-key notes, so m is each candidate's scale
        // degree, 0 for the tonic.
        for (unsigned i = 0; i < 12; ++i) {
            const unsigned candidate = (settings.key + i) % 12;
            if (!mask[candidate]) continue;
            const std::size_t m = degree++;
            const CarrierChord triad =
                build_carrier_chord(static_cast<std::int32_t>(candidate), ChordKind::triad, mask);
            if (!chord_has_class(triad, sung)) continue;
            float weight =
                triad.notes[2] - triad.notes[0] == 6 ? kDiminishedWeight : kDegreeWeights[std::min<std::size_t>(m, 7)];
            if (base_chosen)
                for (std::size_t k = 0; k < triad.count; ++k)
                    if (chord_has_class(present, pitch_class(triad.notes[k]))) weight += kSharedNoteBonus;
            // Strictly greater, so on equal weights the lower degree stays.
            if (weight > best_weight) {
                best_weight = weight;
                best = static_cast<std::int32_t>(candidate);
            }
        }
    }
    const std::int64_t root = settings.root;
    // Places the root's class in root..root+11, then down an octave past root+6, giving
    // root−5..root+6. G with root 48 gives 55, then 43.
    std::int64_t placed = root + static_cast<std::int64_t>(pitch_class(std::int64_t{best} - root));
    if (placed > root + 6) placed -= 12;
    base_note = static_cast<std::int32_t>(placed);
    base_chosen = true;
    base_time = clock;
}

void CarrierNotes::follow(std::int32_t snapped, double note_ms) {
    if (!base_chosen) {
        base_note = snapped;
        base_chosen = true;
        base_time = clock;
    } else if (snapped != base_note) {
        const std::int32_t held = base_note;
        // The hold time grows for large jumps so a brief leap does not move the base.
        const double wait = std::abs(std::int64_t{snapped} - held) >= 9 ? kFollowLongMs : kFollowShortMs;
        const double sung = detected_pitch;
        // The sung pitch must be more than 0.2 semitone nearer the new note. Held 64 and sung
        // 64.55 (snapping to 65) gives 0.55 against 0.65, so no move; 64.8 gives 0.8 against 0.4,
        // so it moves.
        if (note_ms >= wait && std::fabs(sung - held) > std::fabs(sung - snapped) + 0.2) {
            base_note = snapped;
            base_time = clock;
        }
    }
    // snap 1 keeps whole notes; snap 0.5 with base 64 and sung 64.4 gives offset 0.2.
    follow_offset = (1.0f - settings.snap) * (detected_pitch - static_cast<float>(base_note));
}

// Produces one output sample. It uses the steps and oscillator count from the last update_voices,
// so that must run first.
float CarrierNotes::render() {
    const std::size_t oscillators = spread_.count;
    const CarrierWave wave = settings.wave;
    float sum = 0.0f;
    for (CarrierVoice& v : voices) {
        if (v.level == 0.0f) continue;
        float value = 0.0f;
        for (std::size_t k = 0; k < oscillators; ++k) {
            const float phase = v.phase[k], step = v.step[k];
            const float saw = blep_saw(phase, step);
            // Subtracting a saw shifted by the pulse width gives a band-limited rectangle:
            // half-width for square, 0.1 for pulse, each with its own gain.
            if (wave == CarrierWave::square || wave == CarrierWave::pulse) {
                const float width = wave == CarrierWave::square ? 0.5f : 0.1f;
                float other = phase + width;
                if (other > 1.0f) other -= 1.0f;
                value += (saw - blep_saw(other, step)) * (wave == CarrierWave::square ? 0.5f : 0.85f);
            } else {
                value += saw;
            }
            float next = phase + step;
            if (next > 1.0f) next -= 1.0f;
            v.phase[k] = next;
        }
        sum += v.level * value;
    }
    // The fixed 0.4 leaves headroom on top of the normaliser.
    return sum * normaliser * 0.4f;
}

}  // namespace korvane::dsp
