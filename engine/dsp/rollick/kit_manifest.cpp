/*
 * Defines the JSON codecs for a kit's kit.json and for sample assignments, then reads and fills in
 * a kit. Each codec is a function-local static that is built on first use and never freed.
 * read_kit_manifest reads folder/kit.json under a byte limit and checks that it is UTF-8.
 * read_kit_manifest_text parses it under an entry limit, then fills defaults: the id comes from
 * the folder name, the name from the id, and the microphones from default_mics.
 * normalize_kit_manifest then puts pads and layers in canonical form. Assignments are written as
 * compact JSON with every key present.
 */
#include "engine/dsp/rollick/kit_manifest.h"

#include <algorithm>

#include "engine/assets/regular_file.h"
#include "engine/dsp/rollick/rollick_voices.h"
#include "engine/json/utf8.h"
#include "engine/platform/files.h"

namespace korvane::rollick {

using json::optional;
using json::required;

namespace {

// Exactly two unsigned bytes; the tests show that arrays of one or three entries are refused.
json::FixedArray<json::U8, 2> velocity_pair() { return json::fixed_array<2>(json::U8{}); }

// Microphone or pad name to a map of named numbers, used for the kit's mix and for a mix's pads
// and mics.
json::MapOf<json::MapOf<json::F64>> map_of_value_maps() { return json::map_of(json::map_of(json::F64{})); }

// The records are never destroyed: detached loader threads may still read
// with them while the process exits.
const json::Record<RrDef>& rr_record() {
    static const auto& r = *new json::Record<RrDef>(
        "RrDef", optional("files", &RrDef::files), optional("gain_db", &RrDef::gain_db));
    return r;
}

const json::Record<LayerDef>& layer_record() {
    static const auto& r = *new json::Record<LayerDef>(
        "LayerDef", required("vel", &LayerDef::vel, velocity_pair()),
        optional("rr", &LayerDef::rr, json::array_of(rr_record())));
    return r;
}

// The tests show that a pad may also be given as a positional array in field order.
const json::Record<PadDef>& pad_record() {
    static const auto& r = *new json::Record<PadDef>(
        "PadDef", required("note", &PadDef::note), optional("name", &PadDef::name),
        optional("group", &PadDef::group), optional("choke", &PadDef::choke),
        optional("layers", &PadDef::layers, json::array_of(layer_record())),
        optional("settings", &PadDef::settings));
    return r;
}

const json::Record<MixDef>& mix_record() {
    static const auto& r = *new json::Record<MixDef>(
        "MixDef", required("name", &MixDef::name), optional("about", &MixDef::about),
        optional("pads", &MixDef::pads, map_of_value_maps()),
        optional("mics", &MixDef::mics, map_of_value_maps()),
        optional("bus", &MixDef::bus));
    return r;
}

// A kit keeps one pad per note up to 127, the first one given (as
// normalisation would), so a kit.json of many pads costs no more than 128.
bool first_pad_of_its_note(const PadDef& pad, const std::vector<PadDef>& kept) {
    // kept holds the pads accepted so far. Because at most 128 notes survive, each check compares
    // against at most 128 pads, however many pads the text lists. The tests show that a dropped
    // pad is still fully validated.
    return pad.note <= 127 &&
           std::none_of(kept.begin(), kept.end(), [&pad](const PadDef& p) { return p.note == pad.note; });
}

// The folder's last component as text, or empty when it has none.
std::string folder_name(const std::filesystem::path& folder) {
    // Walks every component and remembers the last meaningful one. Empty parts (from a trailing
    // "/"), "." and root parts are skipped, so "Vintage Kit/." gives "Vintage Kit".
    std::string last;
    for (const auto& part : folder) {
        const std::string s = platform::path_utf8(part);
        if (s.empty() || s == "." || part == folder.root_path() || part == folder.root_directory()) continue;
        last = s;
    }
    // The path is not resolved, so "a/.." gives an empty id rather than "a"'s parent.
    if (last == "..") return {};
    // Invalid bytes are replaced, so a folder named "kit" plus byte 0xFF yields "kit" followed by
    // U+FFFD.
    return json::lossy_utf8(last);
}

}  // namespace

std::vector<std::string> default_mics() { return {"main"}; }

const json::Record<KitManifest>& kit_manifest_record() {
    static const auto& r = *new json::Record<KitManifest>(
        "Manifest", optional("format", &KitManifest::format), optional("id", &KitManifest::id),
        optional("name", &KitManifest::name), optional("category", &KitManifest::category),
        optional("tags", &KitManifest::tags), optional("about", &KitManifest::about),
        optional("license", &KitManifest::license), optional("credit", &KitManifest::credit),
        optional("source", &KitManifest::source),
        optional("mics", &KitManifest::mics, json::first_of<kMaxKitMics>(json::Text{})),
        optional("level_db", &KitManifest::level_db),
        optional("pads", &KitManifest::pads, json::ArrayOf<json::Record<PadDef>>{pad_record(), first_pad_of_its_note}),
        optional("mix", &KitManifest::mix, map_of_value_maps()),
        optional("mixes", &KitManifest::mixes, json::array_of(mix_record())));
    return r;
}

const json::Record<Assign>& assign_record() {
    static const auto& r = *new json::Record<Assign>(
        "Assign", required("note", &Assign::note), required("file", &Assign::file),
        optional("mode", &Assign::mode), optional("layer", &Assign::layer),
        optional("vel", &Assign::vel, json::nullable(velocity_pair())),
        optional("mic", &Assign::mic), optional("name", &Assign::name));
    return r;
}

const json::ArrayOf<json::Record<Assign>>& assign_list_codec() {
    static const auto& codec = *new json::ArrayOf<json::Record<Assign>>(json::array_of(assign_record()));
    return codec;
}

Result<KitManifest> read_kit_manifest_text(std::string_view text, std::string_view file_name,
                                           const std::filesystem::path& folder) {
    // Parsing stops with an error once kMaxKitJsonEntries list and map entries are seen, which
    // bounds memory whatever the text is.
    Result<KitManifest> read = json::read_or_run_out(text, kit_manifest_record(), kMaxKitJsonEntries);
    if (!read.ok()) return Error{std::string(file_name) + " is not a valid kit: " + read.error()};
    KitManifest kit = std::move(read.value());
    // The id is set before the name because the name falls back to the id. An explicit "" counts
    // as missing.
    if (kit.id.empty()) kit.id = folder_name(folder);
    if (kit.name.empty()) kit.name = kit.id;
    // An explicit empty "mics" list also becomes the default.
    if (kit.mics.empty()) kit.mics = default_mics();
    normalize_kit_manifest(kit);
    return kit;
}

Result<KitManifest> read_kit_manifest(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / "kit.json";
    Result<std::string> text = assets::read_regular_file(file, kMaxKitJsonBytes);
    if (!text.ok()) return Error{"cannot read " + file.string() + ": " + text.error()};
    if (!json::is_utf8(text.value())) {
        return Error{"cannot read " + file.string() + ": stream did not contain valid UTF-8"};
    }
    return read_kit_manifest_text(text.value(), file.string(), folder);
}

void normalize_kit_manifest(KitManifest& kit) {
    // Pads above 127 are removed before deduplicating, so they never hide a valid pad.
    std::erase_if(kit.pads, [](const PadDef& p) { return p.note > 127; });
    // A stable sort keeps pads of equal note in the order given, so unique keeps the first,
    // matching first_pad_of_its_note. For example, notes 38,36,36' become 36,36',38 and then
    // 36,38.
    std::stable_sort(kit.pads.begin(), kit.pads.end(),
                     [](const PadDef& a, const PadDef& b) { return a.note < b.note; });
    kit.pads.erase(std::unique(kit.pads.begin(), kit.pads.end(),
                               [](const PadDef& a, const PadDef& b) { return a.note == b.note; }),
                   kit.pads.end());
    for (PadDef& pad : kit.pads) {
        for (LayerDef& layer : pad.layers) {
            // Both ends are clamped before ordering: [0,200] becomes [1,127], and [100,20] becomes
            // [20,100].
            for (std::uint8_t& v : layer.vel) v = std::clamp<std::uint8_t>(v, 1, 127);
            if (layer.vel[1] < layer.vel[0]) std::swap(layer.vel[0], layer.vel[1]);
        }
        // Empty layers are dropped after clamping, so their velocities never matter.
        std::erase_if(pad.layers, [](const LayerDef& l) { return l.rr.empty(); });
        // Ties keep their given order, so [1,127] listed before [1,60] stays first.
        std::stable_sort(pad.layers.begin(), pad.layers.end(),
                         [](const LayerDef& a, const LayerDef& b) { return a.vel[0] < b.vel[0]; });
        if (pad.name.empty()) pad.name = "Pad " + std::to_string(pad.note);
    }
}

// Keys appear in record order, and absent optionals are written as null.
void write_assign(const Assign& assign, std::string& out) { out += json::write(assign, assign_record()); }

void write_assigns(const std::vector<Assign>& assigns, std::string& out) {
    out += json::write(assigns, assign_list_codec());
}

// Uses the defaulted operator== on each element, so order, length, case and absent-versus-empty
// all matter.
bool assigns_equal(const std::vector<Assign>& a, const std::vector<Assign>& b) { return a == b; }

}  // namespace korvane::rollick
