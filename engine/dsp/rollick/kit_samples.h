#pragma once
// The sample phase of a kit load: every file the kit needs decoded on worker
// threads, then the playable pads assembled from the results.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/assets/load_progress.h"
#include "engine/dsp/rollick/loaded_kit.h"
#include "engine/json/result.h"

namespace korvane::rollick {

inline constexpr std::size_t kMaxDecodeWorkers = 6;

struct DecodeOutcome {
    SharedPcm sample;  // null when the decode failed
    std::string error;
};

// Decode results by path_key of the resolved path.
using DecodeResults = std::map<std::string, DecodeOutcome>;

struct ResolveContext {
    const std::vector<std::string>& mics;
    const std::vector<std::string>& excluded_mics;
    const std::filesystem::path& folder;
    const DecodeResults& decoded;
    std::unordered_set<const assets::PcmBuffer*>& counted;
    std::uint64_t& memory_bytes;
    std::vector<std::string>& messages;
};

// One entry per kit microphone: the round robin's decoded file for it, or
// null where the microphone is excluded, has no file here, or its file failed
// (which adds "{file}: {error}" to the messages). A sample met for the first
// time in the load adds its bytes to the memory counter.
std::vector<SharedPcm> resolve_kit_samples(ResolveContext& context, const RrDef& rr);

// The envelope of samples played together, appended to a round robin whose
// length_s is set; one point per millisecond, 16 to 1024.
void build_envelope(LoadedRr& rr);

struct SampleLoadOptions {
    std::size_t workers = 0;  // 0: the processor count, at most six
    // Test seams: runs on a worker before each file (what it throws is memory that ran out);
    // refuses to start worker n (from 1).
    std::function<void(const std::filesystem::path&)> before_decode;
    std::function<bool(std::size_t)> refuse_worker;
};

// Decodes the files of kit's microphones that are not excluded and builds the
// loaded kit; a file that fails to decode is a message of the kit. Throws when
// a decode worker cannot be started or memory does not suffice for a file.
std::shared_ptr<const LoadedKit> load_kit_samples(std::uint64_t key, const std::filesystem::path& folder,
                                                  const KitManifest& kit, double sample_rate,
                                                  const std::vector<std::string>& excluded_mics,
                                                  assets::LoadProgress& progress,
                                                  const SampleLoadOptions& options = {});

}  // namespace korvane::rollick
