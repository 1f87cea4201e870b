#pragma once
// The body of one HTTP response as it arrives, whichever client receives it: held to the size
// limit, grown towards the announced length, and reported to the progress callback per chunk.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/dsp/rollick/http_get.h"

namespace korvane::rollick {

class HttpBody {
public:
    HttpBody(const DownloadProgress& progress, std::uint64_t max_bytes) : progress_(progress), max_bytes_(max_bytes) {}

    // The announced length, 0 when unknown.
    void expect(std::uint64_t total) { expected_ = total; }
    std::uint64_t expected() const { return expected_; }
    // Reserves room for the announced body; false when memory runs out.
    bool begin();
    // False stops the body: past the limit, or out of memory.
    bool append(const void* data, std::size_t n);

    std::vector<std::uint8_t>& bytes() { return bytes_; }
    // Why append or begin stopped the body; empty while it goes on.
    const std::string& stop_reason() const { return stop_reason_; }
    // Whether memory stopped it: the client throws std::bad_alloc, since such a body is not a bad download.
    bool ran_out() const { return ran_out_; }
    void report_overrun(BodyOverrun* out) const {
        if (out != nullptr && overrun_) *out = BodyOverrun{true, overrun_at_};
    }

private:
    const DownloadProgress& progress_;
    std::uint64_t max_bytes_;
    std::uint64_t expected_ = 0;
    std::vector<std::uint8_t> bytes_;
    std::string stop_reason_;
    bool overrun_ = false;
    bool ran_out_ = false;
    std::uint64_t overrun_at_ = 0;
};

// One GET through the HTTP client: the module's own libcurl on Linux, the system's WinHTTP on
// Windows. secure: the URL is "https://", and no redirect may leave HTTPS. The messages are those
// of http_get_bytes.
Result<std::vector<std::uint8_t>> http_exchange(std::string_view url, bool secure, const DownloadProgress& progress,
                                                const HttpLimits& limits, BodyOverrun* overrun);

}  // namespace korvane::rollick
