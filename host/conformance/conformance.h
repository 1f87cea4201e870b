#pragma once
// The checks strict hosts and validators make of a CLAP module, run in
// process. Each failure names its check and says what went wrong.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace korvane::host::conformance {

struct Failure {
    std::string check;    // e.g. "state.empty"
    std::string plugin;   // plug-in id, empty for module-wide checks
    std::string message;
};

struct Options {
    std::vector<double> sample_rates{1000.0, 44100.0, 48000.0, 96000.0, 192000.0, 768000.0};
    std::vector<uint32_t> block_sizes{1, 7, 64, 1024, 4096, 16384};
    uint32_t varying_calls = 24;      // calls of random length per rate
    double init_limit_seconds = 5.0;  // a hang, not a speed goal
    uint32_t random_blobs = 3;        // random 1 MiB states to refuse
    uint64_t seed = 0x6b6f7276616e65ull;
    // One passage with parameter changes (and notes where there is a note
    // port) played in blocks of each size and in random blocks must give the
    // output of the first size. Empty skips the check.
    std::vector<uint32_t> same_output_blocks{1, 7, 64, 1024};
    uint32_t same_output_frames = 8192;
    // Parameters (by the names the plug-in shows) that the plug-in applies on
    // its main thread, so not at the frame the host gave: left out of the
    // passage's changes.
    std::set<std::string> main_thread_params;
};

// Runs every check on one plug-in of the module, or on all of them when
// plugin_id is empty. An empty result means the module passed.
std::vector<Failure> run(const std::string& module_path, const std::string& plugin_id = "",
                         const Options& options = {});

// One line per failure, for test output.
std::string format(const std::vector<Failure>& failures);

}  // namespace korvane::host::conformance
