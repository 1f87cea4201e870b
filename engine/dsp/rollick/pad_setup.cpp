/*
 * Builds a kit's starting PadSetup from its manifest. Every pad begins at the defaults and takes
 * its kit.json settings, clamped to each row's range, and then the kit's own microphone mix is
 * applied. Unless the state is raw, the chosen produced mix is layered on top: its pad values,
 * then its microphones, then its bus. Inside a mix, "all" entries go first, then "group:" entries,
 * then single-pad references, so the more specific entry wins whatever order the mix's map holds
 * them in.
 */
#include "engine/dsp/rollick/pad_setup.h"

#include <algorithm>
#include <vector>

#include "engine/dsp/rollick/drum_pads.h"
#include "engine/dsp/rollick/text_case.h"
#include "engine/theory/text_trim.h"
#include "engine/theory/unicode_text.h"

namespace korvane::rollick {
namespace {

// Keys that read_pad_settings cannot map are skipped. Every accepted value is clamped to its row's
// min..max, so a kit.json level of 30 dB is stored as the 12 dB ceiling.
void apply_settings(PadSettings& pad, const ValueMap& values) {
    const auto rows = pad_param_rows();
    for (const auto& [key, value] : values) {
        const auto index = read_pad_settings(key);
        if (!index) continue;
        pad[*index] = std::clamp(value, rows[*index].min, rows[*index].max);
    }
}

// try_emplace keeps a pad's existing settings and creates a default entry only for a note not yet
// present, so mix values layer over kit.json values instead of replacing the whole pad.
void apply_to_note(PadSetup& setup, std::uint8_t note, const ValueMap& values) {
    auto [at, added] = setup.pads.try_emplace(note, default_pad_settings());
    apply_settings(at->second, values);
}

// Only level_db, pan and mute are copied, and any other key is ignored. mics[name] creates a
// default mic for a name not seen before, which is how a mix can add a microphone the kit's own
// mix lacks. These values are not clamped.
void apply_mics(std::map<std::string, MicSettings>& mics, const std::map<std::string, ValueMap>& values) {
    for (const auto& [name, levels] : values) {
        MicSettings& mic = mics[name];
        if (const auto it = levels.find("level_db"); it != levels.end()) mic.level_db = it->second;
        if (const auto it = levels.find("pan"); it != levels.end()) mic.pan = it->second;
        if (const auto it = levels.find("mute"); it != levels.end()) mic.mute = it->second;
    }
}

// Each key is trimmed and lower-cased once, so " 41 " and "GROUP:toms" match. The entries are then
// walked three times, giving the precedence all, then groups, then single pads. The group key
// passed to pads_in_group still carries its "group:" prefix. The stored pointers refer into
// mix.pads and are used only during this call.
void apply_mix_pads(PadSetup& setup, const KitManifest& kit, const MixDef& mix) {
    std::vector<std::pair<std::string, const ValueMap*>> entries;
    entries.reserve(mix.pads.size());
    for (const auto& [key, values] : mix.pads) {
        entries.emplace_back(theory::lower_case(theory::trim_space(key)), &values);
    }
    for (const auto& [key, values] : entries) {
        if (key != "all") continue;
        for (const PadDef& pad : kit.pads) apply_to_note(setup, pad.note, *values);
    }
    for (const auto& [key, values] : entries) {
        if (!key.starts_with("group:")) continue;
        for (const std::uint8_t note : pads_in_group(kit.pads, key)) apply_to_note(setup, note, *values);
    }
    for (const auto& [key, values] : entries) {
        if (key == "all" || key.starts_with("group:")) continue;
        if (const auto note = resolve_pad_ref(kit, key)) apply_to_note(setup, *note, *values);
    }
}

}  // namespace

// Returns nullptr when raw or when the kit has no mixes. A named mix is matched ignoring ASCII
// case, and a name that matches no mix falls back to the first mix, just as no name does.
const MixDef* active_mix(const KitState& state, const KitManifest& kit) {
    if (state.raw || kit.mixes.empty()) return nullptr;
    if (state.mix) {
        for (const MixDef& mix : kit.mixes) {
            if (equal_ascii_nocase(mix.name, *state.mix)) return &mix;
        }
    }
    return &kit.mixes.front();
}

// setup.pads gets an entry for every kit pad before any mix runs, so pads a mix never mentions
// still appear with their kit.json settings.
PadSetup setup_kit_pads(const KitState& state, const KitManifest& kit) {
    PadSetup setup;
    for (const PadDef& pad : kit.pads) {
        PadSettings settings = default_pad_settings();
        apply_settings(settings, pad.settings);
        setup.pads[pad.note] = settings;
    }
    // The kit's own microphone mix applies even when raw; only the produced mix is skipped.
    apply_mics(setup.mics, kit.mix);
    if (const MixDef* mix = active_mix(state, kit)) {
        setup.mix = mix->name;
        apply_mix_pads(setup, kit, *mix);
        apply_mics(setup.mics, mix->mics);
        setup.bus = mix->bus;
    }
    // raw is passed through so that later processing can bypass the pad chain, while setup.mix
    // stays empty in that case.
    setup.raw = state.raw;
    return setup;
}

}  // namespace korvane::rollick
