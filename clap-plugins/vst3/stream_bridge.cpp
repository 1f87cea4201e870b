/*
 * Adapts a host IBStream to the CLAP input and output stream callbacks. Each wrapper puts itself
 * in its CLAP struct's ctx, so the static callback gets the object back and forwards the call to
 * the host. Each call moves at most one int32's worth of bytes. A host error or an impossible byte
 * count is reported as -1.
 */
#include "clap-plugins/vst3/stream_bridge.h"

#include <algorithm>
#include <limits>

#include "clap-plugins/vst3/com.h"

namespace korvane::vst3 {
namespace {

// IBStream counts are int32, so a request of 3e9 bytes is cut to 2147483647 and the call returns
// fewer bytes than were asked.
constexpr uint64_t kLargestCall = std::numeric_limits<int32>::max();

}  // namespace

StreamReader::StreamReader(IBStream* stream) : host_(stream), stream_{this, read_cb} {}

int64_t CLAP_ABI StreamReader::read_cb(const clap_istream* stream, void* buffer, uint64_t size) noexcept {
    return host_call(int64_t{-1}, [&]() -> int64_t {
        auto* self = static_cast<StreamReader*>(stream->ctx);
        if (self->host_ == nullptr || buffer == nullptr) return -1;
        const auto asked = static_cast<int32>(std::min(size, kLargestCall));
        int32 got = 0;
        const tresult result = self->host_->read(buffer, asked, &got);
        // Some hosts answer kResultFalse at the end of the stream.
        if (result != kResultOk && result != kResultFalse) return -1;
        // A count outside 0..asked would make the caller step past its buffer, so it ends the
        // transfer.
        if (got < 0 || got > asked) return -1;
        return got;
    });
}

StreamWriter::StreamWriter(IBStream* stream) : host_(stream), stream_{this, write_cb} {}

int64_t CLAP_ABI StreamWriter::write_cb(const clap_ostream* stream, const void* buffer, uint64_t size) noexcept {
    return host_call(int64_t{-1}, [&]() -> int64_t {
        auto* self = static_cast<StreamWriter*>(stream->ctx);
        if (self->host_ == nullptr || buffer == nullptr) return -1;
        const auto asked = static_cast<int32>(std::min(size, kLargestCall));
        int32 put = 0;
        if (self->host_->write(const_cast<void*>(buffer), asked, &put) != kResultOk) return -1;
        if (put < 0 || put > asked) return -1;
        return put;
    });
}

}  // namespace korvane::vst3
