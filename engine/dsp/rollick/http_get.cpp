#include "engine/dsp/rollick/http_get.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>

#include "engine/dsp/rollick/regular_file.h"

namespace korvane::rollick {
namespace {

constexpr long kMaxRedirects = 10;
constexpr long kChunkBytes = 65536;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    const DownloadProgress* progress = nullptr;
    std::uint64_t max_bytes = 0;
    std::uint64_t expected = 0;
    bool length_seen = false;
    long status = 0;
    bool in_body = false;  // the final response's headers are complete
    std::vector<std::uint8_t> body;
    std::string stop_reason;  // set when a callback ended the transfer
    bool overrun = false;
    std::uint64_t overrun_at = 0;
};

bool equal_ascii_nocase_prefix(std::string_view line, std::string_view name) {
    if (line.size() < name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != name[i]) return false;
    }
    return true;
}

std::string_view trim_header(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ' || v.back() == '\t'))
        v.remove_suffix(1);
    return v;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new response (after a redirect): its own headers count.
        t.expected = 0;
        t.length_seen = false;
        t.status = 0;
        t.in_body = false;
        const std::size_t space = line.find(' ');
        if (space != std::string_view::npos && line.size() >= space + 4) {
            for (std::size_t i = space + 1; i < space + 4; ++i) {
                const char c = line[i];
                if (c < '0' || c > '9') break;
                t.status = t.status * 10 + (c - '0');
            }
        }
    } else if (trim_header(line).empty()) {
        if (t.status >= 200 && t.status < 300) {
            t.in_body = true;
            try {
                t.body.reserve(static_cast<std::size_t>(std::min({t.expected, kMaxBodyReserve, t.max_bytes})));
            } catch (const std::bad_alloc&) {
                t.stop_reason = "out of memory";
                return 0;
            }
        }
    } else if (!t.length_seen && equal_ascii_nocase_prefix(line, "content-length:")) {
        t.length_seen = true;
        t.expected = parse_content_length(trim_header(line.substr(15)));
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (n == 0) return 0;
    t.in_body = true;
    const std::uint64_t after = t.body.size() + std::uint64_t{n};
    if (after > t.max_bytes) {
        t.overrun = true;
        t.overrun_at = after;
        t.stop_reason = "the body is larger than " + byte_size_text(t.max_bytes);
        return 0;
    }
    try {
        if (after > t.body.capacity()) {
            // Grow towards the announced size, but never trust it past what has arrived.
            std::uint64_t want = std::max<std::uint64_t>(after, std::uint64_t{t.body.capacity()} * 2);
            if (t.expected >= after) want = std::min(want, t.expected);
            t.body.reserve(static_cast<std::size_t>(std::min(want, t.max_bytes)));
        }
        t.body.insert(t.body.end(), data, data + n);
    } catch (const std::bad_alloc&) {
        t.stop_reason = "out of memory after " + std::to_string(t.body.size()) + " bytes";
        return 0;
    }
    if (*t.progress) (*t.progress)(t.body.size(), t.expected);
    return n;
}

CURLcode on_ssl_context(CURL*, void* ssl_ctx, void*) {
    SSL_CTX_set_default_verify_paths(static_cast<SSL_CTX*>(ssl_ctx));
    return CURLE_OK;
}

Result<std::vector<std::uint8_t>> read_file_url(std::string_view path, const DownloadProgress& progress,
                                                const HttpLimits& limits) {
    Result<std::string> read = read_regular_file(std::string(path), limits.max_body_bytes);
    if (!read.ok()) return Error{"cannot read " + std::string(path) + ": " + read.error()};
    const std::string& text = read.value();
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    if (progress) progress(bytes.size(), bytes.size());
    return bytes;
}

Result<std::vector<std::uint8_t>> http_get(std::string_view url, bool secure, const DownloadProgress& progress,
                                           const HttpLimits& limits, BodyOverrun* overrun) {
    global_init();
    const std::unique_ptr<CURL, void (*)(CURL*)> handle(curl_easy_init(), curl_easy_cleanup);
    const std::string url_text(url);
    if (!handle) return Error{"download failed (" + url_text + "): cannot start the HTTP client"};
    CURL* curl = handle.get();
    Transfer t;
    t.progress = &progress;
    t.max_bytes = limits.max_body_bytes;
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url_text.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout_ms));
    // Bounds the whole exchange, so a server that answers the handshake and then
    // nothing else cannot hold the thread forever.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(limits.connect_timeout_ms) + static_cast<long>(limits.body_timeout_ms));
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kChunkBytes);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (limits.ca_file.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);
    } else {
        curl_easy_setopt(curl, CURLOPT_CAINFO, limits.ca_file.c_str());
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    const CURLcode done = curl_easy_perform(curl);
    if (done == CURLE_OK) return std::move(t.body);
    if (overrun != nullptr && t.overrun) *overrun = BodyOverrun{true, t.overrun_at};
    std::string why = !t.stop_reason.empty()  ? t.stop_reason
                      : error_text[0] != '\0' ? error_text
                                              : curl_easy_strerror(done);
    if (t.in_body) return Error{"download interrupted: " + why};
    return Error{"download failed (" + url_text + "): " + why};
}

}  // namespace

std::uint64_t parse_content_length(std::string_view value) {
    for (const char c : value) {
        if (c <= ' ' || c > '~') return 0;
    }
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    if (value.empty()) return 0;
    std::uint64_t n = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') return 0;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (n > (UINT64_MAX - digit) / 10) return 0;
        n = n * 10 + digit;
    }
    return n;
}

Result<std::vector<std::uint8_t>> http_get_bytes(std::string_view url, const DownloadProgress& progress,
                                                 const HttpLimits& limits, BodyOverrun* overrun) {
    if (url.starts_with("file://")) return read_file_url(url.substr(7), progress, limits);
    if (url.starts_with("https://")) return http_get(url, true, progress, limits, overrun);
    if (url.starts_with("http://")) return http_get(url, false, progress, limits, overrun);
    return Error{"not a URL: " + std::string(url)};
}

}  // namespace korvane::rollick
