// The decoder on any bytes, through the stream a loader hands it: a message or at most the bound's
// samples in one or two channels of equal length, never a crash, an overrun or a leak (in the fuzz
// tree FFmpeg itself is built with AddressSanitizer). A small bound keeps each input fast.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "engine/assets/decode_audio.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvane::assets;
    constexpr std::uint64_t kBound = std::uint64_t{1} << 17;
    if (size == 0) return 0;  // fmemopen refuses an empty buffer
    std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (file == nullptr) return 0;
    try {
        const auto decoded = decode_audio_stream(file, "input", kBound);
        if (decoded.ok()) {
            const auto& channels = decoded.value().channels;
            if (channels.empty() || channels.size() > 2) std::abort();
            if (channels.front().empty() || channels.back().size() != channels.front().size()) std::abort();
            if (channels.size() * channels.front().size() > kBound) std::abort();
            if (!(decoded.value().sample_rate > 0)) std::abort();
        } else if (decoded.error().empty()) {
            std::abort();
        }
    } catch (const std::bad_alloc&) {
        // Memory that ran out (allocator_may_return_null) is the caller's to retry.
    }
    std::fclose(file);
    return 0;
}
