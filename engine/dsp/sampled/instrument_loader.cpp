/*
 * Loads sampled instruments off the calling thread and shares each result through one process-wide
 * table keyed per request. start_instrument_loader registers the request and any slot with the
 * table and, only when the table asks for a start, detaches a loader thread that owns its own copy
 * of the job. That thread reads instrument.json, calls build_instrument, and then does one of
 * three things: publishes the instrument, records a lasting failure, or records a failure for now
 * that a later request may retry. build_instrument gathers the distinct sample files, lets up to
 * four workers and then the calling thread claim file indexes from one shared counter, and
 * assembles the instrument from what each decode gave.
 */
#include "engine/dsp/sampled/instrument_loader.h"

#include <atomic>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/assets/decode_audio.h"
#include "engine/assets/hook_cell.h"
#include "engine/assets/load_failure.h"
#include "engine/dsp/rollick/kit_paths.h"
#include "engine/dsp/sampled/instrument_library.h"
#include "engine/dsp/sampled/instrument_reading.h"
#include "engine/platform/files.h"
#include "engine/platform/thread_name.h"

namespace korvane::sampled {
namespace {

namespace fs = std::filesystem;

// The calling thread decodes only after the workers are joined, so no more than this many threads
// decode at once in a build.
constexpr unsigned kMaxDecodeWorkers = 4;

// Built on first use and never destroyed: detached loader threads may still
// reach it while the process exits.
assets::PendingLoads<LoadedInstrument>& instrument_loads() {
    static auto* const loads = new assets::PendingLoads<LoadedInstrument>(2);
    return *loads;
}

// Never destroyed, like the table of loads.
assets::HookCell<InstrumentLoaderTestHooks>& test_hooks() {
    static auto* const cell = new assets::HookCell<InstrumentLoaderTestHooks>;
    return *cell;
}

// The distinct files of one build and what decoding each gave; each entry is
// written by the one worker that took its index and read after all ended.
struct DecodeWork {
    std::vector<fs::path> files;
    // Keys come from rollick::path_key, so spellings of one path that it treats as equal share one
    // entry and one decode.
    std::unordered_map<std::string, std::size_t> index;  // path_key -> files
    std::vector<std::optional<DecodedSample>> outcomes;
    // The next unclaimed index; fetch_add hands each index to exactly one thread.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> ran_out{false};  // a decoding threw: memory ran out
    double sample_rate = 0.0;
    // Points at a std::function local to build_instrument, which outlives every worker because all
    // of them are joined before it returns.
    const SampleDecoder* decode = nullptr;
};

// Takes files one at a time until none is left. A file whose decoding fails
// keeps no outcome: its samples are dropped. One whose decoding throws (memory
// ran out) fails the whole build, for the instrument to load whole next time.
void instrument_decode_worker(DecodeWork& work) noexcept {
    for (;;) {
        // Relaxed order is enough: the counter only divides the indexes, and outcomes are read
        // after join, which orders every worker's writes before those reads.
        const std::size_t i = work.next.fetch_add(1, std::memory_order_relaxed);
        // The counter may overshoot the size by one per thread; every later claim also lands here.
        if (i >= work.files.size()) return;
        try {
            Result<DecodedSample> decoded = (*work.decode)(work.files[i], work.sample_rate);
            // A failed Result leaves the outcome empty, and assembly then gives the samples using
            // that file no buffer.
            if (decoded.ok()) work.outcomes[i] = std::move(decoded.value());
        } catch (...) {
            // The loop goes on, so the remaining files are still claimed and every thread ends;
            // build_instrument turns the flag into bad_alloc once all have stopped.
            work.ran_out.store(true, std::memory_order_relaxed);
        }
    }
}

// Held by value so that the detached thread depends on nothing its starter owns.
struct LoaderJob {
    fs::path folder;
    double sample_rate = 0.0;
    std::uint64_t key = 0;
    DecodeSettings settings;
};

// A built instrument is published to the table and to its waiting slots. A thrown exception fails
// the key for now, so the same request can start again. A manifest error fails the key for good,
// with that error's text.
void instrument_loader_main(const LoaderJob& job) noexcept {
    platform::name_this_thread("sampled-load");
    std::shared_ptr<const LoadedInstrument> built;
    std::string message;
    // Whatever throws is memory or a thread that was not there: the instrument may load next time.
    bool thrown = false;
    try {
        Result<InstrumentManifest> manifest = read_instrument_json(job.folder);
        if (manifest.ok()) {
            built = std::make_shared<const LoadedInstrument>(
                build_instrument(job.folder, manifest.value(), job.key, job.sample_rate, job.settings));
        } else {
            message = manifest.error();
        }
    } catch (const std::exception& e) {
        thrown = true;
        message = assets::failure_text("cannot load the instrument", &e);
    } catch (...) {
        thrown = true;
    }
    if (built) {
        instrument_loads().publish(job.key, std::move(built));
    } else if (thrown) {
        // Only an exception not derived from std::exception arrives here without text.
        if (message.empty()) message = assets::failure_text("cannot load the instrument", nullptr);
        instrument_loads().fail_for_now(job.key, std::move(message));
    } else {
        instrument_loads().fail(job.key, std::move(message));
    }
}

}  // namespace

// Keeps the file's own rate next to PCM resampled to sample_rate; for example, an 8000 Hz file of
// 800 frames becomes 4800 frames at 48000 Hz.
Result<DecodedSample> decode_instrument_sample(const fs::path& path, double sample_rate) {
    const std::string name = platform::path_utf8(path);
    Result<assets::DecodedAudio> decoded = assets::decode_audio_file(name);
    if (!decoded.ok()) return Error{decoded.error()};
    // Read before the decoded audio is moved into the resampler.
    const double file_rate = decoded.value().sample_rate;
    Result<assets::DecodedAudio> played = assets::resample_decoded(std::move(decoded.value()), sample_rate, name);
    if (!played.ok()) return Error{played.error()};
    DecodedSample out;
    out.pcm = std::make_shared<const assets::PcmBuffer>(
        assets::pcm_with_peaks(played.value().channels, static_cast<float>(sample_rate)));
    out.file_rate = file_rate;
    return out;
}

DecodeSettings system_decode_settings() {
    DecodeSettings s;
    s.processors = std::thread::hardware_concurrency();
    return s;
}

unsigned decode_worker_count(unsigned processors) {
    // For example, 3 gives 3, 16 gives 4, and 0 (unknown) gives 4.
    return processors >= 1 && processors <= kMaxDecodeWorkers ? processors : kMaxDecodeWorkers;
}

LoadedInstrument build_instrument(const fs::path& folder, const InstrumentManifest& manifest, std::uint64_t key,
                                  double sample_rate, const DecodeSettings& settings, BuildStats* stats) {
    // Outputs past kMaxOutputs are never decoded.
    const std::size_t outputs = std::min(manifest.outputs.size(), kMaxOutputs);
    DecodeWork work;
    work.sample_rate = sample_rate;
    const SampleDecoder decode = settings.decode ? settings.decode : SampleDecoder(decode_instrument_sample);
    work.decode = &decode;
    for (const Articulation& a : manifest.articulations) {
        for (const Zone& z : a.zones) {
            for (const Layer& l : z.layers) {
                for (const Sample& s : l.rr) {
                    for (std::size_t i = 0; i < outputs; ++i) {
                        const auto file = s.files.find(manifest.outputs[i]);
                        if (file == s.files.end()) continue;
                        fs::path path = sample_file_path(folder, file->second);
                        // Only the first spelling of a path gets an index; in the tests,
                        // "samples/a.wav", "samples\\a.wav", "./samples//a.wav" and its absolute
                        // path all make one file.
                        if (work.index.try_emplace(rollick::path_key(path), work.files.size()).second) {
                            work.files.push_back(std::move(path));
                        }
                    }
                }
            }
        }
    }
    // Sized before any thread starts, so no worker's write meets a reallocation.
    work.outcomes.resize(work.files.size());

    const unsigned wanted = decode_worker_count(settings.processors);
    unsigned started = 0;
    {
        std::vector<std::thread> workers;
        try {
            workers.reserve(wanted);
            for (unsigned w = 0; w < wanted; ++w) {
                // A refused worker is skipped, not retried, and is not counted in started.
                if (settings.start_worker && !settings.start_worker(w)) continue;
                // Captures work by reference; every thread is joined below, before work leaves
                // scope.
                workers.emplace_back([&work] {
                    platform::name_this_thread("sampled-decode");
                    instrument_decode_worker(work);
                });
                ++started;
            }
        } catch (...) {
            // Fewer workers; whatever none of them takes is decoded below.
        }
        for (std::thread& t : workers) t.join();
    }
    // Decodes whatever the workers left, or every file when none started.
    instrument_decode_worker(work);
    // Raised only after every thread has ended, so the loader fails the key for now instead of
    // publishing an instrument that lacks files.
    if (work.ran_out.load(std::memory_order_relaxed)) throw std::bad_alloc();

    if (stats != nullptr) {
        stats->workers = started;
        stats->files = work.files.size();
        stats->decoded = 0;
        // For example, one good file, one corrupt file and one missing file give files 3 and
        // decoded 1.
        for (const auto& o : work.outcomes) stats->decoded += o.has_value() ? 1 : 0;
    }
    // Each file the manifest names is found again by the same path_key. The outcome is copied out,
    // and its PCM pointer is shared, so every sample using one file holds one buffer.
    return assemble_instrument(manifest, key, sample_rate, [&](std::string_view file) -> std::optional<DecodedSample> {
        const auto found = work.index.find(rollick::path_key(sample_file_path(folder, file)));
        if (found == work.index.end()) return std::nullopt;
        return work.outcomes[found->second];
    });
}

InstrumentLoadStatus start_instrument_loader(const InstrumentLoadRequest& request,
                                             const std::shared_ptr<InstrumentSlot>& slot) {
    const std::uint64_t key = instrument_request_key(request.folder, request.sample_rate);
    // Taken before the load begins: from then on whatever fails must let the load go.
    const InstrumentLoaderTestHooks hooks = test_hooks().get();
    auto& loads = instrument_loads();
    // The table adds the slot as a waiter and says whether this call must start the loader; when
    // it must not, its status is already ready, failed or pending.
    auto begun = loads.begin(key, slot);
    if (!begun.start) return std::move(begun.status);
    try {
        LoaderJob job{request.folder, request.sample_rate, key, system_decode_settings()};
        if (hooks.adjust) hooks.adjust(job.settings);
        if (hooks.refuse_loader_thread) {
            // Raises the same error that an uncreatable thread gives, whose text is "Resource
            // temporarily unavailable".
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        std::thread([job = std::move(job)] { instrument_loader_main(job); }).detach();
    } catch (const std::exception& e) {
        // Failing for now releases the key, so it is never left pending with no loader, and the
        // same request can start again.
        loads.fail_for_now(key, assets::failure_text("could not start the instrument loader", &e));
        return loads.status(key);
    } catch (...) {
        loads.fail_for_now(key, assets::failure_text("could not start the instrument loader", nullptr));
        return loads.status(key);
    }
    return std::move(begun.status);
}

InstrumentLoadStatus wait_for_instrument(std::uint64_t key, std::uint64_t seconds, std::uint32_t nanoseconds) {
    return instrument_loads().wait_for(key, seconds, nanoseconds);
}

InstrumentLoadStatus instrument_load_status(std::uint64_t key) { return instrument_loads().status(key); }

void set_instrument_loader_test_hooks(InstrumentLoaderTestHooks hooks) { test_hooks().set(std::move(hooks)); }

}  // namespace korvane::sampled
