/*
 * Collects a response body chunk by chunk for the HTTP clients. begin reserves room once the
 * headers are in, and each append enforces the byte limit, grows the buffer and reports progress.
 * Failures set flags that the client reads afterwards to tell an overrun from memory running out.
 */
#include "engine/dsp/rollick/http_body.h"

#include <algorithm>
#include <new>

#include "engine/assets/regular_file.h"

namespace korvane::rollick {

bool HttpBody::begin() {
    try {
        // With an unknown length, expected_ is 0 and nothing is reserved.
        bytes_.reserve(static_cast<std::size_t>(std::min({expected_, kMaxBodyReserve, max_bytes_})));
    } catch (const std::bad_alloc&) {
        ran_out_ = true;
        return false;
    }
    return true;
}

bool HttpBody::append(const void* data, std::size_t n) {
    // Summed in 64 bits; overrun_at_ keeps the size the body would have reached.
    const std::uint64_t after = bytes_.size() + std::uint64_t{n};
    if (after > max_bytes_) {
        overrun_ = true;
        overrun_at_ = after;
        stop_reason_ = "the body is larger than " + assets::byte_size_text(max_bytes_);
        return false;
    }
    try {
        if (after > bytes_.capacity()) {
            // Grow towards the announced size, but never trust it past what has arrived.
            std::uint64_t want = std::max<std::uint64_t>(after, std::uint64_t{bytes_.capacity()} * 2);
            // Example: with a capacity of 64 KiB, 70 KiB arrived and 100 KiB announced, doubling
            // asks for 128 KiB, which is clipped to 100 KiB.
            if (expected_ >= after) want = std::min(want, expected_);
            bytes_.reserve(static_cast<std::size_t>(std::min(want, max_bytes_)));
        }
        const auto* first = static_cast<const std::uint8_t*>(data);
        bytes_.insert(bytes_.end(), first, first + n);
    } catch (const std::bad_alloc&) {
        ran_out_ = true;
        return false;
    }
    if (progress_) progress_(bytes_.size(), expected_);
    return true;
}

}  // namespace korvane::rollick
