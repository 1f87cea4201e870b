/*
 * Gives the choice labels of enumerated lumo and quill parameters. Each public function takes a
 * parameter index, fetches that ParamRow from the static catalogue by device key, and returns
 * nothing unless its unit is "enum". The parameter name then picks a list, first from a table of
 * exact names, then from prefix and suffix rules. All lists are constexpr arrays in this file.
 */
#include "engine/catalogue/param_choices.h"

#include "engine/catalogue/builtin_rows.h"

namespace korvane::catalogue {
namespace {

// Lumo: the bank's wavetable names, then the user slots.
constexpr std::string_view kLumoTables[] = {
    "Basic Shapes",
    "Saw",
    "Square PWM",
    "Triangle Fold",
    "Sine to Saw",
    "Saw to Square",
    "Double Saw",
    "Saw Sync Sweep",
    "Square Sync Sweep",
    "Sine Sync Sweep",
    "Rounded Analog",
    "Acid Blend",
    "Harmonic Sweep",
    "Resonant Sweep",
    "Odd Build",
    "Even Build",
    "Octaves",
    "Fifths Stack",
    "Spectral Comb",
    "Harmonic Build",
    "Bright Tilt",
    "Vowels",
    "Formant Sweep",
    "Choir",
    "Throat",
    "Talk",
    "Whisper",
    "FM 1:1",
    "FM 2:1",
    "FM 3:1",
    "FM 1:2",
    "FM Bell",
    "FM Feedback",
    "FM Keys",
    "FM Growl",
    "Drawbar Organ",
    "Pipe Organ",
    "Bell Partials",
    "Glass",
    "Tine",
    "Mallet",
    "Strings",
    "Brass",
    "Soft Pad",
    "Bit Crush",
    "Stairs",
    "Digital Grit",
    "Shaper",
    "Wavefolder",
    "Rectified",
    "Spectral Noise",
    "Metal Clusters",
    "Soft Saw Stack",
    "Triangle Saw",
    "Pulse Saw",
    "Square Tri",
    "Warm Clip",
    "Diode Saw",
    "Bright Saw",
    "Hollow Morph",
    "Soft Sync Saw",
    "Triangle Sync",
    "Deep Sync",
    "Square Sync Soft",
    "Sine Sync Wide",
    "Half Sync",
    "Sync Formant",
    "Sine Fold",
    "Triangle Wrap",
    "Asym Fold",
    "Saw Fold",
    "Phase Knee",
    "Resonant PD",
    "Double Knee",
    "Crushed Saw",
    "Downsampled Sine",
    "Lofi Triangle",
    "Crushed Square",
    "Partial Shift",
    "Stretch",
    "Window Sweep",
    "Rotating Partials",
    "Prime Partials",
    "Breathing Partials",
    "Odd Window",
    "Thirds Build",
    "Shimmer Partials",
    "Smear",
    "Square Smear",
    "Comb Sweep",
    "Sharp Comb",
    "Hollow Comb",
    "Octave Window",
    "Drift A",
    "Drift B",
    "Drift C",
    "Glass Drift",
    "Slow Lumo",
    "Aurora",
    "Halo",
    "Morning",
    "Deep Drift",
    "Cloud Comb",
    "Bass Vowels",
    "Alto Vowels",
    "Ah Oh Oo",
    "Ee Eh Ah",
    "Yoy",
    "Wow",
    "Yeah",
    "Breath Choir",
    "Oh Ee Oh Ah",
    "Vowel Scramble",
    "Soprano",
    "Whisper Vowels",
    "FM 1:3 Stack",
    "FM 4:1",
    "FM 5:1",
    "FM 3:2",
    "FM Brass",
    "FM Clang",
    "FM Sub Buzz",
    "FM Inner Sweep",
    "FM Feedback Saw",
    "FM Glass",
    "FM Wood",
    "FM Roar",
    "Growl A",
    "Growl B",
    "Growl C",
    "Growl D",
    "Growl E",
    "Growl F",
    "Growl G",
    "Growl H",
    "Sub Growl",
    "Shred",
    "Reese Spectrum",
    "Hard Sub",
    "Bronze",
    "Chime",
    "Gong",
    "Cymbal Wash",
    "Anvil",
    "Tin",
    "Singing Bowl",
    "Steel Plate",
    "Flute to Full",
    "Jazz Organ",
    "Hollow Organ",
    "Gospel Organ",
    "Theatre Organ",
    "Low Band",
    "High Band",
    "Wide Hiss",
    "Rumble",
    "Duty Steps",
    "Stepped Triangle",
    "Octave Pulse",
    "Shift Register",
    "User 1",
    "User 2",
    "User 3",
};

// Lumo modulation destinations: none, then the smoothed rows in their order.
constexpr std::string_view kLumoDestinations[] = {
    "none",
    "osc1_pos",
    "osc1_semi",
    "osc1_fine",
    "osc1_level",
    "osc1_pan",
    "osc1_detune",
    "osc1_blend",
    "osc1_width",
    "osc1_warp_amt",
    "osc2_pos",
    "osc2_semi",
    "osc2_fine",
    "osc2_level",
    "osc2_pan",
    "osc2_detune",
    "osc2_blend",
    "osc2_width",
    "osc2_warp_amt",
    "osc3_pos",
    "osc3_semi",
    "osc3_fine",
    "osc3_level",
    "osc3_pan",
    "osc3_detune",
    "osc3_blend",
    "osc3_width",
    "osc3_warp_amt",
    "sub_level",
    "sub_pan",
    "noise_level",
    "noise_pan",
    "noise_color",
    "filter1_cutoff",
    "filter1_res",
    "filter1_drive",
    "filter1_morph",
    "filter1_mix",
    "filter2_cutoff",
    "filter2_res",
    "filter2_drive",
    "filter2_morph",
    "filter2_mix",
    "filter_balance",
    "pitch",
    "fine",
    "level_db",
    "glide_ms",
    "env1_attack_ms",
    "env1_hold_ms",
    "env1_decay_ms",
    "env1_sustain",
    "env1_release_ms",
    "env2_attack_ms",
    "env2_hold_ms",
    "env2_decay_ms",
    "env2_sustain",
    "env2_release_ms",
    "env3_attack_ms",
    "env3_hold_ms",
    "env3_decay_ms",
    "env3_sustain",
    "env3_release_ms",
    "env4_attack_ms",
    "env4_hold_ms",
    "env4_decay_ms",
    "env4_sustain",
    "env4_release_ms",
    "lfo1_rate",
    "lfo2_rate",
    "lfo3_rate",
    "lfo4_rate",
    "fx_dist_drive_db",
    "fx_dist_tone_hz",
    "fx_dist_mix",
    "fx_dist_pre_hz",
    "fx_dist_dynamics",
    "fx_filter_cutoff",
    "fx_filter_res",
    "fx_filter_mix",
    "fx_chorus_rate_hz",
    "fx_chorus_depth_ms",
    "fx_chorus_delay_ms",
    "fx_chorus_feedback",
    "fx_chorus_mix",
    "fx_phaser_rate_hz",
    "fx_phaser_depth",
    "fx_phaser_center_hz",
    "fx_phaser_feedback",
    "fx_phaser_mix",
    "fx_flanger_rate_hz",
    "fx_flanger_depth_ms",
    "fx_flanger_delay_ms",
    "fx_flanger_feedback",
    "fx_flanger_mix",
    "fx_eq_low_hz",
    "fx_eq_low_db",
    "fx_eq_mid_hz",
    "fx_eq_mid_db",
    "fx_eq_mid_q",
    "fx_eq_high_hz",
    "fx_eq_high_db",
    "fx_comp_amount",
    "fx_comp_mix",
    "fx_delay_time_ms",
    "fx_delay_feedback",
    "fx_delay_low_cut",
    "fx_delay_high_cut",
    "fx_delay_mix",
    "fx_delay_diffusion",
    "fx_delay_duck",
    "fx_reverb_mix",
    "fx_shimmer_decay_s",
    "fx_shimmer_size",
    "fx_shimmer_damping",
    "fx_shimmer_amount",
    "fx_shimmer_mod",
    "fx_shimmer_predelay_ms",
    "fx_shimmer_mix",
    "fx_dimension_amount",
    "fx_dimension_rate_hz",
    "fx_dimension_mix",
    "fx_shifter_hz",
    "fx_shifter_feedback",
    "fx_shifter_spread",
    "fx_shifter_mix",
    "fx_resonator_tune",
    "fx_resonator_decay",
    "fx_resonator_damping",
    "fx_resonator_mix",
    "fx_gate_depth",
    "fx_gate_smooth",
    "fx_gate_mix",
    "fx_tape_stop",
    "fx_wah_low_hz",
    "fx_wah_range",
    "fx_wah_sensitivity",
    "fx_wah_res",
    "fx_wah_speed_ms",
    "fx_wah_mix",
    "fx_pump_depth",
    "fx_pump_smooth",
    "fx_pump_mix",
};

constexpr std::string_view kLumoModes[] = {"poly", "mono", "legato"};
constexpr std::string_view kLumoRoutings[] = {"serial", "parallel"};
// Used for every name ending in _warp_src.
constexpr std::string_view kLumoWarpSources[] = {"osc1", "osc2", "osc3", "sub"};
// Ten labels for names ending in _warp.
constexpr std::string_view kLumoWarps[] = {"off",    "sync", "bend_plus", "bend_minus", "pwm",
                                           "mirror", "fm",   "ring",      "phase_dist", "quantize"};
// Labels for names ending in _route.
constexpr std::string_view kLumoRoutes[] = {"filter1", "filter2", "both", "direct"};
constexpr std::string_view kLumoSubShapes[] = {"sine", "triangle", "saw", "square"};
constexpr std::string_view kLumoNoiseTypes[] = {"white", "pink", "brown", "digital"};
// Only for names starting with filter and ending in _type; fx_filter_type does not start with
// filter and gets kLumoFxFilterTypes through the exact table.
constexpr std::string_view kLumoFilterTypes[] = {"lp12", "lp24", "hp12",   "hp24", "bp",
                                                 "notch", "peak", "ladder", "comb", "formant"};
// For names starting with lfo and ending in _shape; sub_shape and fx_pump_shape get their own
// lists through the exact table.
constexpr std::string_view kLumoLfoShapes[] = {"sine",   "triangle",    "saw_up",        "saw_down",
                                               "square", "sample_hold", "smooth_random", "steps"};
// Sixteen labels, off first, shared by every name ending in _sync and by fx_gate_rate and
// fx_pump_rate.
constexpr std::string_view kLumoSyncs[] = {"off",  "4/1",  "2/1", "1/1",  "1/2",   "1/2t",
                                           "1/4d", "1/4",  "1/4t", "1/8d", "1/8",  "1/8t",
                                           "1/16d", "1/16", "1/16t", "1/32"};
// Twenty-three sources shared by mod names ending in _src and those ending in _via.
constexpr std::string_view kLumoSources[] = {
    "none",     "env1",       "env2",      "env3",   "env4",   "lfo1",     "lfo2",   "lfo3",
    "lfo4",     "velocity",   "keytrack",  "aftertouch", "modwheel", "pitchbend", "random", "macro1",
    "macro2",   "macro3",     "macro4",    "chaos",  "follower", "note_pressure", "note_slide"};
constexpr std::string_view kLumoDistTypes[] = {"soft", "tube",     "hard",  "fuzz",       "fold",
                                               "bitcrush", "diode", "sinefold", "downsample", "asym"};
constexpr std::string_view kLumoFxFilterTypes[] = {"lp", "hp", "bp", "notch"};
constexpr std::string_view kLumoCompModes[] = {"compressor", "multiband"};
constexpr std::string_view kLumoShimmerPitches[] = {"octave", "fifth", "two_octaves", "octave_down"};
constexpr std::string_view kLumoShifterModes[] = {"shift", "ring"};
constexpr std::string_view kLumoResonatorChords[] = {"unison", "octaves", "fifths",
                                                     "major",  "minor",   "sus"};
constexpr std::string_view kLumoGatePatterns[] = {"eighths",  "sixteenths", "offbeat", "gallop",
                                                  "tresillo", "syncopated", "broken",  "rolling"};
constexpr std::string_view kLumoWahDirections[] = {"up", "down"};
constexpr std::string_view kLumoWahTypes[] = {"bp", "lp"};
constexpr std::string_view kLumoPumpShapes[] = {"sidechain", "hard", "swell", "reverse",
                                                "offbeat",   "chop", "tremolo"};
constexpr std::string_view kLumoPumpTriggers[] = {"tempo", "sidechain"};

// Pairs a parameter name, or in kQuillEndings a name ending, with its labels.
struct NamedList {
    std::string_view name;
    ChoiceList list;
};

// Checked before the pattern rules in lumo_list; fx_gate_rate and fx_pump_rate reach the sync
// labels only here, since neither ends in _sync.
constexpr NamedList kLumoExact[] = {
    {"mode", kLumoModes},
    {"routing", kLumoRoutings},
    {"sub_shape", kLumoSubShapes},
    {"noise_type", kLumoNoiseTypes},
    {"fx_gate_rate", kLumoSyncs},
    {"fx_pump_rate", kLumoSyncs},
    {"fx_dist_type", kLumoDistTypes},
    {"fx_filter_type", kLumoFxFilterTypes},
    {"fx_comp_mode", kLumoCompModes},
    {"fx_shimmer_pitch", kLumoShimmerPitches},
    {"fx_shifter_mode", kLumoShifterModes},
    {"fx_resonator_chord", kLumoResonatorChords},
    {"fx_gate_pattern", kLumoGatePatterns},
    {"fx_wah_direction", kLumoWahDirections},
    {"fx_wah_type", kLumoWahTypes},
    {"fx_pump_shape", kLumoPumpShapes},
    {"fx_pump_trigger", kLumoPumpTriggers},
};

// The quill lists follow the same scheme: exact names first, then name endings.
constexpr std::string_view kQuillVoicings[] = {"mono", "duo"};
constexpr std::string_view kQuillPriorities[] = {"last", "low", "high"};
constexpr std::string_view kQuillGlideModes[] = {"always", "legato"};
constexpr std::string_view kQuillGlideCurves[] = {"linear", "exponential"};
constexpr std::string_view kQuillEnvTriggers[] = {"retrigger", "legato"};
// Seven wave labels; names ending in _wave get all of them, while osc3_wave is cut to the first
// six, without variable.
constexpr std::string_view kQuillWaves[] = {"triangle",   "sharktooth",   "saw",     "square",
                                            "wide_pulse", "narrow_pulse", "variable"};
// For names ending in _octave; sub_octave is matched by name first and gets kQuillSubOctaves
// instead.
constexpr std::string_view kQuillFootages[] = {"32", "16", "8", "4", "2"};
constexpr std::string_view kQuillSubOctaves[] = {"-1", "-2"};
constexpr std::string_view kQuillSubWaves[] = {"square", "sine"};
constexpr std::string_view kQuillNoiseTypes[] = {"white", "pink"};
constexpr std::string_view kQuillSlopes[] = {"6", "12", "18", "24"};
constexpr std::string_view kQuillKeytracks[] = {"off", "third", "two_thirds", "full"};
constexpr std::string_view kQuillLfoShapes[] = {"triangle", "square",      "saw_up",       "saw_down",
                                                "sine",     "sample_hold", "smooth_random"};
// Fourteen sync labels; compared with lumo's sixteen they lack 1/2t and 1/16d.
constexpr std::string_view kQuillSyncs[] = {"off", "4/1",  "2/1", "1/1",  "1/2",  "1/4d", "1/4",
                                            "1/4t", "1/8d", "1/8", "1/8t", "1/16", "1/16t", "1/32"};
// Eleven sources, matching the range 0 to 10 that the catalogue test expects for mod6_src.
constexpr std::string_view kQuillSources[] = {"none",       "lfo1",    "lfo2",     "osc3",
                                              "filter_env", "amp_env", "noise",    "velocity",
                                              "keytrack",   "modwheel", "aftertouch"};
constexpr std::string_view kQuillDestinations[] = {"none",      "pitch", "osc2_pitch",
                                                   "cutoff",    "resonance", "wave",
                                                   "pwm",       "amp",   "drive"};
constexpr std::string_view kQuillArpModes[] = {"up", "down", "up_down", "order", "random"};
// Shared by arp_rate and seq_rate through the exact table, since neither name ends in a listed
// suffix.
constexpr std::string_view kQuillRates[] = {"1/4", "1/8d", "1/8", "1/8t", "1/16", "1/16t", "1/32"};

// Exact names shadow the endings below: osc3_wave and sub_wave would otherwise match _wave,
// sub_octave would match _octave, and delay_sync would match _sync with the same list.
constexpr NamedList kQuillExact[] = {
    {"voicing", kQuillVoicings},
    {"priority", kQuillPriorities},
    {"glide_mode", kQuillGlideModes},
    {"glide_curve", kQuillGlideCurves},
    {"env_trigger", kQuillEnvTriggers},
    {"osc3_wave", ChoiceList(kQuillWaves).first(6)},
    {"sub_octave", kQuillSubOctaves},
    {"sub_wave", kQuillSubWaves},
    {"noise_type", kQuillNoiseTypes},
    {"slope", kQuillSlopes},
    {"keytrack", kQuillKeytracks},
    {"arp_mode", kQuillArpModes},
    {"arp_rate", kQuillRates},
    {"seq_rate", kQuillRates},
    {"delay_sync", kQuillSyncs},
};

// Tried in order after the exact table; the first ending that matches wins.
constexpr NamedList kQuillEndings[] = {
    {"_wave", kQuillWaves},     {"_octave", kQuillFootages}, {"_shape", kQuillLfoShapes},
    {"_sync", kQuillSyncs},     {"_src", kQuillSources},     {"_dst", kQuillDestinations},
};

// Scans both row lists for the key and returns the parameter at index, or null when the key is
// absent or the index is past the row's end; only the first row with that key counts. It does not
// go through find_row, so neither the brindle alias nor the community row applies.
const ParamRow* static_param(std::string_view key, std::size_t index) {
    for (auto rows : {main_rows(), further_rows()})
        for (const BuiltinRow& row : rows)
            if (row.key == key) return index < row.params.size() ? &row.params[index] : nullptr;
    return nullptr;
}

// Linear scan; the first entry with an equal name wins.
std::optional<ChoiceList> exact(std::span<const NamedList> lists, std::string_view name) {
    for (const NamedList& l : lists)
        if (l.name == name) return l.list;
    return std::nullopt;
}

// Rules are tried in order and the first match wins.
std::optional<ChoiceList> lumo_list(std::string_view name) {
    if (auto list = exact(kLumoExact, name)) return list;
    // Every name ending in _table gets the full wavetable list, user slots included.
    if (name.ends_with("_table")) return ChoiceList(kLumoTables);
    if (name.ends_with("_warp_src")) return ChoiceList(kLumoWarpSources);
    // A name such as osc1_warp_src does not end in _warp, so this rule and the one above never
    // overlap.
    if (name.ends_with("_warp")) return ChoiceList(kLumoWarps);
    if (name.ends_with("_route")) return ChoiceList(kLumoRoutes);
    if (name.starts_with("filter") && name.ends_with("_type")) return ChoiceList(kLumoFilterTypes);
    if (name.starts_with("lfo") && name.ends_with("_shape")) return ChoiceList(kLumoLfoShapes);
    if (name.ends_with("_sync")) return ChoiceList(kLumoSyncs);
    // The mod prefix keeps other _src names, such as the warp sources, out of this rule; _src and
    // _via names share one list.
    if (name.starts_with("mod") && (name.ends_with("_src") || name.ends_with("_via")))
        return ChoiceList(kLumoSources);
    if (name.starts_with("mod") && name.ends_with("_dst")) return ChoiceList(kLumoDestinations);
    // An enum name that no rule covers has no labels.
    return std::nullopt;
}

std::optional<ChoiceList> quill_list(std::string_view name) {
    if (auto list = exact(kQuillExact, name)) return list;
    for (const NamedList& l : kQuillEndings)
        if (name.ends_with(l.name)) return l.list;
    return std::nullopt;
}

}  // namespace

// An index past lumo's 495 rows, or a row with another unit such as osc1_on with unit bool, gives
// nullopt. osc1_warp_src, an enum from 0 to 3 in the catalogue test, passes, and lumo_list returns
// the four warp sources.
std::optional<ChoiceList> lumo_param_choices(std::size_t row) {
    const ParamRow* p = static_param("lumo", row);
    if (p == nullptr || p->unit != "enum") return std::nullopt;
    return lumo_list(p->name);
}

// Same path for quill: mod6_src is an enum whose _src ending yields kQuillSources, while an index
// past the 195 quill rows yields nullopt.
std::optional<ChoiceList> quill_param_choices(std::size_t row) {
    const ParamRow* p = static_param("quill", row);
    if (p == nullptr || p->unit != "enum") return std::nullopt;
    return quill_list(p->name);
}

}  // namespace korvane::catalogue
