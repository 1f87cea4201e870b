#pragma once
// The instruments folder: where it is, the instruments in it, finding one
// from a loose reference, and the fingerprint of one load.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dsp/sampled/instrument_manifest.h"

namespace korvane::sampled {

struct InstrumentInfo {
    std::string id;
    std::string name;
    std::string family;
    std::string profile;
    std::string about;
    std::vector<std::string> tags;
    std::string license;
    std::string credit;
    std::vector<std::string> outputs;
    std::vector<std::string> articulations;  // ids of the selectable ones
    std::vector<std::string> strings;        // names of the fretted strings
    std::optional<std::filesystem::path> picture;
    std::filesystem::path folder;
    std::uint64_t samples = 0;  // round robins over every layer
    std::uint64_t bytes = 0;    // every file in the folder, links not followed
    std::uint64_t issues = 0;   // check_profile findings
    NotePair range{0, 127};
};

// KORVANE_INSTRUMENTS_DIR as it is when set (empty too); else the music
// folder, or the working folder without one, joined with Korvane/Instruments.
std::filesystem::path instruments_root();

// Instrument folders directly in root and one level down inside grouping
// folders, by folder name bytes, then stably by lower-cased name. Folders
// whose instrument.json cannot be read are left out; never fails.
std::vector<InstrumentInfo> scan_instruments(const std::filesystem::path& root);

// The listing of one instrument folder from its manifest as read.
InstrumentInfo compile_instrument(const std::filesystem::path& folder, const InstrumentManifest& manifest);

// Lower case with only Unicode letters and digits kept: "Grand Piano",
// "grand-piano" and "GRAND_PIANO" all give "grandpiano".
std::string fold_key(std::string_view text);

// key as an instrument folder; else the first instrument whose folded id,
// then folded name, equals the folded key; else the only one whose folded id
// or name contains it.
std::optional<InstrumentInfo> find_instrument(const std::filesystem::path& root, std::string_view key);

// SipHash-1-3 of the folder's components, the rounded rate and
// instrument.json's last-write time; never 0.
std::uint64_t instrument_request_key(const std::filesystem::path& folder, double sample_rate);

// instrument.json's last-write time in 100 ns steps since 1601, when readable.
std::optional<std::uint64_t> instrument_file_time(const std::filesystem::path& folder);

}  // namespace korvane::sampled
