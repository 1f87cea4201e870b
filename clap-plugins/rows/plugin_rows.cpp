/*
 * Keeps the table of built-in plug-in rows and one process-wide community row cell, and derives
 * the exported row list, the sidechain and note-input flags and the plug-in ids from them. Each
 * built-in row points at a constexpr feature array of its own, so the table and all its texts live
 * for the whole program. A community row appears in plugin_rows() only if it was registered before
 * the first call, because that call builds the list once and never rebuilds it. Building the list
 * checks every row's key against the catalogue and aborts the process on a miss.
 */
#include "clap-plugins/rows/plugin_rows.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/catalogue/find_row.h"

namespace korvane::rows {
namespace {

// Feature words per row, without the kind word. Arrays holding the same words are still separate
// objects with static storage, so each row's span stays valid for the life of the program.
constexpr std::string_view lumo_features[] = {"synthesizer", "stereo"};
constexpr std::string_view quill_features[] = {"synthesizer", "mono", "stereo"};
constexpr std::string_view rollick_features[] = {"drum-machine", "sampler", "drum", "stereo"};
constexpr std::string_view chop_features[] = {"sampler", "stereo"};
constexpr std::string_view sampled_features[] = {"sampler", "stereo"};
constexpr std::string_view synth_features[] = {"synthesizer", "stereo"};
constexpr std::string_view drums_features[] = {"drum-machine", "drum", "stereo"};
constexpr std::string_view vocoder_features[] = {"vocoder", "filter", "stereo"};
constexpr std::string_view verdant_features[] = {"chords", "utility"};
constexpr std::string_view tune_features[] = {"pitch-correction", "pitch-shifter", "stereo"};
constexpr std::string_view mosaic_features[] = {"distortion", "stereo"};
constexpr std::string_view voice_features[] = {"pitch-shifter", "stereo"};
constexpr std::string_view resonance_features[] = {"equalizer", "mixing", "stereo"};
constexpr std::string_view rider_features[] = {"mixing", "utility", "stereo"};
constexpr std::string_view halftime_features[] = {"glitch", "stereo"};
constexpr std::string_view eq_features[] = {"equalizer", "mixing", "stereo"};
constexpr std::string_view compressor_features[] = {"compressor", "mixing", "stereo"};
constexpr std::string_view gate_features[] = {"gate", "expander", "stereo"};
constexpr std::string_view deesser_features[] = {"de-esser", "mixing", "stereo"};
constexpr std::string_view limiter_features[] = {"limiter", "mastering", "stereo"};
constexpr std::string_view multiband_features[] = {"compressor", "mastering", "stereo"};
constexpr std::string_view fet_features[] = {"compressor", "mixing", "stereo"};
constexpr std::string_view opto_features[] = {"compressor", "mixing", "stereo"};
constexpr std::string_view buscomp_features[] = {"compressor", "mastering", "stereo"};
constexpr std::string_view clipper_features[] = {"limiter", "distortion", "stereo"};
constexpr std::string_view transient_features[] = {"transient-shaper", "stereo"};
constexpr std::string_view imager_features[] = {"utility", "mixing", "stereo"};
constexpr std::string_view tubeeq_features[] = {"equalizer", "mixing", "stereo"};
constexpr std::string_view bassenh_features[] = {"mixing", "stereo"};
constexpr std::string_view saturator_features[] = {"distortion", "stereo"};
constexpr std::string_view retro_features[] = {"distortion", "lo-fi", "stereo"};
constexpr std::string_view amp_features[] = {"distortion", "stereo"};
constexpr std::string_view delay_features[] = {"delay", "stereo"};
constexpr std::string_view reverb_features[] = {"reverb", "stereo"};
constexpr std::string_view chorus_features[] = {"chorus", "stereo"};
constexpr std::string_view phaser_features[] = {"phaser", "stereo"};
constexpr std::string_view flanger_features[] = {"flanger", "stereo"};
constexpr std::string_view tremolo_features[] = {"tremolo", "stereo"};
constexpr std::string_view shimmer_features[] = {"reverb", "pitch-shifter", "stereo"};
constexpr std::string_view ott_features[] = {"compressor", "stereo"};
constexpr std::string_view distortion_features[] = {"distortion", "stereo"};
constexpr std::string_view shifter_features[] = {"frequency-shifter", "stereo"};
constexpr std::string_view gater_features[] = {"glitch", "stereo"};
constexpr std::string_view autowah_features[] = {"filter", "stereo"};
constexpr std::string_view pump_features[] = {"compressor", "stereo"};

// Order is the export order: the 7 instruments first, then the effects, with "verdant" at index 8
// the only note effect, as the tests require. The row helpers below read the kind field, not the
// category text.
constexpr PluginRow kBuiltinRows[] = {
    {"lumo", "Lumo", lumo_features, "Instrument|Synth", kInstrumentRow},
    {"quill", "Quil", quill_features, "Instrument|Synth", kInstrumentRow},
    {"rollick", "Rlck", rollick_features, "Instrument|Drum", kInstrumentRow},
    {"chop", "Chop", chop_features, "Instrument|Sampler", kInstrumentRow},
    {"sampled", "Smpl", sampled_features, "Instrument|Sampler", kInstrumentRow},
    {"synth", "Bsyn", synth_features, "Instrument|Synth", kInstrumentRow},
    {"drums", "Drum", drums_features, "Instrument|Drum", kInstrumentRow},
    {"vocoder", "Lrel", vocoder_features, "Fx|Modulation", kAudioEffectRow},
    {"verdant", "Vrdt", verdant_features, "Fx|Tools", kNoteEffectRow},
    {"tune", "Tune", tune_features, "Fx|Pitch Shift", kAudioEffectRow},
    {"mosaic", "Msai", mosaic_features, "Fx|Distortion", kAudioEffectRow},
    {"voice", "Voic", voice_features, "Fx|Pitch Shift", kAudioEffectRow},
    {"resonance", "Rsnc", resonance_features, "Fx|EQ", kAudioEffectRow},
    {"rider", "Ridr", rider_features, "Fx|Dynamics", kAudioEffectRow},
    {"halftime", "HTim", halftime_features, "Fx|Modulation", kAudioEffectRow},
    {"eq", "Pequ", eq_features, "Fx|EQ", kAudioEffectRow},
    {"compressor", "Comp", compressor_features, "Fx|Dynamics", kAudioEffectRow},
    {"gate", "Gate", gate_features, "Fx|Dynamics", kAudioEffectRow},
    {"deesser", "DeEs", deesser_features, "Fx|Dynamics", kAudioEffectRow},
    {"limiter", "Limt", limiter_features, "Fx|Dynamics", kAudioEffectRow},
    {"multiband", "MbCp", multiband_features, "Fx|Dynamics", kAudioEffectRow},
    {"fet", "FetC", fet_features, "Fx|Dynamics", kAudioEffectRow},
    {"opto", "Opto", opto_features, "Fx|Dynamics", kAudioEffectRow},
    {"buscomp", "BusC", buscomp_features, "Fx|Dynamics", kAudioEffectRow},
    {"clipper", "Clip", clipper_features, "Fx|Dynamics", kAudioEffectRow},
    {"transient", "Trns", transient_features, "Fx|Dynamics", kAudioEffectRow},
    {"imager", "Imgr", imager_features, "Fx|Spatial", kAudioEffectRow},
    {"tubeeq", "TbEQ", tubeeq_features, "Fx|EQ", kAudioEffectRow},
    {"bassenh", "BsEn", bassenh_features, "Fx|Restoration", kAudioEffectRow},
    {"saturator", "Satu", saturator_features, "Fx|Distortion", kAudioEffectRow},
    {"retro", "Retr", retro_features, "Fx|Distortion", kAudioEffectRow},
    {"amp", "Ampl", amp_features, "Fx|Distortion", kAudioEffectRow},
    {"delay", "Dlay", delay_features, "Fx|Delay", kAudioEffectRow},
    {"reverb", "Rvrb", reverb_features, "Fx|Reverb", kAudioEffectRow},
    {"chorus", "Chrs", chorus_features, "Fx|Modulation", kAudioEffectRow},
    {"phaser", "Phsr", phaser_features, "Fx|Modulation", kAudioEffectRow},
    {"flanger", "Flng", flanger_features, "Fx|Modulation", kAudioEffectRow},
    {"tremolo", "Trem", tremolo_features, "Fx|Modulation", kAudioEffectRow},
    {"shimmer", "Shmr", shimmer_features, "Fx|Reverb", kAudioEffectRow},
    {"ott", "MbSq", ott_features, "Fx|Dynamics", kAudioEffectRow},
    {"distortion", "Dist", distortion_features, "Fx|Distortion", kAudioEffectRow},
    {"shifter", "FShf", shifter_features, "Fx|Modulation", kAudioEffectRow},
    {"gater", "Gatr", gater_features, "Fx|Modulation", kAudioEffectRow},
    {"autowah", "AWah", autowah_features, "Fx|Filter", kAudioEffectRow},
    {"pump", "Pump", pump_features, "Fx|Dynamics", kAudioEffectRow},
};

// Null until the first successful registration, and never changed afterwards, because registration
// only swaps from null. It is atomic so that registering and reading may happen on different
// threads.
std::atomic<const PluginRow*> g_community_row{nullptr};

// Flushes before abort because abort does not promise to flush stdio streams, and the death test
// matches this message on stderr.
[[noreturn]] void stop(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    std::abort();
}

// Runs once, from the static in plugin_rows(). The vector is allocated and never deleted, so the
// returned reference stays valid even while other statics are destroyed at exit.
const std::vector<PluginRow>& build_rows() {
    auto* rows = new std::vector<PluginRow>;  // kept for the life of the process
    // The community row goes first, so with one registered every built-in row moves up by one
    // index: "lumo" is at 1, not 0.
    if (const PluginRow* community = community_plugin_row()) rows->push_back(*community);
    rows->insert(rows->end(), std::begin(kBuiltinRows), std::end(kBuiltinRows));
    // Checked after the copy, so the community row is checked too, and a bad row aborts before the
    // list is ever returned.
    check_rows_name_builtins(*rows);
    return *rows;
}

// Keys of the effects with a sidechain input, matched exactly, so a community key such as
// "kvn:gate" does not match.
constexpr std::string_view kSidechainKeys[] = {"gate",    "pump",      "buscomp",
                                               "vocoder", "multiband", "compressor"};

// Audio effects that still take notes; instruments and note effects need no entry, since their
// kind alone answers true.
constexpr std::string_view kNoteReadingEffects[] = {"vocoder", "tune"};

// Only this exact lowercase prefix with its colon counts: a bare "kvn" or "KVN:x" takes the plain
// id branch.
constexpr std::string_view kCommunityPrefix = "kvn:";

}  // namespace

// Looks up each key with catalogue::find_row in turn and stops the process at the first miss,
// whatever the later rows hold; an empty span passes.
void check_rows_name_builtins(std::span<const PluginRow> rows) {
    for (const PluginRow& row : rows)
        if (catalogue::find_row(row.key) == nullptr) stop("every plugin row names a built-in");
}

// The static table only, without the community row, so it never triggers build_rows and does not
// depend on registration.
std::span<const PluginRow> builtin_plugin_rows() { return kBuiltinRows; }

// A null row is refused without touching the cell. Only the first non-null caller wins the swap
// from null; any later call, even with the same pointer, returns false. The cell keeps the
// pointer, not a copy, so the caller's row must outlive its use.
bool register_community_plugin_row(const PluginRow* row) {
    if (row == nullptr) return false;
    const PluginRow* expected = nullptr;
    // The release half of acq_rel publishes the row's contents to readers that acquire-load the
    // pointer.
    return g_community_row.compare_exchange_strong(expected, row, std::memory_order_acq_rel);
}

// Pairs with the release in registration, so a reader that sees the pointer also sees the row it
// points to.
const PluginRow* community_plugin_row() { return g_community_row.load(std::memory_order_acquire); }

std::span<const PluginRow> plugin_rows() {
    // A function-local static is initialised once and thread-safely, so a row registered after the
    // first call is missing from this list even though community_plugin_row() then returns it.
    static const std::vector<PluginRow>& rows = build_rows();
    return rows;
}

bool row_has_sidechain(const PluginRow& row) {
    // The kind is checked first, so an instrument row keyed "gate" still has no sidechain.
    if (row.kind != kAudioEffectRow) return false;
    for (std::string_view key : kSidechainKeys)
        if (row.key == key) return true;
    return false;
}

bool row_has_note_input(const PluginRow& row) {
    // Any kind other than audio effect answers true, including a value outside the three
    // constants; an audio effect answers true only for the two listed keys.
    if (row.kind != kAudioEffectRow) return true;
    for (std::string_view key : kNoteReadingEffects)
        if (row.key == key) return true;
    return false;
}

std::string plugin_id(const PluginRow& row) {
    // Example: "kvn:tolva" drops the four prefix characters and yields the community id ending in
    // "tolva", while "compressor" is appended whole to the plain prefix.
    if (row.key.starts_with(kCommunityPrefix))
        return "com.korvane.community." + std::string(row.key.substr(kCommunityPrefix.size()));
    return "com.korvane." + std::string(row.key);
}

}  // namespace korvane::rows
