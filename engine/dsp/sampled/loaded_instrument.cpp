/*
 * Turns a read and sorted manifest into a LoadedInstrument. assemble_instrument walks
 * articulations, zones, layers and round-robin samples, asking the caller's DecodedLookup for
 * every file. load_sample converts each sample's file-frame positions, tuning and gain into
 * device-rate values and drops what cannot play. Once all articulations exist, `for` ids are
 * resolved to indices, and the selectable list, the per-articulation legato, release and noise
 * lists and the keyswitch table are built from them. The text-to-code helpers map unknown text to
 * a default instead of failing.
 */
#include "engine/dsp/sampled/loaded_instrument.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/rollick/kit_paths.h"

namespace korvane::sampled {
namespace {

// Louder than this a sample gain gives infinities and then NaN audio.
constexpr float kMaxSampleGainDb = 48.0f;

// A missing buffer counts as 0 frames, so a sample with one output absent takes its end from the
// other.
double frames_of(const SharedPcm& pcm) { return pcm ? static_cast<double>(pcm->frames) : 0.0; }

// Buffer slot i belongs to output name i. The decoded audio is already at the load's rate, so only
// the manifest's file-frame positions are scaled by r.
std::optional<LoadedSample> load_sample(const Sample& s, const Zone& zone, const std::vector<std::string>& names,
                                        double sample_rate, float level, const DecodedLookup& decoded) {
    LoadedSample out;
    double file_rate = 0.0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto file = s.files.find(names[i]);
        if (file == s.files.end()) continue;
        std::optional<DecodedSample> d = decoded(file->second);
        // Written as !(x > 0) so that a NaN rate is also skipped. A failure skips only that
        // output.
        if (!d || !d->pcm || !(d->file_rate > 0.0)) continue;
        out.buffers[i] = std::move(d->pcm);
        file_rate = d->file_rate;
    }
    if (!out.buffers[0] && !out.buffers[1]) return std::nullopt;
    // Uses the rate of the last output that decoded. Example: an offset of 44100 in a 44.1 kHz
    // file loaded at 48 kHz becomes 48000 device frames.
    const double r = sample_rate / file_rate;
    out.end = std::max(frames_of(out.buffers[0]), frames_of(out.buffers[1]));
    // An end given in file frames can only shorten the span. An end of 4410 at 44.1 kHz becomes
    // 4800, while 200000 stays at the buffer's 96000.
    if (s.end) out.end = std::min(out.end, static_cast<double>(*s.end) * r);
    // The start is clamped to [0, end - 1], and the next line needs start < end - 1. With 96000
    // frames, offset 95999 is therefore dropped and 95998 is kept.
    if (s.offset) out.start = std::max(0.0, std::min(static_cast<double>(*s.offset) * r, out.end - 1.0));
    if (!(out.end > 0.0) || !(out.start < out.end - 1.0)) return std::nullopt;
    if (s.loop_frames) {
        const double a = static_cast<double>((*s.loop_frames)[0]) * r;
        const double b = std::min(static_cast<double>((*s.loop_frames)[1]) * r, out.end - 1.0);
        // The loop end is clamped to end - 1 first, and a reversed loop gives a negative length.
        // At 48000 frames, [47936, 48000] spans 63 frames and is ignored, while [47935, 48000]
        // spans 64 and loops.
        if (b - a >= kMinLoopFrames) {
            out.looped = true;
            out.loop_start = a;
            out.loop_end = b;
        }
    }
    // The sample's own root defaults to the zone's. Recorded at 57 for zone 60, it plays 2^(3/12)
    // faster. Tuning is clamped to ±100 cents and applied inversely, so +25 cents lowers the rate.
    const int recorded = s.root.value_or(zone.root);
    const double cents = std::clamp(static_cast<double>(s.tune_cents), -double{kMaxTuneCents}, double{kMaxTuneCents});
    out.ratio = std::exp2((zone.root - recorded) / 12.0) * std::exp2(-cents / 1200.0);
    // Capped only upward. A gain of -infinity dB gives a gain of 0. The instrument level
    // multiplies afterwards, so +1000 dB with level -6 gives +42 dB.
    const float gain_db = std::min(s.gain_db, kMaxSampleGainDb);
    out.gain = std::pow(10.0f, gain_db / 20.0f) * level;
    return out;
}

// Indices y of the given kind with zones whose `for` is absent, unknown or x.
ArticulationList serving(const LoadedInstrument& inst, const std::vector<std::optional<std::uint32_t>>& for_index,
                         ArticulationKind kind, std::uint32_t x) {
    ArticulationList list;
    for (std::uint32_t y = 0; y < inst.articulations.size(); ++y) {
        const LoadedArticulation& a = inst.articulations[y];
        // Articulations that kept no zones never serve. The list stays in articulation order.
        if (a.kind != kind || a.zones.empty()) continue;
        if (!for_index[y] || *for_index[y] == x) list.push_back(y);
    }
    return list;
}

}  // namespace

// A hash of 0 becomes 1, so a computed key never equals the 0 default of an unset key field.
std::uint64_t articulation_key(std::string_view text) {
    const std::uint64_t key = rollick::hash_name_nocase(text);
    return key == 0 ? 1 : key;
}

// Case-sensitive exact matches. Anything else, "Legato" included, plays as sustain.
ArticulationKind articulation_kind(const std::string& kind) {
    if (kind == "oneshot") return ArticulationKind::oneshot;
    if (kind == "legato") return ArticulationKind::legato;
    if (kind == "release") return ArticulationKind::release;
    if (kind == "noise") return ArticulationKind::noise;
    return ArticulationKind::sustain;
}

LegatoVia legato_via(const std::optional<std::string>& via) {
    if (via == "hammer") return LegatoVia::hammer;
    if (via == "pull") return LegatoVia::pull;
    if (via == "slide") return LegatoVia::slide;
    return LegatoVia::any;
}

NoiseTrigger noise_trigger(const std::optional<std::string>& on) {
    if (on == "shift") return NoiseTrigger::shift;
    if (on == "slide") return NoiseTrigger::slide;
    if (on == "release") return NoiseTrigger::release;
    if (on == "pedal_down") return NoiseTrigger::pedal_down;
    if (on == "pedal_up") return NoiseTrigger::pedal_up;
    return NoiseTrigger::none;
}

// Assembles in two passes: articulations first, then the tables indexed by articulation.
LoadedInstrument assemble_instrument(const InstrumentManifest& m, std::uint64_t key, double sample_rate,
                                     const DecodedLookup& decoded) {
    LoadedInstrument inst;
    inst.key = key;
    // At most kMaxOutputs names. A name's position is the buffer slot used by load_sample.
    const std::vector<std::string> names(
        m.outputs.begin(), m.outputs.begin() + static_cast<std::ptrdiff_t>(std::min(m.outputs.size(), kMaxOutputs)));
    // At least one output even when the manifest lists none.
    inst.outputs = std::max<std::size_t>(names.size(), 1);
    const float level_db = std::clamp(m.level_db, -kMaxLevelDb, kMaxLevelDb);
    const float level = std::pow(10.0f, level_db / 20.0f);

    // Counts only the layers that survive, across the whole instrument, so serials run 0, 1, 2 in
    // build order.
    std::uint16_t serial = 0;
    for (const Articulation& a : m.articulations) {
        LoadedArticulation la;
        la.id = a.id;
        la.name = a.name.empty() ? a.id : a.name;
        la.id_key = articulation_key(la.id);
        la.name_key = articulation_key(la.name);
        la.kind = articulation_kind(a.kind);
        la.via = legato_via(a.via);
        la.on = noise_trigger(a.on);
        for (const Zone& z : a.zones) {
            LoadedZone lz;
            for (const Layer& l : z.layers) {
                LoadedVelocityLayer ll;
                for (const Sample& s : l.rr) {
                    if (auto sample = load_sample(s, z, names, sample_rate, level, decoded)) {
                        ll.samples.push_back(std::move(*sample));
                    }
                }
                if (ll.samples.empty()) continue;
                ll.serial = serial++;
                ll.vel_lo = l.vel[0];
                ll.vel_hi = l.vel[1];
                lz.layers.push_back(std::move(ll));
            }
            if (lz.layers.empty()) continue;
            lz.from = z.from ? static_cast<std::int16_t>(*z.from) : std::int16_t{-1};
            lz.root = z.root;
            lz.lo = z.keys ? (*z.keys)[0] : z.root;
            lz.hi = z.keys ? (*z.keys)[1] : z.root;
            if (z.position) {
                lz.string = z.position->string;
                lz.fret = z.position->fret;
            }
            la.zones.push_back(std::move(lz));
        }
        // Kept even with no zones, so index y here is index y in m.articulations. The `for`,
        // selectable and keyswitch steps below rely on this.
        inst.articulations.push_back(std::move(la));
    }

    const auto count = static_cast<std::uint32_t>(inst.articulations.size());
    std::vector<std::optional<std::uint32_t>> for_index(count);
    for (std::uint32_t y = 0; y < count; ++y) {
        const std::optional<std::string>& target = m.articulations[y].for_id;
        if (!target) continue;
        // The first articulation with that id wins. An unknown id leaves no index, which serving
        // treats as serving every articulation.
        for (std::uint32_t x = 0; x < count; ++x) {
            if (m.articulations[x].id == *target) {
                for_index[y] = x;
                break;
            }
        }
    }
    // The lists are rebuilt for every x, so the cost grows with the square of the articulation
    // count.
    for (std::uint32_t x = 0; x < count; ++x) {
        const LoadedArticulation& a = inst.articulations[x];
        const bool playable = a.kind == ArticulationKind::sustain || a.kind == ArticulationKind::oneshot;
        if (playable && !a.zones.empty()) inst.selectable.push_back(x);
        inst.legato.push_back(serving(inst, for_index, ArticulationKind::legato, x));
        inst.releases.push_back(serving(inst, for_index, ArticulationKind::release, x));
        inst.noises.push_back(serving(inst, for_index, ArticulationKind::noise, x));
    }
    inst.keyswitches.fill(-1);
    // Only selectable articulations get keys. Walking in index order, a later articulation on the
    // same note overwrites an earlier one. `& 127` folds notes above 127, so 200 lands on 72.
    for (const std::uint32_t j : inst.selectable) {
        if (const auto& note = m.articulations[j].keyswitch)
            inst.keyswitches[*note & 127] = static_cast<std::int16_t>(j);
    }
    // Needs the exact profile text "fretted" and a fretted block. Strings beyond kMaxStrings are
    // ignored, and the unused open_notes stay 0.
    if (m.profile == "fretted" && m.fretted) {
        const std::size_t n = std::min(m.fretted->strings.size(), kMaxStrings);
        inst.strings = n;
        for (std::size_t i = 0; i < n; ++i) inst.open_notes[i] = m.fretted->strings[i].open;
        inst.frets = m.fretted->frets;
    }
    return inst;
}

}  // namespace korvane::sampled
