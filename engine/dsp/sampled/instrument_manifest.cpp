/*
 * Builds the JSON schema for instrument.json as a tree of json::Record descriptors, one per
 * struct, each listing its keys with required or optional and, where needed, a nested element
 * reader. Each getter builds its record on the first call and returns the same reference after
 * that. Records nest: sample_record sits inside layer_record, which sits inside zone_record, then
 * articulation_record, up to instrument_manifest_record at the root. The order in which keys are
 * listed is also the element order of a record's array form, as the tests show.
 * read_instrument_manifest hands the root record and an entry cap to json::read_or_run_out.
 */
#include "engine/dsp/sampled/instrument_manifest.h"

#include "engine/dsp/rollick/kit_manifest.h"

namespace korvane::sampled {

using json::optional;
using json::required;

// The records are never destroyed: a detached loader thread may still read
// with them while the process exits.
namespace {

// Exactly two u8 values, used for range, keys and velocity pairs, so `[21]` is refused for its
// length and `[21,108,0]` fails at the extra element.
json::FixedArray<json::U8, 2> note_pair() { return json::fixed_array<2>(json::U8{}); }
json::ArrayOf<json::Text> texts() { return json::array_of(json::Text{}); }

// A function-local static, so concurrent first calls still build the record only once; it is
// allocated with new and never freed.
const json::Record<Art>& art_record() {
    static const auto& r = *new json::Record<Art>(
        "Art", optional("hero", &Art::hero), optional("thumb", &Art::thumb), optional("backdrop", &Art::backdrop),
        optional("accent", &Art::accent), optional("palette", &Art::palette, texts()), optional("credit", &Art::credit),
        optional("about", &Art::about));
    return r;
}

const json::Record<StringDef>& string_def_record() {
    static const auto& r = *new json::Record<StringDef>("StringDef", required("name", &StringDef::name),
                                                        required("open", &StringDef::open));
    return r;
}

const json::Record<Fretted>& fretted_record() {
    static const auto& r = *new json::Record<Fretted>(
        "Fretted", required("strings", &Fretted::strings, json::array_of(string_def_record())),
        optional("frets", &Fretted::frets));
    return r;
}

const json::Record<Position>& position_record() {
    static const auto& r = *new json::Record<Position>("Position", required("string", &Position::string),
                                                       required("fret", &Position::fret));
    return r;
}

// gain_db and tune_cents read any JSON number as a double and then narrow it to float, so 1e39
// becomes infinity. loop_frames and peak_db also accept null, which leaves them empty.
const json::Record<Sample>& sample_record() {
    static const auto& r = *new json::Record<Sample>(
        "Sample", required("files", &Sample::files, json::map_of(json::Text{})),
        optional("gain_db", &Sample::gain_db, json::F32ViaF64{}),
        optional("tune_cents", &Sample::tune_cents, json::F32ViaF64{}),
        optional("loop_frames", &Sample::loop_frames, json::nullable(json::fixed_array<2>(json::U64{}))),
        optional("peak_db", &Sample::peak_db, json::nullable(json::F32ViaF64{})),
        optional("heard_vel", &Sample::heard_vel), optional("root", &Sample::root), optional("offset", &Sample::offset),
        optional("end", &Sample::end));
    return r;
}

const json::Record<Layer>& layer_record() {
    static const auto& r = *new json::Record<Layer>("Layer", required("vel", &Layer::vel, note_pair()),
                                                    required("rr", &Layer::rr, json::array_of(sample_record())));
    return r;
}

// Array form takes six elements in the order root, keys, position, pedal, from, layers; keys and
// position accept null as absent.
const json::Record<Zone>& zone_record() {
    static const auto& r = *new json::Record<Zone>(
        "Zone", required("root", &Zone::root), optional("keys", &Zone::keys, json::nullable(note_pair())),
        optional("position", &Zone::position, json::nullable(position_record())), optional("pedal", &Zone::pedal),
        optional("from", &Zone::from), required("layers", &Zone::layers, json::array_of(layer_record())));
    return r;
}

// The JSON key "for" fills for_id. Only id and kind are required, so a missing kind fails even
// when mode is present.
const json::Record<Articulation>& articulation_record() {
    static const auto& r = *new json::Record<Articulation>(
        "Articulation", required("id", &Articulation::id), optional("name", &Articulation::name),
        required("kind", &Articulation::kind), optional("mode", &Articulation::mode),
        optional("keyswitch", &Articulation::keyswitch), optional("for", &Articulation::for_id),
        optional("on", &Articulation::on), optional("via", &Articulation::via),
        optional("zones", &Articulation::zones, json::array_of(zone_record())));
    return r;
}

}  // namespace

// Reuses rollick's default mic list, which the tests expect to read as the single output "main".
std::vector<std::string> default_outputs() { return rollick::default_mics(); }

const json::Record<InstrumentManifest>& instrument_manifest_record() {
    using M = InstrumentManifest;
    // Every field is optional, so `{}` and `[]` both read as all defaults. The array form has 18
    // elements; a 19th is refused as trailing characters.
    static const auto& r = *new json::Record<M>(
        "Manifest", optional("format", &M::format), optional("id", &M::id), optional("name", &M::name),
        optional("profile", &M::profile), optional("family", &M::family), optional("tags", &M::tags, texts()),
        optional("about", &M::about), optional("license", &M::license), optional("credit", &M::credit),
        optional("source", &M::source), optional("outputs", &M::outputs, texts()),
        optional("range", &M::range, note_pair()), optional("level_db", &M::level_db, json::F32ViaF64{}),
        optional("fretted", &M::fretted, json::nullable(fretted_record())),
        optional("articulations", &M::articulations, json::array_of(articulation_record())),
        optional("play", &M::play, json::map_of(json::F64{})), optional("made", &M::made, json::map_of(json::Text{})),
        optional("art", &M::art, json::nullable(art_record())));
    return r;
}

Result<InstrumentManifest> read_instrument_manifest(std::string_view text) {
    // kMaxInstrumentJsonEntries caps the total list and map entries across the whole document,
    // whatever the text length.
    return json::read_or_run_out(text, instrument_manifest_record(), kMaxInstrumentJsonEntries);
}

}  // namespace korvane::sampled
