/*
 * Plays sampled notes with one voice per key. note_on picks a zone in the current articulation,
 * fades whatever already sounds on that key, then starts the voice. note_off lets go of every held
 * voice of the key and plays release samples once.
 */
#include "engine/dsp/sampled/profile/default_profile.h"

namespace korvane::sampled {

void DefaultProfile::note_on(NoteContext& context, std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) {
    (void)channel;
    const auto zone = pick_zone(context.instrument, context.articulation, note);
    if (!zone) return;
    fade_key(context.voices, note, 25.0f);
    start_played_note(context, *zone, note, velocity);
}

void DefaultProfile::note_off(NoteContext& context, std::uint8_t channel, std::uint8_t note) {
    (void)channel;
    const float k = release_coefficient(context.settings.release_ms, context.voices.rate);
    bool released = false;
    for (SampledVoice& v : context.voices.voices) {
        // Skips idle voices, voices marked previous, other keys and voices already let go, so a
        // repeated note-off changes nothing.
        if (!v.active || v.previous || v.key != note || !v.held) continue;
        v.held = false;
        if (v.one_shot()) continue;
        if (!v.releasing) {
            v.releasing = true;
            v.release_coef = k;
        }
        // Release samples play once per note-off even if several voices share the key.
        if (released) continue;
        released = true;
        const std::size_t selected = context.articulation;
        const auto& releases = context.instrument.releases;
        // The voice's own articulation is used only when it has release samples; the selection is
        // restored afterwards.
        if (v.articulation < releases.size() && !releases[v.articulation].empty())
            context.articulation = v.articulation;
        const SampledVoice voice = v;
        play_extra_samples(context, ExtraSource::releases, NoiseTrigger::none, voice.note, -1, 64.0f,
                           context.settings.release_noise);
        context.articulation = selected;
    }
}

}  // namespace korvane::sampled
