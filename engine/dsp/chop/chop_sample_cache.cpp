#include "engine/dsp/chop/chop_sample_cache.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "engine/assets/decode_audio.h"
#include "engine/device/device_meters.h"

namespace korvane::dsp {
namespace {

struct ChopSampleCache {
    std::mutex lock;
    std::vector<CachedSampleHandle> entries;  // oldest first
};

ChopSampleCache& cache() {
    // Never destroyed: detached loader threads may still use it at exit.
    static ChopSampleCache* const instance = new ChopSampleCache;
    return *instance;
}

CachedSampleHandle find_locked(const ChopSampleCache& c, std::string_view path) {
    for (const CachedSampleHandle& entry : c.entries)
        if (entry->path == path) return entry;
    return nullptr;
}

void trim_locked(ChopSampleCache& c) {
    while (c.entries.size() > kChopCacheKeeps) {
        const auto unheld = std::find_if(c.entries.begin(), c.entries.end(),
                                         [](const CachedSampleHandle& entry) { return entry.use_count() == 1; });
        if (unheld == c.entries.end()) return;
        c.entries.erase(unheld);
    }
}

}  // namespace

CachedSampleHandle find_chop_sample(std::string_view path) {
    ChopSampleCache& c = cache();
    const std::lock_guard guard(c.lock);
    return find_locked(c, path);
}

Result<CachedSampleHandle> run_chop_loader(std::string_view path) {
    if (CachedSampleHandle found = find_chop_sample(path)) return found;
    auto sample = std::make_shared<CachedSample>();
    sample->path = std::string(path);
    {
        Result<assets::DecodedAudio> decoded = assets::decode_audio_file(sample->path);
        if (!decoded.ok()) return Error{decoded.error()};
        sample->recording =
            assets::pcm_with_peaks(decoded.value().channels, static_cast<float>(decoded.value().sample_rate));
    }
    CachedSampleHandle handle = std::move(sample);
    ChopSampleCache& c = cache();
    const std::lock_guard guard(c.lock);
    c.entries.push_back(handle);
    trim_locked(c);
    return handle;
}

std::size_t chop_cache_size() {
    ChopSampleCache& c = cache();
    const std::lock_guard guard(c.lock);
    return c.entries.size();
}

bool chop_cache_lists(std::string_view path) { return find_chop_sample(path) != nullptr; }

void ChopSampleSlot::store(CachedSampleHandle sample) {
    if (ready_.load(std::memory_order_relaxed)) return;  // one recording per slot
    sample_ = std::move(sample);
    ready_.store(true, std::memory_order_release);
}

CachedSampleHandle ChopSampleSlot::load() const {
    if (!ready_.load(std::memory_order_acquire)) return nullptr;
    return sample_;
}

bool start_chop_loader(std::string path, std::shared_ptr<ChopSampleSlot> slot, std::shared_ptr<DeviceMeters> meters) {
    meters->set_value(kChopLoadingSlot, 1.0f);
    try {
        std::thread([path = std::move(path), slot, meters] {
            try {
                Result<CachedSampleHandle> loaded = run_chop_loader(path);
                if (loaded.ok()) slot->store(std::move(loaded.value()));
            } catch (const std::exception&) {
                // Out of memory while decoding: the device stays without a recording.
            }
            meters->set_value(kChopLoadingSlot, 0.0f);
        }).detach();
        return true;
    } catch (const std::exception&) {
        meters->set_value(kChopLoadingSlot, 0.0f);
        return false;
    }
}

}  // namespace korvane::dsp
