#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "engine/dsp/rollick/http_body.h"
#include "engine/platform/loaded_once.h"

namespace korvane::rollick {
namespace {

constexpr long kMaxRedirects = 10;
constexpr long kChunkBytes = 65536;
// libcurl takes an OpenSSL read that failed for good (memory ran out in it)
// for one that waits for the socket, and reads again, a core busy, for as long
// as the exchange may last: one that moves no byte for this long ends.
constexpr long kStallSeconds = 30;

// Downloads run on detached threads that may outlive main(): OpenSSL must not
// tear itself down at exit under them. The first initialisation decides.
[[maybe_unused]] const bool openssl_kept_at_exit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

// OpenSSL sets itself up once per process: a set-up that memory failed in is
// never tried again, and its default library context, left half made, crashes
// whoever uses it next. So all of it that a download reaches is done at once,
// where memory that runs out cannot reach it: while a module that fetches packs
// loads (http_client_at_load.cpp); what OpenSSL builds lazily within a library
// context, each exchange builds in one of its own (ExchangeContext).
bool set_up_openssl() {
    // What libcurl's own set-up asks for (lib/vtls/openssl.c), ahead of it.
    constexpr std::uint64_t kOptions =
        OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_ENGINE_ALL_BUILTIN | OPENSSL_INIT_LOAD_CONFIG;
    if (OPENSSL_init_ssl(kOptions, nullptr) != 1 || OSSL_LIB_CTX_get0_global_default() == nullptr) return false;
    // A context's random generators, and its per-thread clean-ups when it goes, first set up their shared state.
    OSSL_LIB_CTX* scratch = OSSL_LIB_CTX_new();
    if (scratch == nullptr) return false;
    const bool random = RAND_set_seed_source_type(scratch, nullptr, nullptr) == 1;
    OSSL_LIB_CTX_free(scratch);
    // The place of the connection in a certificate check and the compression methods, set up at first handshake.
    (void)SSL_COMP_get_compression_methods();
    return random && SSL_get_ex_data_X509_STORE_CTX_idx() >= 0;
}

// A library context of the exchange's own, OpenSSL's default on this thread
// while the exchange lasts: what OpenSSL builds in a context as it is first
// used (its providers' algorithms, the random generators) keeps a failure for
// good, so whatever met failing memory goes with its exchange and the next
// one builds anew. Made before the easy handle, it goes after it, and with it
// everything libcurl made in it.
class ExchangeContext {
public:
    ExchangeContext() : own_(OSSL_LIB_CTX_new()) {
        if (own_ == nullptr) throw std::bad_alloc();
        previous_ = OSSL_LIB_CTX_set0_default(own_);
        // Setting it may need memory for the thread's slot; then the thread still has the process's.
        if (previous_ == nullptr || OSSL_LIB_CTX_set0_default(nullptr) != own_) {
            if (previous_ != nullptr) OSSL_LIB_CTX_set0_default(previous_);
            OSSL_LIB_CTX_free(own_);
            throw std::bad_alloc();
        }
    }
    ~ExchangeContext() {
        OSSL_LIB_CTX_set0_default(previous_);
        OSSL_LIB_CTX_free(own_);
    }
    ExchangeContext(const ExchangeContext&) = delete;
    ExchangeContext& operator=(const ExchangeContext&) = delete;

private:
    OSSL_LIB_CTX* own_;
    OSSL_LIB_CTX* previous_ = nullptr;
};

// libcurl's process-wide set-up. One that fails is not remembered: the next download tries again.
struct CurlSetUp {};
constinit platform::LoadedOnce<CurlSetUp> curl_set_up;

bool set_up_curl(CurlSetUp&, std::string& error) {
    if (!http_client_prepare()) {
        error = "the HTTP client could not be set up: OpenSSL could not set itself up";
        return false;
    }
    const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code == CURLE_OUT_OF_MEMORY) throw std::bad_alloc();
    if (code == CURLE_OK) return true;
    error = std::string("the HTTP client could not be set up: ") + curl_easy_strerror(code);
    return false;
}

}  // namespace

bool http_client_prepare() {
    static const bool ready = set_up_openssl();
    return ready;
}

// What fails is left for the download to report.
void http_client_init() {
    std::string error;
    (void)curl_set_up.get(set_up_curl, error);
}

namespace {

struct Transfer {
    explicit Transfer(HttpBody& b) : body(b) {}
    HttpBody& body;
    bool length_seen = false;
    long status = 0;
    bool in_body = false;  // the final response's headers are complete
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
        t.body.expect(0);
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
            if (!t.body.begin()) return 0;
        }
    } else if (!t.length_seen && equal_ascii_nocase_prefix(line, "content-length:")) {
        t.length_seen = true;
        t.body.expect(parse_content_length(trim_header(line.substr(15))));
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (n == 0) return 0;
    t.in_body = true;
    return t.body.append(data, n) ? n : 0;
}

CURLcode on_ssl_context(CURL*, void* ssl_ctx, void*) {
    SSL_CTX_set_default_verify_paths(static_cast<SSL_CTX*>(ssl_ctx));
    return CURLE_OK;
}

}  // namespace

Result<std::vector<std::uint8_t>> http_exchange(std::string_view url, bool secure, const DownloadProgress& progress,
                                                const HttpLimits& limits, BodyOverrun* overrun) {
    const std::string url_text(url);
    std::string unready;
    if (curl_set_up.get(set_up_curl, unready) == nullptr) return Error{"download failed (" + url_text + "): " + unready};
    const ExchangeContext tls;
    const std::unique_ptr<CURL, void (*)(CURL*)> handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle) throw std::bad_alloc();  // all it needs is memory
    CURL* curl = handle.get();
    HttpBody body(progress, limits.max_body_bytes);
    Transfer t(body);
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
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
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
    // A proxy's answer to CONNECT is no response of the server's: a refused peer behind it
    // failed the download, it did not interrupt a body.
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    const CURLcode done = curl_easy_perform(curl);
    if (done == CURLE_OK) return std::move(body.bytes());
    if (body.ran_out() || done == CURLE_OUT_OF_MEMORY) throw std::bad_alloc();
    body.report_overrun(overrun);
    std::string why = !body.stop_reason().empty() ? body.stop_reason()
                      : error_text[0] != '\0'     ? error_text
                                                  : curl_easy_strerror(done);
    if (t.in_body) return Error{"download interrupted: " + why};
    return Error{"download failed (" + url_text + "): " + why};
}

}  // namespace korvane::rollick
