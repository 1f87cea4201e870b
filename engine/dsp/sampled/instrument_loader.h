#pragma once
// Instrument loads shared by every Keel device in the process: one
// "sampled-load" thread per request key reads instrument.json, decodes each
// distinct sample file once on up to four workers, builds the playable
// instrument and publishes it in the process-wide table of loads and in
// every slot that still asks for it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/assets/pending_loads.h"
#include "engine/assets/shared_handoff.h"
#include "engine/dsp/sampled/instrument_manifest.h"
#include "engine/dsp/sampled/loaded_instrument.h"
#include "engine/json/result.h"

namespace korvane::sampled {

struct InstrumentLoadRequest {
    std::filesystem::path folder;  // holds instrument.json
    double sample_rate = 48000.0;  // the rate the samples are prepared at
};

// The device's hand-over record: its wanted key (0 for none) and the
// instrument published for it, taken on the audio thread without a lock.
using InstrumentSlot = assets::SharedHandoff<LoadedInstrument>;
using InstrumentLoadStatus = assets::LoadStatus<LoadedInstrument>;

// Main thread; never waits. Ready or failed from an earlier load of the same
// key, else pending: the slot (when given) is added to the load's waiters and
// a loader thread starts when none runs for the key.
InstrumentLoadStatus start_instrument_loader(const InstrumentLoadRequest& request,
                                             const std::shared_ptr<InstrumentSlot>& slot);

// Waits on a monotonic clock while key loads: pending when the time runs out,
// absent at once for a key never requested.
InstrumentLoadStatus wait_for_instrument(std::uint64_t key, std::uint64_t seconds, std::uint32_t nanoseconds);

InstrumentLoadStatus instrument_load_status(std::uint64_t key);

// One file decoded, resampled to sample_rate and stored compactly, with the
// file's own rate; or "cannot open {path}: {why}", the decoder's message, or
// "cannot resample {path}..." for a file below the lowest sample rate or one
// too long at sample_rate.
Result<DecodedSample> decode_instrument_sample(const std::filesystem::path& path, double sample_rate);

using SampleDecoder = std::function<Result<DecodedSample>(const std::filesystem::path&, double)>;

struct DecodeSettings {
    unsigned processors = 0;  // as the system reports them; 0 when unknown
    SampleDecoder decode;     // decode_instrument_sample when empty
    // Test seam: false makes that worker fail to start.
    std::function<bool(unsigned worker)> start_worker;
};

// The system's settings: its processor count and the real decoder.
DecodeSettings system_decode_settings();

// 1 to 4 workers: the processor count when it is 1 to 4, else 4.
unsigned decode_worker_count(unsigned processors);

struct BuildStats {
    unsigned workers = 0;     // decode workers started
    std::size_t files = 0;    // distinct files decoded
    std::size_t decoded = 0;  // of them, decoded without error
};

// The playable instrument of a read manifest. Files a sample names (paths
// equal by components, "\" a separator) are decoded once each; a file that
// fails to decode drops only the samples using it, and one that memory does
// not suffice for throws bad_alloc. Workers that cannot start leave their
// files to the others or to the calling thread.
LoadedInstrument build_instrument(const std::filesystem::path& folder, const InstrumentManifest& manifest,
                                  std::uint64_t key, double sample_rate, const DecodeSettings& settings,
                                  BuildStats* stats = nullptr);

// Test seams, taken by each load as it starts.
struct InstrumentLoaderTestHooks {
    std::function<void(DecodeSettings&)> adjust;  // changes the system's settings
    bool refuse_loader_thread = false;
};
void set_instrument_loader_test_hooks(InstrumentLoaderTestHooks hooks);

}  // namespace korvane::sampled
