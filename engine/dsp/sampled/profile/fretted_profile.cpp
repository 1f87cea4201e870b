/*
 * Assigns each note to a string of a fretted instrument and plays it either as a pluck or as a
 * legato move on that string. note_on takes the string from the channel or string-lock setting, or
 * else scores every playable string with string_cost; a note no string can reach falls back to
 * play_generic. Each StringState keeps the pool index and serial of its string's voice, so rings
 * can tell whether that slot still holds the string's own note. A legato move pushes the note it
 * leaves onto a small stack, and note_off pops that stack to fall back to the earlier note. hand_
 * follows the last fretted position and feeds both costs and shift noises.
 */
#include "engine/dsp/sampled/profile/fretted_profile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace korvane::sampled {

// When full, the oldest entry (index 0) is dropped by shifting the rest down, so a fifth push
// keeps the last four.
void StringState::push(std::uint8_t n, std::uint8_t v) {
    if (count == kStack) {
        std::move(stack.begin() + 1, stack.end(), stack.begin());
        --count;
    }
    stack[count++] = {n, v};
}

// Only the first match is removed, and the gap is closed so order is kept.
bool StringState::remove(std::uint8_t n) {
    for (std::size_t i = 0; i < count; ++i) {
        if (stack[i].note != n) continue;
        std::move(stack.begin() + static_cast<std::ptrdiff_t>(i) + 1, stack.begin() + count,
                  stack.begin() + static_cast<std::ptrdiff_t>(i));
        --count;
        return true;
    }
    return false;
}

namespace {

// Caps the declared count at kMaxStrings so indexes into strings_ stay in range.
std::size_t string_count(const LoadedInstrument& inst) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(inst.strings, kMaxStrings));
}

// An out-of-range articulation counts as not one-shot. One-shot, release and noise kinds never
// start a legato move.
bool kind_one_shot(const LoadedInstrument& inst, std::size_t articulation) {
    if (articulation >= inst.articulations.size()) return false;
    const ArticulationKind k = inst.articulations[articulation].kind;
    return k == ArticulationKind::oneshot || k == ArticulationKind::release || k == ArticulationKind::noise;
}

}  // namespace

void FrettedProfile::reset() {
    strings_.fill(StringState{});
    // Zero means there was no previous note, so the next note can't count as part of a chord.
    last_note_time_ = 0;
    hand_ = kResetHand;
}

// A note fits from the open note up to open plus frets; e.g. open 40 with 20 frets accepts 40
// through 60.
bool FrettedProfile::can_play(const LoadedInstrument& inst, std::size_t s, std::uint8_t note) const {
    const std::uint8_t open = inst.open_notes[s];
    return open <= note && note - open <= inst.frets;
}

bool FrettedProfile::rings(const NoteContext& context, std::size_t s) const {
    const StringState& st = strings_[s];
    // The voice counts only if its slot still has the stored serial (not reused), isn't a previous
    // voice and isn't fading.
    if (st.voice >= VoicePool::kVoices) return false;
    const SampledVoice& v = context.voices.voices[st.voice];
    return v.active && !v.previous && v.serial == st.serial && v.fade == 1.0f;
}

void FrettedProfile::fade_string(NoteContext& context, std::size_t s, float ms) {
    if (!rings(context, s)) return;
    // The per-sample fade step is 1/(ms/1000 × rate); e.g. 8 ms at 48000 Hz gives 1/384.
    context.voices.voices[strings_[s].voice].fade_within(1.0f / (ms * 0.001f * context.voices.rate));
}

void FrettedProfile::take_voice(const NoteContext& context, std::size_t s, const VoiceStart& started) {
    StringState& st = strings_[s];
    // A failed start leaves the string without a voice, so rings reports false for it.
    st.voice = started.started ? static_cast<std::uint16_t>(started.index) : StringState::kNoVoice;
    st.serial = started.started ? context.voices.voices[started.index].serial : 0;
}

float FrettedProfile::string_cost(const NoteContext& context, std::size_t s, std::uint8_t note, bool chord) const {
    const StringState& st = strings_[s];
    const auto f = static_cast<float>(note - context.instrument.open_notes[s]);
    // 0.12 per fret plus the distance from the hand, with an open string costing a flat 1; e.g.
    // fret 5 with the hand at 3 costs 0.6 + 2 = 2.6.
    float cost = 0.12f * f + (f == 0.0f ? 1.0f : std::fabs(f - hand_));
    if (!rings(context, s)) return cost;
    // A ringing string costs +0.5 once released. While held it costs +50 in a chord, so chord
    // notes spread across strings. A legato move within 5 semitones earns −2; anything else costs
    // +6.
    if (!st.held) return cost + 0.5f;
    if (chord) return cost + 50.0f;
    if (context.settings.legato && std::abs(note - st.note) <= 5 && st.note != note) return cost - 2.0f;
    return cost + 6.0f;
}

void FrettedProfile::note_on(NoteContext& context, std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) {
    const LoadedInstrument& inst = context.instrument;
    const float rate = context.voices.rate;
    const std::uint64_t since = context.time > last_note_time_ ? context.time - last_note_time_ : 0;
    // A note within 0.03 × rate samples of the previous one is part of a chord; e.g. 1440 samples
    // at 48000 Hz.
    const bool chord = last_note_time_ != 0 && static_cast<float>(since) < 0.03f * rate;
    // Time 0 is stored as 1 so that zero keeps meaning no previous note.
    last_note_time_ = context.time == 0 ? 1 : context.time;

    const std::size_t n_strings = string_count(inst);
    std::size_t chosen = kMaxStrings;
    if (n_strings > 0) {
        const std::size_t lock = context.settings.string_lock;
        // Channel c gives index n_strings−1−c and lock L gives n_strings−L; with 6 strings,
        // channel 0 and lock 1 both give index 5.
        if (context.settings.chan_strings && channel < n_strings) {
            chosen = n_strings - 1 - channel;
        } else if (lock >= 1 && lock <= n_strings) {
            chosen = n_strings - lock;
        }
        // A forced string that can't reach the note falls back to the cost search.
        if (chosen < kMaxStrings && !can_play(inst, chosen, note)) chosen = kMaxStrings;
        if (chosen == kMaxStrings) {
            float best = 0.0f;
            for (std::size_t s = 0; s < n_strings; ++s) {
                if (!can_play(inst, s, note)) continue;
                const float cost = string_cost(context, s, note, chord);
                // Only a strictly lower cost replaces the best, so ties keep the lower index.
                if (chosen == kMaxStrings || cost < best) {
                    chosen = s;
                    best = cost;
                }
            }
        }
    }
    if (chosen == kMaxStrings) return play_generic(context, note, velocity);

    StringState& st = strings_[chosen];
    // Legato needs all of these: a same-articulation, non-chord note; a held, ringing string;
    // legato enabled; and a different note within 5 semitones.
    const bool legato = !kind_one_shot(inst, context.articulation) && !chord &&
                        context.articulation == st.articulation && st.held && rings(context, chosen) &&
                        context.settings.legato && st.note != note && std::abs(note - st.note) <= 5;
    if (legato) {
        // The note being left is stacked so that releasing the new note returns to it.
        st.push(st.note, st.velocity);
        return play_string_legato(context, chosen, note, velocity);
    }
    pluck(context, chosen, note, velocity);
}

void FrettedProfile::pluck(NoteContext& context, std::size_t s, std::uint8_t note, std::uint8_t velocity) {
    const LoadedInstrument& inst = context.instrument;
    StringState& st = strings_[s];
    // A pluck drops any legato stack and fades the string's old voice before starting the new one.
    st.count = 0;
    fade_string(context, s, 8.0f);
    const auto zone = pick_zone(inst, context.articulation, note, static_cast<std::int8_t>(s));
    if (!zone) {
        // With no zone the string is cleared, forgetting its previous voice.
        st = StringState{};
        return;
    }
    const int fret = can_play(inst, s, note) ? note - inst.open_notes[s] : 0;
    const float shift = std::fabs(static_cast<float>(fret) - hand_);
    // A hand move of 3 or more frets plays a shift noise that reaches full strength at 7; e.g. a
    // shift of 3.5 gives 0.5 × fret_noise × 0.6.
    if (fret > 0 && shift >= 3.0f)
        play_extra_samples(context, ExtraSource::noises, NoiseTrigger::shift, note, static_cast<std::int8_t>(s), 64.0f,
                           std::min(shift / 7.0f, 1.0f) * context.settings.fret_noise * 0.6f);
    take_voice(context, s, start_played_note(context, *zone, note, velocity, static_cast<std::uint8_t>(s)));
    st.note = note;
    st.velocity = velocity;
    st.held = true;
    st.articulation = static_cast<std::uint16_t>(context.articulation);
    // Open strings leave the hand where it was.
    if (fret > 0) hand_ = static_cast<float>(fret);
}

void FrettedProfile::play_generic(NoteContext& context, std::uint8_t note, std::uint8_t velocity) {
    const auto zone = pick_zone(context.instrument, context.articulation, note);
    if (zone) start_played_note(context, *zone, note, velocity);
}

namespace {

// The preference of a transition's `via` for a move (lower first).
int via_preference(LegatoVia via, int interval) {
    // Moves of 3 or more semitones prefer slide, then any. Smaller moves prefer hammer going up or
    // pull going down, then any, then the opposite move, and slide last.
    if (std::abs(interval) >= 3) {
        if (via == LegatoVia::slide) return 0;
        return via == LegatoVia::any ? 1 : 3;
    }
    const LegatoVia own = interval > 0 ? LegatoVia::hammer : LegatoVia::pull;
    if (via == own) return 0;
    if (via == LegatoVia::any) return 1;
    return via == LegatoVia::slide ? 3 : 2;
}

}  // namespace

void FrettedProfile::play_string_legato(NoteContext& context, std::size_t s, std::uint8_t note, std::uint8_t velocity) {
    const LoadedInstrument& inst = context.instrument;
    StringState& st = strings_[s];
    const std::uint8_t from = st.note;
    const int interval = note - from;
    const bool ringing = rings(context, s);
    const auto str = static_cast<std::int8_t>(s);

    // A transition equal to articulations.size() means no legato sample was found.
    std::size_t transition = inst.articulations.size(), transition_zone = 0;
    int best = 0;
    if (st.articulation < inst.legato.size()) {
        for (const std::uint32_t a : inst.legato[st.articulation]) {
            if (a >= inst.articulations.size()) continue;
            // The zone is chosen with the departing note, so only transitions recorded from that
            // note qualify.
            const auto zone = pick_zone(inst, a, note, str, from);
            if (!zone) continue;
            const int pref = via_preference(inst.articulations[a].via, interval);
            if (transition == inst.articulations.size() || pref < best) {
                transition = a;
                transition_zone = *zone;
                best = pref;
            }
        }
    }
    const int fret = note - inst.open_notes[s];
    if (fret >= 1 && fret <= inst.frets) hand_ = static_cast<float>(fret);
    auto slide_noise = [&] {
        if (std::abs(interval) >= 3)
            play_extra_samples(context, ExtraSource::noises, NoiseTrigger::slide, note, str, 64.0f,
                               context.settings.fret_noise * 0.5f);
    };

    VoiceRequest r;
    r.note = note;
    r.key = note;
    r.string = static_cast<std::uint8_t>(s);
    // There are three paths: a transition sample, a pitch glide of the still-ringing voice, or a
    // soft restart in the string's articulation.
    if (transition < inst.articulations.size()) {
        fade_string(context, s, 10.0f);
        const ShapedVelocity shaped = shape_velocity(velocity, context.settings, context.random);
        r.articulation = transition;
        r.zone = transition_zone;
        r.velocity = shaped.velocity;
        r.gain = shaped.gain;
        r.attack_ms = 2.0f;
        const VoiceStart started = start_voice(context.voices, inst, r);
        slide_noise();
        take_voice(context, s, started);
    } else if (ringing && context.settings.slide_ms >= 1.0f) {
        SampledVoice& v = context.voices.voices[st.voice];
        // Each sample multiplies the increment by glide until it reaches the target after
        // slide_ms. E.g. 12 semitones up doubles the increment, and 100 ms at 48000 Hz gives glide
        // = 2^(1/4800).
        const double target = v.increment * std::exp2((note - v.note) / 12.0);
        v.target_increment = target;
        v.glide = std::pow(target / v.increment,
                           1.0 / (static_cast<double>(context.settings.slide_ms) * 0.001 * context.voices.rate));
        v.note = note;
        v.key = note;
        slide_noise();
    } else {
        fade_string(context, s, 10.0f);
        const auto zone = pick_zone(inst, st.articulation, note, str);
        if (!zone) return;
        const ShapedVelocity shaped = shape_velocity(velocity, context.settings, context.random);
        r.articulation = st.articulation;
        r.zone = *zone;
        r.velocity = shaped.velocity;
        // The restart is quieter, skips 25 ms into the sample and fades in over 8 ms, so it reads
        // as a legato change rather than a new pluck.
        r.gain = shaped.gain * 0.8f;
        r.offset_ms = 25.0f;
        r.attack_ms = 8.0f;
        take_voice(context, s, start_voice(context.voices, inst, r));
    }
    st.note = note;
    st.velocity = velocity;
    st.held = true;
}

void FrettedProfile::note_off(NoteContext& context, std::uint8_t channel, std::uint8_t note) {
    (void)channel;
    const LoadedInstrument& inst = context.instrument;
    const float k = release_coefficient(context.settings.release_ms, context.voices.rate);
    const std::size_t n_strings = string_count(inst);
    for (std::size_t s = 0; s < n_strings; ++s) {
        StringState& st = strings_[s];
        if (st.note == note && st.held) {
            // With stacked notes, releasing the current note slides back to the latest stacked
            // note, as long as the string still rings and can reach it.
            if (st.count > 0 && context.settings.legato) {
                const StringState::Held back = st.stack[--st.count];
                if (rings(context, s) && can_play(inst, s, back.note)) {
                    play_string_legato(context, s, back.note, back.velocity);
                    return;
                }
            }
            st.count = 0;
            st.held = false;
            if (!rings(context, s)) return;
            SampledVoice& v = context.voices.voices[st.voice];
            v.held = false;
            if (v.one_shot()) return;
            if (!v.releasing) {
                v.releasing = true;
                v.release_coef = k;
            }
            // Release samples use the string's own articulation, and the current selection is
            // restored afterwards.
            const std::size_t selected = context.articulation;
            context.articulation = st.articulation;
            play_extra_samples(context, ExtraSource::releases, NoiseTrigger::none, st.note, static_cast<std::int8_t>(s),
                               st.velocity, context.settings.release_noise);
            context.articulation = selected;
            return;
        }
        // A note released while buried in a stack is dropped, so the string won't return to it
        // later.
        if (st.remove(note)) return;
    }
    // Voices without a string, which play_generic starts, are released here.
    for (SampledVoice& v : context.voices.voices) {
        if (!v.active || v.previous || v.key != note || v.string >= 0 || !v.held) continue;
        v.held = false;
        if (v.one_shot() || v.releasing) continue;
        v.releasing = true;
        v.release_coef = k;
    }
}

}  // namespace korvane::sampled
