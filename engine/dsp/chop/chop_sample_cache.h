#pragma once
// Recordings for the chop device, decoded once per process and shared by
// every chop device that names the same path.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/assets/pcm_buffer.h"
#include "engine/json/result.h"

namespace korvane {
class DeviceMeters;
}

namespace korvane::dsp {

// Immutable once made.
struct CachedSample {
    std::string path;             // exactly the text it was loaded for
    assets::PcmBuffer recording;  // at the file's own rate
};

using CachedSampleHandle = std::shared_ptr<const CachedSample>;

// Unheld entries the cache keeps; entries in use are never removed.
inline constexpr std::size_t kChopCacheKeeps = 12;

// The cached recording of this path (compared byte for byte), without decoding.
CachedSampleHandle find_chop_sample(std::string_view path);

// The cached recording, or the file decoded and added to the cache; the
// decoder's message on failure ("cannot load {path}: not enough memory" when
// memory runs out). Blocks while decoding, or while another load decodes the
// same path, whose recording it then shares. Never throws.
Result<CachedSampleHandle> run_chop_loader(std::string_view path) noexcept;

// Paths the cache lists, oldest first.
std::size_t chop_cache_size();
bool chop_cache_lists(std::string_view path);

// Test seam: called by each load before it decodes a path (decoding true) or
// waits for another load decoding it (false).
using ChopLoaderTestHook = std::function<void(std::string_view path, bool decoding)>;
void set_chop_loader_test_hook(ChopLoaderTestHook hook);

// Where a loader thread leaves its recording for one device. Written once by
// that thread, read by the audio thread without locking; a new load gets a new slot.
class ChopSampleSlot {
public:
    void store(CachedSampleHandle sample);
    // A new reference to the recording, or none; never blocks and never frees.
    CachedSampleHandle load() const;

private:
    CachedSampleHandle sample_;
    std::atomic<bool> ready_{false};
};

// Meter value slot 7: 1 while a loader thread runs for the device.
inline constexpr std::size_t kChopLoadingSlot = 7;

// Sets the loading flag and decodes on a detached thread into the slot; the
// flag returns to 0 when it ends. False (flag 0, nothing loaded) when no
// thread can be started.
bool start_chop_loader(std::string path, std::shared_ptr<ChopSampleSlot> slot, std::shared_ptr<DeviceMeters> meters);

}  // namespace korvane::dsp
