/*
 * Shared helpers for note profiles: choosing a zone by cost, shaping velocity into a gain, drawing
 * humanize offsets, starting release and noise samples, starting a played note, and fading voices
 * by key. The random state is passed by reference and each draw advances it, so the order of calls
 * fixes which draw feeds which value. In start_played_note, shape_velocity draws before
 * humanize_offsets. Every voice is started through start_voice on the context's pool.
 */
#include "engine/dsp/sampled/profile/note_profile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace korvane::sampled {

// Scores each zone and keeps the cheapest. Only a strictly lower cost replaces the best, so on a
// tie the earlier zone wins. Returns nullopt when the articulation index is out of range, when it
// has no zones, or when every zone lies outside the note and more than 12 semitones from its root.
std::optional<std::size_t> pick_zone(const LoadedInstrument& instrument, std::size_t articulation, std::uint8_t note,
                                     std::int8_t string, std::int16_t start_note) {
    if (articulation >= instrument.articulations.size()) return std::nullopt;
    const auto& zones = instrument.articulations[articulation].zones;
    std::optional<std::size_t> best;
    int best_cost = 0;
    for (std::size_t i = 0; i < zones.size(); ++i) {
        const LoadedZone& z = zones[i];
        const bool inside = z.lo <= note && note <= z.hi;
        const int d = std::abs(static_cast<int>(z.root) - note);
        // A zone that does not hold the note is still a candidate only within an octave of its
        // root.
        if (!inside && d > 12) continue;
        // Outside zones start at 1000, so any inside zone beats them. For example, root 64 with
        // note 70 outside gives 1000 + 11 * 6 = 1066.
        int cost = inside ? d : 1000 + 11 * d;
        // The 300 penalty applies only when both the caller and the zone name a string. A zone
        // with no string adds nothing.
        if (string >= 0 && z.string != kNoString && z.string != string) cost += 300;
        // Adds 4 per semitone between the start note and the zone's from. For example, start 57
        // against from 50 adds 28.
        if (start_note >= 0 && z.from >= 0) cost += 4 * std::abs(start_note - z.from);
        if (!best || cost < best_cost) {
            best = i;
            best_cost = cost;
        }
    }
    return best;
}

ShapedVelocity shape_velocity(std::uint8_t velocity, const PlaySettings& settings, std::uint32_t& random) {
    // Clamping keeps the exponent 2^-c within [0.5, 2]. Curve 1 raises velocity 64 to about 90.16,
    // and curve -1 lowers it to about 32.25.
    const float c = std::clamp(settings.vel_curve, -1.0f, 1.0f);
    const float g = std::exp2(-c);
    float v = std::pow(static_cast<float>(velocity) / 127.0f, g) * 127.0f;
    // One draw is taken only when humanize is positive, shifting the velocity by up to plus or
    // minus 10 times humanize.
    if (settings.humanize > 0.0f) v += (2.0f * draw(random) - 1.0f) * 10.0f * settings.humanize;
    // The clamp keeps velocity in 1..127, so the gain stays between 0.55 + 0.45 / 127 and 1.0.
    v = std::clamp(v, 1.0f, 127.0f);
    return {v, 0.55f + 0.45f * v / 127.0f};
}

HumanizeOffsets humanize_offsets(const PlaySettings& settings, float rate, std::uint32_t& random) {
    const float h = settings.humanize;
    // The negated test returns zero offsets without drawing for zero, negative or NaN humanize.
    if (!(h > 0.0f)) return {};
    HumanizeOffsets out;
    // The delay is drawn before the detune. It is up to 6 ms times humanize, in samples: at 48000
    // with humanize 1 it is at most 288.
    out.delay = static_cast<std::uint32_t>(draw(random) * 0.006f * h * rate);
    // The detune lies within plus or minus 3 cents times humanize.
    out.cents = (2.0f * draw(random) - 1.0f) * 3.0f * h;
    return out;
}

std::size_t play_extra_samples(NoteContext& context, ExtraSource source, NoiseTrigger trigger, std::uint8_t note,
                               std::int8_t string, float velocity, float level) {
    // Levels at or below 0.0005 start nothing and consume no draw.
    if (level <= 0.0005f) return 0;
    const LoadedInstrument& inst = context.instrument;
    const auto& lists = source == ExtraSource::releases ? inst.releases : inst.noises;
    // A selected articulation with no list entry has nothing to play.
    if (context.articulation >= lists.size()) return 0;
    std::size_t started = 0;
    for (const std::uint32_t a : lists[context.articulation]) {
        // Indices past the articulation list are skipped, not treated as errors.
        if (a >= inst.articulations.size()) continue;
        const LoadedArticulation& art = inst.articulations[a];
        // Noise articulations play only for the matching trigger. Releases ignore the trigger.
        if (source == ExtraSource::noises && art.on != trigger) continue;
        if (art.zones.empty()) continue;
        std::size_t zone = 0;
        int best = 0;
        // The loop runs only when there are several zones; a single zone is taken as zone 0. The
        // cost is root distance plus 200 for another string. Zone 0 seeds the best, and ties keep
        // the earlier zone.
        for (std::size_t i = 0; art.zones.size() > 1 && i < art.zones.size(); ++i) {
            const LoadedZone& z = art.zones[i];
            int cost = std::abs(static_cast<int>(z.root) - note);
            if (string >= 0 && z.string != kNoString && z.string != string) cost += 200;
            if (i == 0 || cost < best) {
                zone = i;
                best = cost;
            }
        }
        const LoadedZone& z = art.zones[zone];
        VoiceRequest r;
        r.articulation = a;
        r.zone = zone;
        r.velocity = velocity;
        r.gain = level;
        // A note outside the zone plays at the zone's root. For example, note 47 in a zone
        // spanning 50..54 with root 52 plays 52.
        r.note = z.lo <= note && note <= z.hi ? note : z.root;
        // Left unkeyed, unlike a played note, which is keyed to its own note.
        r.key = SampledVoice::kNoKey;
        // A negative string means no string.
        r.string = string < 0 ? kNoString : static_cast<std::uint8_t>(string);
        if (start_voice(context.voices, inst, r).started) ++started;
    }
    return started;
}

VoiceStart start_played_note(NoteContext& context, std::size_t zone, std::uint8_t note, std::uint8_t velocity,
                             std::uint8_t string) {
    // Velocity is shaped first, then the humanize offsets are drawn. Swapping these two calls
    // would change which random value feeds which parameter.
    const ShapedVelocity shaped = shape_velocity(velocity, context.settings, context.random);
    const HumanizeOffsets human = humanize_offsets(context.settings, context.voices.rate, context.random);
    VoiceRequest r;
    r.articulation = context.articulation;
    r.zone = zone;
    r.velocity = shaped.velocity;
    r.gain = shaped.gain;
    r.delay = human.delay;
    r.cents = human.cents;
    r.note = note;
    // Keying the voice to its note is what lets fade_key find it later.
    r.key = note;
    r.string = string;
    return start_voice(context.voices, context.instrument, r);
}

float release_coefficient(float release_ms, float rate) {
    // Times under 1 ms count as 1 ms. 6.9077554 is ln 1000, so the level falls 1000 times over
    // release_ms. For example, 120 ms at 48000 gives exp(-6.9077554 / 5760) per sample.
    const float seconds = std::max(release_ms, 1.0f) / 1000.0f;
    return std::exp(-6.9077554f / (rate * seconds));
}

void fade_key(VoicePool& voices, std::uint8_t note, float ms) {
    // This is a per-sample fade step. For example, 25 ms at 48000 gives 1 / 1200.
    const float rate = 1.0f / (ms * 0.001f * voices.rate);
    // Voices marked previous are left alone.
    for (SampledVoice& v : voices.voices)
        if (v.active && !v.previous && v.key == note) v.fade_within(rate);
}

}  // namespace korvane::sampled
