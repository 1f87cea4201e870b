#pragma once
// instrument.json, the description of one sampled instrument: articulations
// made of zones (one recorded note each), zones of velocity layers, layers of
// round-robin samples, and a sample naming one file per recorded output.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/json.h"

namespace korvane::sampled {

using NotePair = std::array<std::uint8_t, 2>;    // low, high, both included
using FramePair = std::array<std::uint64_t, 2>;  // file frames

struct Art {
    std::string hero;
    std::string thumb;  // picture file, relative to the instrument folder
    std::string backdrop;
    std::string accent;
    std::vector<std::string> palette;
    std::string credit;
    std::string about;
};

struct StringDef {
    std::string name;
    std::uint8_t open = 0;  // note of the open string
};

struct Fretted {
    std::vector<StringDef> strings;
    std::uint8_t frets = 24;
};

struct Position {
    std::uint8_t string = 0;  // index into Fretted::strings
    std::uint8_t fret = 0;
};

struct Sample {
    std::map<std::string, std::string> files;  // output name -> audio file
    float gain_db = 0.0f;
    float tune_cents = 0.0f;
    std::optional<FramePair> loop_frames;
    std::optional<float> peak_db;
    std::optional<std::uint8_t> heard_vel;
    std::optional<std::uint8_t> root;  // the note recorded; the zone's root when none
    std::optional<std::uint64_t> offset;
    std::optional<std::uint64_t> end;  // exclusive
};

struct Layer {
    NotePair vel{};
    std::vector<Sample> rr;
};

struct Zone {
    std::uint8_t root = 0;
    std::optional<NotePair> keys;
    std::optional<Position> position;
    std::optional<std::string> pedal;
    std::optional<std::uint8_t> from;
    std::vector<Layer> layers;
};

struct Articulation {
    std::string id;
    std::string name;
    std::string kind;  // sustain, oneshot, legato, release, noise
    std::string mode = "switch";
    std::optional<std::uint8_t> keyswitch;
    std::optional<std::string> for_id;  // key "for"
    std::optional<std::string> on;
    std::optional<std::string> via;
    std::vector<Zone> zones;
};

// The output list of an instrument that names none.
std::vector<std::string> default_outputs();

struct InstrumentManifest {
    std::uint32_t format = 1;
    std::string id;
    std::string name;
    std::string profile = "generic";
    std::string family;
    std::vector<std::string> tags;
    std::string about;
    std::string license;
    std::string credit;
    std::string source;
    std::vector<std::string> outputs = default_outputs();
    NotePair range{0, 127};
    float level_db = 0.0f;
    std::optional<Fretted> fretted;
    std::vector<Articulation> articulations;
    std::map<std::string, double> play;
    std::map<std::string, std::string> made;
    std::optional<Art> art;
};

const json::Record<InstrumentManifest>& instrument_manifest_record();

// The list and map entries an instrument.json may hold in all (articulations,
// zones, layers, round robins, files...): far beyond any real instrument, and
// what bounds the memory its records take whatever its text.
inline constexpr std::size_t kMaxInstrumentJsonEntries = std::size_t{1} << 18;

// The whole text of one instrument.json, or the reader's message ending in
// " at line L column C". Types, required fields and repeated keys only: how
// the values fit together is check_profile's. Memory that runs out throws
// std::bad_alloc.
Result<InstrumentManifest> read_instrument_manifest(std::string_view text);

}  // namespace korvane::sampled
