/*
 * Implements the CLAP read and write callbacks behind InputStream and OutputStream. Each object
 * hands the plug-in a stream struct whose ctx points back at the object. The static callback
 * recovers the object from ctx, counts the call and moves at most the per-call limit. Reads copy
 * from a borrowed byte span and advance position_, while writes append to an owned vector.
 */
#include "host/clap_host/streams.h"

#include <algorithm>
#include <cstring>

namespace korvane::host {

namespace {

// No single call moves more than this, whatever the limit says.
constexpr uint64_t kMaxCall = uint64_t{1} << 30;

}  // namespace

// A limit of zero becomes one, so every non-empty read can still make progress. stream_ stores
// this as ctx, so a copy would still point at the original object.
InputStream::InputStream(std::span<const uint8_t> bytes, uint64_t read_limit)
    : bytes_(bytes), read_limit_(read_limit == 0 ? 1 : read_limit), stream_{this, read_cb} {}

int64_t CLAP_ABI InputStream::read_cb(const clap_istream* stream, void* buffer, uint64_t size) {
    auto& self = *static_cast<InputStream*>(stream->ctx);
    ++self.calls_;
    // The zero-size case is tested before the null-buffer case, so a zero-length request with a
    // null buffer returns 0 rather than -1.
    if (size == 0) return 0;
    if (buffer == nullptr) return -1;
    const uint64_t left = self.bytes_.size() - self.position_;
    // For example, with 100 bytes, position 90, limit 17 and a request for 64 bytes, n = min(64,
    // 10, 17, 2^30) = 10. At the end of the data n is 0, which the plug-in reads as end of stream.
    const uint64_t n = std::min({size, left, self.read_limit_, kMaxCall});
    if (n > 0) std::memcpy(buffer, self.bytes_.data() + self.position_, n);
    self.position_ += n;
    return static_cast<int64_t>(n);
}

OutputStream::OutputStream(uint64_t write_limit)
    : write_limit_(write_limit == 0 ? 1 : write_limit), stream_{this, write_cb} {}

int64_t CLAP_ABI OutputStream::write_cb(const clap_ostream* stream, const void* buffer, uint64_t size) {
    auto& self = *static_cast<OutputStream*>(stream->ctx);
    ++self.calls_;
    if (size == 0) return 0;
    if (buffer == nullptr) return -1;
    // Only the request size, the limit and kMaxCall cap n. For example, a 50-byte write with limit
    // 23 stores and returns 23, and the plug-in must call again for the rest.
    const uint64_t n = std::min({size, self.write_limit_, kMaxCall});
    const auto* from = static_cast<const uint8_t*>(buffer);
    self.bytes_.insert(self.bytes_.end(), from, from + n);
    return static_cast<int64_t>(n);
}

}  // namespace korvane::host
