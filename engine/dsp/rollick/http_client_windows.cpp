/*
 * Performs one HTTP or HTTPS GET with WinHTTP and gathers the body in memory, under one deadline
 * made of the connect and body time limits. http_exchange splits the URL and opens session,
 * connection and request handles, each closed by InternetHandle when it goes out of scope. It then
 * sends, checks the status and reads the body in fixed chunks into an HttpBody, which holds the
 * size limit and the progress callback. A status callback writes why a certificate was refused
 * into an Exchange on the stack, so a bare secure failure can be worded by certificate_problem
 * instead of error_text. Failures before the body come out as "download failed", those during it
 * as "download interrupted".
 */
#include <windows.h>
// windows.h first: winhttp.h builds on its types.
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "engine/dsp/rollick/http_body.h"
#include "engine/platform/system_message.h"
#include "engine/platform/wide_text.h"

namespace korvane::rollick {
namespace {

// Passed to WinHTTP as the most automatic redirects per request; a redirect still left as the
// final answer is turned into a failure after the status check.
constexpr DWORD kMaxRedirects = 10;
// Size of the one reusable read buffer; each WinHttpReadData call asks for at most this many
// bytes.
constexpr DWORD kChunkBytes = 65536;

// Owns one WinHTTP handle and closes it on destruction; copying is deleted so a handle is closed
// once. In http_exchange the handles are declared session, connection, request, so they close in
// reverse, request first.
class InternetHandle {
public:
    explicit InternetHandle(HINTERNET h = nullptr) : h_(h) {}
    ~InternetHandle() {
        if (h_ != nullptr) WinHttpCloseHandle(h_);
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    HINTERNET get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    HINTERNET h_;
};

// What a refused certificate was refused for, as the status callback reports it.
std::string certificate_problem(DWORD flags) {
    // Checked in this order, so when several flags are set the first listed wins: an untrusted
    // authority on an expired certificate is reported as the authority.
    if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) != 0) return "the certificate's authority is not trusted";
    if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) != 0) return "the certificate names another host";
    if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) != 0) return "the certificate has expired";
    if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) != 0) return "the certificate was revoked";
    if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT) != 0) return "the certificate is not valid";
    if ((flags & WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR) != 0) return "the TLS handshake failed";
    // Reached when flags carries none of the bits tested above.
    return "the server's certificate was refused";
}

// Our own words for what the client reports most, the system's for the rest; memory that ran out
// throws.
std::string error_text(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT:
            return "the operation timed out";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return "the server's name could not be resolved";
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return "could not connect to the server";
        case ERROR_WINHTTP_CONNECTION_ERROR:
            return "the connection was reset";
        case ERROR_WINHTTP_SECURE_FAILURE:
            return "the server's certificate was refused";
        case ERROR_WINHTTP_SECURE_INVALID_CA:
            return "the certificate's authority is not trusted";
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
            return "the certificate names another host";
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
            return "the certificate has expired";
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
            return "the certificate is not valid";
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
            return "the TLS handshake failed";
        case ERROR_WINHTTP_REDIRECT_FAILED:
            return "a redirect was refused";
        case ERROR_WINHTTP_INVALID_URL:
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
            return "not a valid URL";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
            return "the server's answer is not HTTP";
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            throw std::bad_alloc();  // not a failed download: asked again, it may work
        default:
            break;
    }
    // Other codes are worded by system_message with winhttp.dll's module handle; when that yields
    // nothing the number itself is given, e.g. code 12345 becomes "WinHTTP error 12345".
    const std::string message = platform::system_message(code, GetModuleHandleW(L"winhttp.dll"));
    if (message.empty()) return "WinHTTP error " + std::to_string(code);
    return message;
}

// Per-request state that on_status fills and http_exchange reads after a failed send or receive.
struct Exchange {
    DWORD certificate_flags = 0;  // set by the status callback when TLS refuses the peer
};

// Ignores every notice but a secure failure, and needs a non-zero context and at least a DWORD of
// info before reading the flags, which it stores for exchange_error to word.
void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD info_length) {
    if (status != WINHTTP_CALLBACK_STATUS_SECURE_FAILURE || context == 0 || info == nullptr ||
        info_length < sizeof(DWORD)) {
        return;
    }
    reinterpret_cast<Exchange*>(context)->certificate_flags = *static_cast<const DWORD*>(info);
}

// The first header of that kind, or none.
std::optional<std::wstring> header(HINTERNET request, DWORD which) {
    // The first query, with no buffer, only learns the size: it fails with
    // ERROR_INSUFFICIENT_BUFFER and sets bytes; any other outcome, a missing header included,
    // means none.
    DWORD bytes = 0;
    WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &bytes,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return std::nullopt;
    // One spare wide character beyond the reported bytes; on success WinHTTP rewrites bytes to
    // what it wrote, which the resize trims to, e.g. 10 bytes gives room for 6 characters, cut
    // back to 5.
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    // Index 0 asks for the first occurrence of the header.
    DWORD index = 0;
    if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &bytes, &index)) {
        return std::nullopt;
    }
    value.resize(bytes / sizeof(wchar_t));
    return value;
}

// Non-ASCII characters stand as a control character, which no content length holds.
std::string ascii_of(const std::wstring& text) {
    std::string out;
    // ASCII passes byte for byte, e.g. L"1234" becomes "1234"; parse_content_length then returns 0
    // for any text holding the 0x01.
    for (const wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '\x01';
    return out;
}

}  // namespace

// WinHTTP needs no process-wide set-up.
void http_client_init() {}
bool http_client_prepare() { return true; }

// Returns the body bytes or an Error, and throws bad_alloc when memory runs out on the way. The
// connect timeout covers sending; what is left of the overall deadline covers everything after.
Result<std::vector<std::uint8_t>> http_exchange(std::string_view url, bool secure, const DownloadProgress& progress,
                                                const HttpLimits& limits, BodyOverrun* overrun) {
    using Clock = std::chrono::steady_clock;
    // Bounds the whole exchange, so a server that answers the handshake and then nothing else cannot
    // hold the thread forever.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(std::uint64_t{limits.connect_timeout_ms} + limits.body_timeout_ms);
    // Milliseconds left before the deadline, kept between 1 and INT32_MAX so it fits WinHTTP's int
    // timeouts; once the deadline has passed it yields 1, so each later wait is as short as
    // possible.
    const auto remaining_ms = [&]() -> int {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return static_cast<int>(std::clamp<std::int64_t>(left, 1, INT32_MAX));
    };
    const std::string url_text(url);
    const auto failed = [&](const std::string& why) { return Error{"download failed (" + url_text + "): " + why}; };
    const auto interrupted = [](const std::string& why) { return Error{"download interrupted: " + why}; };

    const std::wstring wide = platform::wide_text(url);
    // A length of -1 with a null pointer asks WinHttpCrackUrl to point into wide and report
    // lengths, so wide must stay alive while host and path are built from those pointers.
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
        return failed(error_text(GetLastError()));
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    // The query string is appended to the path, e.g. "/a/b" and "?x=1" make "/a/b?x=1"; an empty
    // result becomes "/".
    std::wstring path = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                        std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    // Default proxy settings and a fixed agent name; no async flag is passed, so every call below
    // blocks until done.
    const InternetHandle session(
        WinHttpOpen(L"Tolva", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return failed("cannot start the HTTP client: " + error_text(GetLastError()));
    // Clamped because WinHttpSetTimeouts takes int; this limit is used for resolving, connecting
    // and sending, while receiving gets what remains of the deadline.
    const int connect_ms = static_cast<int>(std::min<std::uint32_t>(limits.connect_timeout_ms, INT32_MAX));
    WinHttpSetTimeouts(session.get(), connect_ms, connect_ms, connect_ms, remaining_ms());
    const InternetHandle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return failed(error_text(GetLastError()));
    const InternetHandle request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                                    WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return failed(error_text(GetLastError()));

    Exchange exchange;
    // The context value carries exchange's address, which on_status casts back; the callback is
    // registered only for secure-failure notices.
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&exchange);
    WinHttpSetOption(request.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    WinHttpSetStatusCallback(request.get(), on_status, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
    // An HTTPS download refuses to be redirected to plain HTTP; a plain one follows any redirect.
    DWORD policy =
        secure ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP : WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    DWORD redirects = kMaxRedirects;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof redirects);
    // Sets both receive limits on the request to limit_ms or the time left, whichever is less;
    // called with INT32_MAX that is simply the time left.
    const auto set_receive_timeout = [&](int limit_ms) {
        DWORD ms = static_cast<DWORD>(std::min(limit_ms, remaining_ms()));
        WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms);
        WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &ms, sizeof ms);
    };
    // A secure failure is worded from the callback's flags when it reported any, since the bare
    // code only says the certificate was refused.
    const auto exchange_error = [&](DWORD code) {
        if (code == ERROR_WINHTTP_SECURE_FAILURE && exchange.certificate_flags != 0) {
            return certificate_problem(exchange.certificate_flags);
        }
        return error_text(code);
    };

    // Sending connects and shakes hands, which counts as connecting.
    set_receive_timeout(connect_ms);
    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
        return failed(exchange_error(GetLastError()));
    }
    // From here the wait for the response headers is bounded only by the overall deadline.
    set_receive_timeout(INT32_MAX);
    if (!WinHttpReceiveResponse(request.get(), nullptr)) return failed(exchange_error(GetLastError()));

    DWORD status = 0;
    DWORD status_bytes = sizeof status;
    // WINHTTP_QUERY_FLAG_NUMBER makes WinHTTP return the status as a DWORD rather than text.
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_bytes, WINHTTP_NO_HEADER_INDEX)) {
        return failed(error_text(GetLastError()));
    }
    // e.g. 404 gives "The requested URL returned error: 404".
    if (status >= 400) return failed("The requested URL returned error: " + std::to_string(status));
    // A redirect that is still the answer was refused (HTTPS to HTTP) or was one too many.
    if (status >= 300) return failed("a redirect was not followed (" + std::to_string(status) + ")");

    HttpBody body(progress, limits.max_body_bytes);
    const std::optional<std::wstring> length = header(request.get(), WINHTTP_QUERY_CONTENT_LENGTH);
    // A value that does not parse gives 0 from parse_content_length and is passed on as that.
    if (length) body.expect(parse_content_length(ascii_of(*length)));
    // Without chunks the announced length frames the body: a connection that closes before it is
    // a body broken off.
    const bool framed_by_length = length && !header(request.get(), WINHTTP_QUERY_TRANSFER_ENCODING);
    // A false begin is taken as an allocation that failed, so it throws rather than failing the
    // download.
    if (!body.begin()) throw std::bad_alloc();

    std::vector<std::uint8_t> chunk(kChunkBytes);
    for (;;) {
        // Checked before each read, so a body arriving slowly but steadily still stops at the
        // deadline, e.g. 610 s after start with the default limits.
        if (Clock::now() >= deadline) return interrupted("the body took longer than the time limit");
        // Renewed before each read to the time left, so no single wait reaches past the deadline.
        set_receive_timeout(INT32_MAX);
        DWORD got = 0;
        if (!WinHttpReadData(request.get(), chunk.data(), kChunkBytes, &got)) {
            return interrupted(error_text(GetLastError()));
        }
        // Zero bytes read means WinHTTP has no more data for this response.
        if (got == 0) break;
        // A refused append is either memory running out, which throws, or the size limit, which is
        // recorded through overrun for the caller and reported as interrupted.
        if (!body.append(chunk.data(), got)) {
            if (body.ran_out()) throw std::bad_alloc();
            body.report_overrun(overrun);
            return interrupted(body.stop_reason());
        }
    }
    // Only a length-framed body is checked for falling short, e.g. 1000 of 4096 bytes reports "the
    // connection closed after 1000 of 4096 bytes"; any other body is complete when reading ends.
    if (framed_by_length && body.bytes().size() < body.expected()) {
        return interrupted("the connection closed after " + std::to_string(body.bytes().size()) + " of " +
                           std::to_string(body.expected()) + " bytes");
    }
    // Moves the gathered bytes out of body, which is destroyed on return.
    return std::move(body.bytes());
}

}  // namespace korvane::rollick
