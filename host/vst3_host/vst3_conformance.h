#pragma once
// The checks of the VST3 validator's default run that need nothing but the
// module and our own declarations, in process. Each failure names its check.
#include <cstdint>
#include <string>
#include <vector>

namespace korvane::host::vst3::conformance {

struct Failure {
    std::string check;  // e.g. "buses.consistency"
    std::string plugin;  // the class name; empty for module-wide checks
    std::string message;
};

struct Options {
    std::vector<double> sample_rates{1234.5678, 44100.0, 48000.0, 96000.0, 1234567.8};
    std::vector<int32_t> block_sizes{0, 1, 7, 64, 1000, 8192};
    int32_t max_block = 8192;
    uint32_t varying_calls = 16;
    uint64_t seed = 0x76737433ull;
};

// A warning is not a failure: the validator only mentions these.
struct Report {
    std::vector<Failure> failures;
    std::vector<Failure> warnings;
};

Report run(const std::string& bundle, const Options& options = {});

std::string format(const std::vector<Failure>& failures);

}  // namespace korvane::host::vst3::conformance
