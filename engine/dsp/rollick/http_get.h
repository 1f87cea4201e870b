#pragma once
// Fetching one whole resource into memory: "https://", "http://" or
// "file://" (a local path, as it is).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/result.h"

namespace korvane::rollick {

// (bytes received so far, expected total or 0 when unknown), on the calling thread.
using DownloadProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;

struct HttpLimits {
    std::uint32_t connect_timeout_ms = 10'000;  // includes the TLS handshake
    std::uint32_t body_timeout_ms = 600'000;
    std::uint64_t max_body_bytes = std::uint64_t{4} << 30;
    // Empty: OpenSSL's default verify paths (SSL_CERT_FILE and SSL_CERT_DIR
    // select others). Windows always verifies against the system's root store
    // and ignores this. Peers are always verified.
    std::string ca_file;
};

// What stopped a body at the size limit, for callers that word it themselves.
struct BodyOverrun {
    bool happened = false;
    std::uint64_t received = 0;
};

// "not a URL: {url}", "cannot read {path}: {why}", "download failed ({url}):
// {why}" (no answer, a refused certificate or redirect, a status of 400 or
// above) or "download interrupted: {why}" (the body broke off, ran out of
// time or passed the limit).
Result<std::vector<std::uint8_t>> http_get_bytes(std::string_view url, const DownloadProgress& progress,
                                                 const HttpLimits& limits = {}, BodyOverrun* overrun = nullptr);

// The client's process-wide set-up, ahead of a download thread: on Linux libcurl's, once per
// process (a download does it itself otherwise, and reports what failed). Memory that runs out
// throws bad_alloc.
void http_client_init();

// The TLS library's process-wide set-up, once; whether it succeeded. On Linux it costs a scan some
// 2 MiB of the process's memory, so it runs while a module loads only in the modules that fetch
// packs (http_client_at_load.cpp), where memory that runs out cannot reach it; elsewhere the first
// download runs it.
bool http_client_prepare();

// The value of a content-length header: visible ASCII, an optional "+" and
// decimal digits that fit 64 bits; anything else is 0.
std::uint64_t parse_content_length(std::string_view value);

// Never more is reserved up front, whatever a server announces.
inline constexpr std::uint64_t kMaxBodyReserve = std::uint64_t{64} << 20;

}  // namespace korvane::rollick
