/*
 * Decodes kit sample files into shared PCM buffers and keeps a process-wide map of weak
 * references, so a file still held by a kit is reused, not decoded again. The file is opened
 * first, to build a key from its path, the rounded target rate and its stamp. The map is then
 * checked under the mutex. Decoding and resampling run with the lock released, and the result is
 * stored under the lock afterwards. Two threads loading one file at once may both decode it; the
 * later store replaces the earlier entry.
 */
#include "engine/dsp/rollick/sample_cache.h"

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "engine/assets/decode_audio.h"
#include "engine/assets/regular_file.h"
#include "engine/assets/sinc_resampler.h"
#include "engine/dsp/rollick/kit_paths.h"

namespace korvane::rollick {
namespace {

// A file edited in place gets a new size or time, hence a new entry.
using CacheKey = std::tuple<std::string, std::uint64_t, assets::FileStamp>;

struct SampleCache {
    std::mutex lock;
    // Weak pointers never keep a sample alive; only kits holding the shared pointer do.
    std::map<CacheKey, std::weak_ptr<const assets::PcmBuffer>> entries;
    std::atomic<std::uint64_t> decoded{0};
};

// Built on first use and never destroyed: loader threads may outlive static
// destruction.
SampleCache& sample_cache() {
    static SampleCache* const cache = new SampleCache;
    return *cache;
}

}  // namespace

std::uint64_t rounded_rate(double rate) {
    // The negated test also catches NaN, so NaN, zero and negatives all give 0.
    if (!(rate > 0.0)) return 0;
    const double r = std::round(rate);
    // Rounded values too large for uint64 saturate to all ones instead of overflowing the cast.
    if (r >= 18446744073709551616.0) return ~std::uint64_t{0};
    return static_cast<std::uint64_t>(r);
}

std::uint64_t kit_samples_decoded() { return sample_cache().decoded.load(std::memory_order_relaxed); }

Result<SharedPcm> decode_kit_sample(const std::filesystem::path& path, double sample_rate) {
    Result<assets::RegularFile> opened = assets::open_regular_file(path, assets::kMaxSampleFileBytes);
    if (!opened.ok()) return Error{"cannot open " + path.string() + ": " + opened.error()};
    SampleCache& cache = sample_cache();
    CacheKey key{path_key(path), rounded_rate(sample_rate), opened.value().stamp};
    {
        std::lock_guard hold(cache.lock);
        const auto found = cache.entries.find(key);
        if (found != cache.entries.end()) {
            // An expired entry falls through to a fresh decode.
            if (SharedPcm alive = found->second.lock()) return alive;
        }
    }

    Result<assets::DecodedAudio> decoded = assets::decode_audio_stream(opened.value().file.get(), path.string());
    opened.value().file.reset();
    // Counted before the error check, so failed decodes count too.
    cache.decoded.fetch_add(1, std::memory_order_relaxed);
    if (!decoded.ok()) return Error{decoded.error()};
    assets::DecodedAudio& audio = decoded.value();
    double rate = audio.sample_rate;
    // Only downsampling: a 48000 Hz file at 44100 is resampled, while a 22050 Hz file stays at
    // 22050.
    if (std::isfinite(sample_rate) && sample_rate > 0.0 && rate > sample_rate + 0.5) {
        audio.channels = assets::resample_buffer(std::move(audio.channels), rate, sample_rate);
        rate = sample_rate;
    }
    SharedPcm sample =
        std::make_shared<const assets::PcmBuffer>(assets::pcm_with_peaks(audio.channels, static_cast<float>(rate)));

    std::lock_guard hold(cache.lock);
    // Sweeping dead entries here keeps the map from growing with every released kit.
    std::erase_if(cache.entries, [](const auto& entry) { return entry.second.expired(); });
    cache.entries.insert_or_assign(std::move(key), sample);
    return sample;
}

}  // namespace korvane::rollick
