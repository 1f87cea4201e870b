/*
 * Loads a kit's audio in two phases. First the distinct files of the kit's played microphones are
 * gathered, and a pool of threads decodes them: each worker takes the next index from a shared
 * counter and stores its outcome under the file's path key. Once every started worker is joined, a
 * refused thread start or a file that ran out of memory is rethrown. Otherwise the manifest's
 * pads, layers and round robins are rebuilt from the decode results. Each round robin gets one
 * sample slot per kit microphone, plus a min/max envelope, a peak and a gain. Empty round robins,
 * layers and pads are dropped, and the rest are indexed by note.
 */
#include "engine/dsp/rollick/kit_samples.h"
#include "engine/assets/load_failure.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/dsp/rollick/kit_paths.h"
#include "engine/dsp/rollick/sample_cache.h"
#include "engine/dsp/rollick/text_case.h"

namespace korvane::rollick {
namespace {

// An envelope takes one point per millisecond of the round robin, held to this range. For example,
// 0.01 s gives 10 points, raised to 16, and 3 s gives 3000, cut to 1024.
constexpr std::size_t kMinEnvelopePoints = 16;
constexpr std::size_t kMaxEnvelopePoints = 1024;
// Kit files may name any level; beyond this a round robin's gain would overflow.
constexpr float kMaxRrGainDb = 48.0f;

// Exclusion ignores ASCII case, so "Room" in the list excludes "room". An empty list excludes
// nothing.
bool is_excluded(std::string_view mic, const std::vector<std::string>& excluded) {
    return std::any_of(excluded.begin(), excluded.end(),
                       [&](const std::string& e) { return equal_ascii_nocase(mic, e); });
}

struct FileToDecode {
    std::filesystem::path path;
    std::string key;
};

// The files of the kit's microphones that are not excluded, each once.
std::vector<FileToDecode> files_to_decode(const KitManifest& kit, const std::filesystem::path& folder,
                                          const std::vector<std::string>& excluded) {
    // Kit membership is an exact comparison, unlike exclusion. A file listed under a microphone
    // the kit does not name is therefore never decoded.
    auto is_kit_mic = [&](const std::string& mic) {
        return std::find(kit.mics.begin(), kit.mics.end(), mic) != kit.mics.end();
    };
    std::vector<FileToDecode> files;
    // Several round robins or microphones may name the same file. Keying on path_key of the
    // resolved path decodes it once and keeps the order in which files are first met.
    std::unordered_set<std::string> seen;
    for (const PadDef& pad : kit.pads) {
        for (const LayerDef& layer : pad.layers) {
            for (const RrDef& rr : layer.rr) {
                for (const auto& [mic, file] : rr.files) {
                    if (is_excluded(mic, excluded) || !is_kit_mic(mic)) continue;
                    std::filesystem::path path = resolve_kit_file(folder, file);
                    std::string key = path_key(path);
                    if (seen.insert(key).second) files.push_back({std::move(path), std::move(key)});
                }
            }
        }
    }
    return files;
}

// An ask of 0 means the processor count, or 4 when the count is unknown. The result is also held
// to kMaxDecodeWorkers and to the number of files. For example, 0 asked on 12 cores with 3 files
// gives 3, and no files gives no workers.
std::size_t worker_count(std::size_t asked, std::size_t files) {
    std::size_t n = asked;
    if (n == 0) {
        const unsigned cores = std::thread::hardware_concurrency();
        n = cores == 0 ? 4 : cores;
    }
    return std::min({n, kMaxDecodeWorkers, files});
}

// Shared by all workers of one load. It holds references to the caller's files, options and
// progress, so it must not outlive them; load_kit_samples joins every worker before it returns.
struct DecodeJob {
    DecodeJob(const std::vector<FileToDecode>& f, double rate, const SampleLoadOptions& o, assets::LoadProgress& p)
        : files(f), sample_rate(rate), options(o), progress(p) {}

    const std::vector<FileToDecode>& files;
    double sample_rate;
    const SampleLoadOptions& options;
    assets::LoadProgress& progress;
    // Hands out file indices. Each fetch_add gives one worker one index, so every file is
    // attempted once across the pool.
    std::atomic<std::size_t> next{0};
    // Counts the files finished, whether they succeeded or failed, for the progress fraction.
    std::atomic<std::size_t> done{0};
    std::atomic<bool> ran_out{false};  // a file that memory did not suffice for
    std::mutex results_lock;
    DecodeResults results;

    void run() {
        // Held to at least 1 so the progress division never divides by zero.
        const double total = static_cast<double>(std::max<std::size_t>(files.size(), 1));
        for (;;) {
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= files.size()) return;
            // Nothing leaves a worker: a file that memory does not suffice for
            // fails the whole load, for the kit to load whole next time.
            try {
                if (options.before_decode) options.before_decode(files[i].path);
                DecodeOutcome outcome;
                Result<SharedPcm> sample = decode_kit_sample(files[i].path, sample_rate);
                if (sample.ok()) {
                    outcome.sample = std::move(sample.value());
                } else {
                    outcome.error = sample.error();
                }
                // Only the map insert needs the lock; decoding runs unlocked and in parallel.
                std::lock_guard hold(results_lock);
                results.insert_or_assign(files[i].key, std::move(outcome));
            } catch (...) {
                // The file gets no entry in results. The flag makes load_kit_samples throw after
                // the join, so the missing entry is never resolved.
                ran_out.store(true, std::memory_order_relaxed);
            }
            const std::size_t finished = done.fetch_add(1, std::memory_order_relaxed) + 1;
            // The count is shared by all workers, so the 3rd of 8 files finished anywhere sets
            // 0.375. The clamp keeps the value at most 1.
            progress.set(static_cast<float>(std::min(static_cast<double>(finished) / total, 1.0)));
        }
    }
};

// Stereo is the mean of both channels, so an in-phase full-scale pair stays at full scale.
float frame_value(const assets::PcmBuffer& s, std::size_t frame) {
    return s.channels == 2 ? (s.sample(0, frame) + s.sample(1, frame)) * 0.5f : s.sample(0, frame);
}

// out[i - first] += frame_value(s, i) for the frames i of s from first (a
// multiple of the block length) below first + n, one block scale at a time
// (whole blocks have a fixed length, which lets the compiler vectorise them).
void add_at_own_rate(const assets::PcmBuffer& s, std::size_t first, std::size_t n, float* __restrict out) {
    // Blocks begin at multiples of kBlock. With first also a multiple, each step lands on a block
    // start, and one scale covers all the frames it handles.
    constexpr std::size_t kBlock = assets::kPcmBlockFrames;
    // Frames past the sample's end add nothing. A sample shorter than the range leaves the rest of
    // out as it was.
    const std::size_t last = std::min(first + n, s.frames);
    const std::int16_t* __restrict left = s.samples.data();
    // The channels are stored one after the other. Right starts frames samples after left, and its
    // block scales follow the left ones at offset blocks.
    const std::int16_t* __restrict right = s.channels == 2 ? left + s.frames : nullptr;
    for (std::size_t begin = first; begin < last; begin += kBlock) {
        const std::size_t count = std::min(last - begin, kBlock);
        const std::size_t block = begin / kBlock;
        float* __restrict o = out + (begin - first);
        const std::int16_t* __restrict l = left + begin;
        const float ls = s.scales[block];
        if (right == nullptr) {
            // The fixed-count loop is the vectorisable case; only the sample's final, partial
            // block takes the loop below.
            if (count == kBlock) {
                for (std::size_t i = 0; i < kBlock; ++i) o[i] += static_cast<float>(l[i]) * ls;
            } else {
                for (std::size_t i = 0; i < count; ++i) o[i] += static_cast<float>(l[i]) * ls;
            }
            continue;
        }
        const std::int16_t* __restrict r = right + begin;
        const float rs = s.scales[s.blocks + block];
        for (std::size_t i = 0; i < count; ++i) {
            // The mean of both channels, matching frame_value.
            o[i] += (static_cast<float>(l[i]) * ls + static_cast<float>(r[i]) * rs) * 0.5f;
        }
    }
}

// The smallest and largest of 0 and the n values, in lanes the compiler can
// vectorise (the order of comparisons does not change a minimum).
std::pair<float, float> min_max_from_zero(const float* v, std::size_t n) {
    constexpr std::size_t kLanes = 8;
    // The lanes start at zero, so the result always includes 0. All-positive values give a minimum
    // of 0, and n of 0 gives {0, 0}.
    float lo[kLanes] = {}, hi[kLanes] = {};
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        for (std::size_t j = 0; j < kLanes; ++j) {
            lo[j] = v[i + j] < lo[j] ? v[i + j] : lo[j];
            hi[j] = v[i + j] > hi[j] ? v[i + j] : hi[j];
        }
    }
    // The at most seven values after the last whole group of eight go into lane 0.
    for (; i < n; ++i) {
        lo[0] = std::min(lo[0], v[i]);
        hi[0] = std::max(hi[0], v[i]);
    }
    return {*std::min_element(lo, lo + kLanes), *std::max_element(hi, hi + kLanes)};
}

}  // namespace

// One slot per entry of context.mics, in that order, so slot k belongs to the kit's k-th
// microphone. A null slot keeps the positions of the others.
std::vector<SharedPcm> resolve_kit_samples(ResolveContext& context, const RrDef& rr) {
    std::vector<SharedPcm> out;
    out.reserve(context.mics.size());
    for (const std::string& mic : context.mics) {
        const auto file = rr.files.find(mic);
        if (is_excluded(mic, context.excluded_mics) || file == rr.files.end()) {
            out.emplace_back();
            continue;
        }
        // Looks the file up under the same path_key that files_to_decode used. With no decode
        // result the slot stays null and no message is added.
        const auto found = context.decoded.find(path_key(resolve_kit_file(context.folder, file->second)));
        if (found == context.decoded.end()) {
            out.emplace_back();
            continue;
        }
        const DecodeOutcome& outcome = found->second;
        if (!outcome.sample) {
            context.messages.push_back(file->second + ": " + outcome.error);
            out.emplace_back();
            continue;
        }
        // A sample shared by several round robins is counted once, by its address. It adds 2 bytes
        // per 16-bit sample and 4 per float block scale.
        if (context.counted.insert(outcome.sample.get()).second) {
            context.memory_bytes += 2 * outcome.sample->samples.size() + 4 * outcome.sample->scales.size();
        }
        out.push_back(outcome.sample);
    }
    return out;
}

void build_envelope(LoadedRr& rr) {
    const std::size_t points =
        std::clamp<std::size_t>(static_cast<std::size_t>(rr.length_s * 1000.0), kMinEnvelopePoints, kMaxEnvelopePoints);
    // The envelope's frame grid runs at the highest rate among the samples; samples at lower rates
    // are mapped onto it below.
    double top_rate = 0.0;
    for (const SharedPcm& s : rr.samples) {
        if (s) top_rate = std::max(top_rate, static_cast<double>(s->sample_rate));
    }
    std::vector<std::size_t> starts(points), ends(points);
    std::size_t frames = 0;
    for (std::size_t k = 0; k < points; ++k) {
        const double p = static_cast<double>(points);
        // Point k covers frames from k/points to (k+1)/points of length_s × top_rate. For example,
        // 16 points over 480 frames give 0–30, 30–60 and so on. Each end is at least start + 1, so
        // a very short round robin still reads one frame per point.
        starts[k] = static_cast<std::size_t>(static_cast<double>(k) / p * rr.length_s * top_rate);
        ends[k] =
            std::max(static_cast<std::size_t>(static_cast<double>(k + 1) / p * rr.length_s * top_rate), starts[k] + 1);
        // frames ends up as the end of the last point, which is the length of the summed signal.
        frames = std::max(frames, ends[k]);
    }
    // The samples' sum at the top rate, each read at its own rate, a window
    // at a time so a long sample needs no buffer of its length.
    constexpr std::size_t kWindow = std::size_t{1} << 16;
    // Each window starts at a multiple of kWindow, so this assertion makes it a block multiple
    // too, as add_at_own_rate requires.
    static_assert(kWindow % assets::kPcmBlockFrames == 0);
    // Sized for the first window; later windows are never larger.
    std::vector<float> window(std::min(frames, kWindow));
    std::vector<EnvelopePoint> envelope(points);
    std::size_t point = 0;  // the first point not wholly before the window
    for (std::size_t first = 0; first < frames; first += kWindow) {
        const std::size_t n = std::min(kWindow, frames - first);
        // Only the n frames in use are cleared, since the last window may be shorter.
        std::fill_n(window.begin(), n, 0.0f);
        for (const SharedPcm& s : rr.samples) {
            if (!s) continue;
            const double rate = s->sample_rate;
            // Samples at the top rate take the block-scaled fast path; the others are read at the
            // nearest earlier frame of their own.
            if (rate == top_rate) {
                add_at_own_rate(*s, first, n, window.data());
                continue;
            }
            for (std::size_t i = first; i < first + n; ++i) {
                // Maps grid frame i to the sample's own frame. For example, at 44100 Hz on a 48000
                // Hz grid, i = 48000 gives frame 44100.
                const auto frame = static_cast<std::size_t>(std::floor(rate * static_cast<double>(i) / top_rate));
                // The frame grows with i, so once one is past the sample's end all later ones are
                // too.
                if (frame >= s->frames) break;
                window[i - first] += frame_value(*s, frame);
            }
        }
        while (point < points && ends[point] <= first) ++point;
        // Visits the points that overlap this window. point only moves forward because the windows
        // do. A point that spans two windows merges its two parts through the min and max below.
        for (std::size_t k = point; k < points && starts[k] < first + n; ++k) {
            const std::size_t from = std::max(starts[k], first), to = std::min(ends[k], first + n);
            if (from >= to) continue;
            const auto [lo, hi] = min_max_from_zero(window.data() + (from - first), to - from);
            envelope[k].min = std::min(envelope[k].min, lo);
            envelope[k].max = std::max(envelope[k].max, hi);
        }
    }
    // The peak is the largest magnitude of any point, so a swing of -0.8 against +0.5 gives 0.8.
    rr.peak = 0.0f;
    for (const EnvelopePoint& e : envelope) rr.peak = std::max({rr.peak, e.max, -e.min});
    rr.envelope = std::move(envelope);
}

std::shared_ptr<const LoadedKit> load_kit_samples(std::uint64_t key, const std::filesystem::path& folder,
                                                  const KitManifest& kit, double sample_rate,
                                                  const std::vector<std::string>& excluded_mics,
                                                  assets::LoadProgress& progress, const SampleLoadOptions& options) {
    const auto started = std::chrono::steady_clock::now();
    const std::vector<FileToDecode> files = files_to_decode(kit, folder, excluded_mics);

    DecodeJob job{files, sample_rate, options, progress};
    std::vector<std::thread> workers;
    // Whatever stops a worker from starting is looked at once those started are joined.
    std::exception_ptr refused;
    const std::size_t count = worker_count(options.workers, files.size());
    // Worker numbers start at 1, matching refuse_worker. A refused start stops further launches
    // but not the decoding: the workers already running share the counter and work through every
    // file.
    for (std::size_t w = 1; w <= count; ++w) {
        try {
            if (options.refuse_worker && options.refuse_worker(w)) {
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            workers.emplace_back([&job] { job.run(); });
        } catch (...) {
            refused = std::current_exception();
            break;
        }
    }
    // Every started thread is joined before anything is thrown. Destroying a joinable std::thread
    // calls std::terminate, and the workers hold references into job.
    for (std::thread& t : workers) t.join();
    // Both are what was not there this time: the loader fails the load for now.
    if (refused) std::rethrow_exception(refused);
    // Checked after the refusal, so when both happen the caller sees the refusal.
    if (job.ran_out.load(std::memory_order_relaxed)) throw std::bad_alloc();

    auto loaded = std::make_shared<LoadedKit>();
    LoadedKit& out = *loaded;
    // Notes with no pad keep kNoPad.
    out.note_map.fill(kNoPad);
    std::unordered_set<const assets::PcmBuffer*> counted;
    // The context holds references into out and into the locals, so out's memory_bytes and
    // messages fill as the round robins resolve.
    ResolveContext context{kit.mics, excluded_mics, folder, job.results, counted, out.memory_bytes, out.messages};
    // The kit level is held to ±48 dB before it becomes a linear gain; for example, -6 dB gives
    // about 0.501.
    const float kit_gain = std::pow(10.0f, std::clamp(kit.level_db, -48.0f, 48.0f) / 20.0f);

    for (const PadDef& pad_def : kit.pads) {
        LoadedPad pad{pad_def.note, pad_def.name, pad_def.group, pad_def.choke, {}};
        for (const LayerDef& layer_def : pad_def.layers) {
            LoadedLayer layer{layer_def.vel, {}};
            for (const RrDef& rr_def : layer_def.rr) {
                LoadedRr rr;
                rr.samples = resolve_kit_samples(context, rr_def);
                for (const SharedPcm& s : rr.samples) {
                    // A rate of 0 would divide by zero, so such a sample adds no length.
                    if (s && s->sample_rate > 0.0f) {
                        rr.length_s = std::max(rr.length_s, static_cast<double>(s->frames) / s->sample_rate);
                    }
                }
                if (rr.length_s > 0.0) {
                    build_envelope(rr);
                } else {
                    const bool names_a_played_mic =
                        std::any_of(rr_def.files.begin(), rr_def.files.end(),
                                    [&](const auto& f) { return !is_excluded(f.first, excluded_mics); });
                    // A round robin that should sound but resolved no sample, because its files
                    // failed or are missing, is dropped.
                    if (names_a_played_mic) continue;
                    // Kept silent so the layer's round-robin positions do not move.
                    rr.envelope.assign(kMinEnvelopePoints, EnvelopePoint{});
                }
                out.memory_bytes += 8 * rr.envelope.size();
                // The round robin's own level is capped above at kMaxRrGainDb and then scaled by
                // the kit gain. For example, +6 dB at a kit level of -6 dB gives about 1.0.
                rr.gain = std::pow(10.0f, std::min(rr_def.gain_db, kMaxRrGainDb) / 20.0f) * kit_gain;
                layer.rrs.push_back(std::move(rr));
            }
            // A layer whose round robins were all dropped is dropped as well.
            if (!layer.rrs.empty()) pad.layers.push_back(std::move(layer));
        }
        // Pads with nothing to play, or with a note above 127, are kept out of both pads and
        // note_map.
        if (pad.layers.empty() || pad.note > 127) continue;
        // The index is taken before the push, so it points at the pad pushed next.
        out.note_map[pad.note] = static_cast<std::uint16_t>(out.pads.size());
        out.pads.push_back(std::move(pad));
    }

    out.folder = folder;
    out.manifest = kit;
    for (const std::string& mic : kit.mics) out.mic_ids.push_back(hash_name_nocase(mic));
    out.key = key;
    out.sample_rate = static_cast<float>(sample_rate);
    out.load_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    return std::shared_ptr<const LoadedKit>(std::move(loaded));
}

}  // namespace korvane::rollick
