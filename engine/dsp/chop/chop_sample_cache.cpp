#include "engine/dsp/chop/chop_sample_cache.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "engine/assets/decode_audio.h"
#include "engine/assets/hook_cell.h"
#include "engine/assets/load_failure.h"
#include "engine/device/device_meters.h"

namespace korvane::dsp {
namespace {

struct ChopSampleCache {
    std::mutex lock;
    std::condition_variable decoded;          // a path left `decoding`
    std::vector<CachedSampleHandle> entries;  // oldest first
    std::vector<std::string> decoding;        // paths a load decodes now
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

bool decoding_locked(const ChopSampleCache& c, std::string_view path) {
    return std::find(c.decoding.begin(), c.decoding.end(), path) != c.decoding.end();
}

// Never destroyed, like the cache.
assets::HookCell<ChopLoaderTestHook>& test_hook() {
    static auto* const cell = new assets::HookCell<ChopLoaderTestHook>;
    return *cell;
}

// "cannot load {path}: {why}", or as much of it as memory allows.
std::string load_failure(std::string_view path, const std::exception* e) noexcept {
    try {
        return assets::failure_text(("cannot load " + std::string(path)).c_str(), e);
    } catch (...) {
        return assets::failure_text("cannot load the recording", e);
    }
}

// The file within the decoder's bounds, at its own rate. Running out of memory
// is a failure like any other.
Result<CachedSampleHandle> decode_chop_sample(std::string_view path) noexcept {
    try {
        auto sample = std::make_shared<CachedSample>();
        sample->path = std::string(path);
        {
            Result<assets::DecodedAudio> decoded = assets::decode_audio_file(sample->path);
            if (!decoded.ok()) return Error{decoded.error()};
            sample->recording =
                assets::pcm_with_peaks(decoded.value().channels, static_cast<float>(decoded.value().sample_rate));
        }
        return CachedSampleHandle(std::move(sample));
    } catch (const std::exception& e) {
        return Error{load_failure(path, &e)};
    } catch (...) {
        return Error{load_failure(path, nullptr)};
    }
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

Result<CachedSampleHandle> run_chop_loader(std::string_view path) noexcept {
    ChopSampleCache& c = cache();
    try {
        const ChopLoaderTestHook hook = test_hook().get();
        {
            // One decode of a path at a time: a load that finds it decoding
            // waits and takes that recording, so an offline activation does not
            // hold the file twice. After a failure it tries for itself.
            std::unique_lock hold(c.lock);
            for (;;) {
                if (CachedSampleHandle found = find_locked(c, path)) return found;
                if (!decoding_locked(c, path)) break;
                if (hook) hook(path, false);
                c.decoded.wait(hold);
            }
            c.decoding.emplace_back(path);
        }
        if (hook) hook(path, true);
        Result<CachedSampleHandle> loaded = decode_chop_sample(path);
        {
            const std::lock_guard guard(c.lock);
            c.decoding.erase(std::find(c.decoding.begin(), c.decoding.end(), path));
            if (loaded.ok()) {
                try {
                    c.entries.push_back(loaded.value());
                    trim_locked(c);
                } catch (const std::exception&) {
                    // Played, not kept: the next load of the path decodes again.
                }
            }
        }
        c.decoded.notify_all();
        return loaded;
    } catch (const std::exception& e) {
        return Error{load_failure(path, &e)};
    } catch (...) {
        return Error{load_failure(path, nullptr)};
    }
}

std::size_t chop_cache_size() {
    ChopSampleCache& c = cache();
    const std::lock_guard guard(c.lock);
    return c.entries.size();
}

bool chop_cache_lists(std::string_view path) { return find_chop_sample(path) != nullptr; }

void set_chop_loader_test_hook(ChopLoaderTestHook hook) { test_hook().set(std::move(hook)); }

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
            Result<CachedSampleHandle> loaded = run_chop_loader(path);
            if (loaded.ok()) slot->store(std::move(loaded.value()));
            meters->set_value(kChopLoadingSlot, 0.0f);
        }).detach();
        return true;
    } catch (const std::exception&) {
        meters->set_value(kChopLoadingSlot, 0.0f);
        return false;
    }
}

}  // namespace korvane::dsp
