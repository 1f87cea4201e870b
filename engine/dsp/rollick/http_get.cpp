#include "engine/dsp/rollick/http_get.h"

#include <cstdint>

#include "engine/assets/regular_file.h"
#include "engine/dsp/rollick/http_body.h"
#include "engine/platform/files.h"

namespace korvane::rollick {
namespace {

Result<std::vector<std::uint8_t>> read_file_url(std::string_view path, const DownloadProgress& progress,
                                                const HttpLimits& limits) {
    Result<std::string> read = assets::read_regular_file(platform::utf8_path(path), limits.max_body_bytes);
    if (!read.ok()) return Error{"cannot read " + std::string(path) + ": " + read.error()};
    const std::string& text = read.value();
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    // Reported once, with received and total both the file's size.
    if (progress) progress(bytes.size(), bytes.size());
    return bytes;
}

}  // namespace

std::uint64_t parse_content_length(std::string_view value) {
    for (const char c : value) {
        // Any space, control or non-ASCII byte makes the whole value 0.
        if (c <= ' ' || c > '~') return 0;
    }
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    if (value.empty()) return 0;
    std::uint64_t n = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') return 0;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Stops before n*10+digit could pass UINT64_MAX, so a value of 21 digits returns 0 rather
        // than wrapping.
        if (n > (UINT64_MAX - digit) / 10) return 0;
        n = n * 10 + digit;
    }
    return n;
}

Result<std::vector<std::uint8_t>> http_get_bytes(std::string_view url, const DownloadProgress& progress,
                                                 const HttpLimits& limits, BodyOverrun* overrun) {
    if (url.starts_with("file://")) return read_file_url(url.substr(7), progress, limits);
    if (url.starts_with("https://")) return http_exchange(url, true, progress, limits, overrun);
    if (url.starts_with("http://")) return http_exchange(url, false, progress, limits, overrun);
    return Error{"not a URL: " + std::string(url)};
}

}  // namespace korvane::rollick
