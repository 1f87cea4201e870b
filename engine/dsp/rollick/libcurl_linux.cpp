#include <array>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "engine/dsp/rollick/libcurl.h"
#include "engine/dsp/rollick/libcurl_testing.h"
#include "engine/platform/library_functions.h"
#include "engine/platform/loaded_once.h"

namespace korvane::rollick {
namespace {

// The ABI of both has held since these sonames were given.
constexpr std::array<const char*, 2> kSonames = {"libcurl.so.4", "libssl.so.3"};
// The client restricts protocols with CURLOPT_PROTOCOLS_STR and CURLOPT_REDIR_PROTOCOLS_STR, which
// an older libcurl would ignore.
constexpr unsigned kOldestCurl = 0x075500;  // 7.85.0

constinit platform::LibraryFiles files_in_use;

std::string version_text(unsigned number) {
    return std::to_string(number >> 16) + "." + std::to_string((number >> 8) & 0xFF) + "." +
           std::to_string(number & 0xFF);
}

bool load(LibcurlFunctions& table, std::string& error) {
    const std::string curl_file = files_in_use.file(0, kSonames[0]), ssl_file = files_in_use.file(1, kSonames[1]);
    void* curl = platform::open_for_functions(curl_file, error);
    if (curl == nullptr) return false;
    const auto in_curl = [&](const char* name, auto& slot) {
        return platform::resolve_function(curl, curl_file, name, slot, error);
    };
    decltype(&::curl_version_info) version_info = nullptr;
    decltype(&::curl_global_init) global_init = nullptr;
    if (!in_curl("curl_version_info", version_info)) return false;
    const curl_version_info_data* version = version_info(CURLVERSION_NOW);
    if (version == nullptr || version->version_num < kOldestCurl) {
        error = curl_file + " could not be loaded: it is of version " +
                (version != nullptr ? version_text(version->version_num) : std::string("unknown")) + ", older than " +
                version_text(kOldestCurl);
        return false;
    }
    if (!in_curl("curl_global_init", global_init) || !in_curl("curl_easy_init", table.easy_init) ||
        !in_curl("curl_easy_cleanup", table.easy_cleanup) || !in_curl("curl_easy_setopt", table.easy_setopt) ||
        !in_curl("curl_easy_perform", table.easy_perform) || !in_curl("curl_easy_strerror", table.easy_strerror))
        return false;
    void* ssl = platform::open_for_functions(ssl_file, error);
    if (ssl == nullptr || !platform::resolve_function(ssl, ssl_file, "SSL_CTX_set_default_verify_paths",
                                                      table.ssl_ctx_set_default_verify_paths, error))
        return false;
    // Once per process, and never at the same time as another call of it: under the lock.
    const CURLcode set_up = global_init(CURL_GLOBAL_DEFAULT);
    if (set_up == CURLE_OUT_OF_MEMORY) throw std::bad_alloc();
    if (set_up != CURLE_OK) {
        error = curl_file + " could not be set up: " + table.easy_strerror(set_up);
        return false;
    }
    return true;
}

// A library that is absent, too old or short of a function is not remembered: every download
// tries again, so that one installed while the host runs is found.
constinit platform::LoadedOnce<LibcurlFunctions> loaded;

}  // namespace

const LibcurlFunctions* libcurl(std::string& error) { return loaded.get(load, error); }

void load_libcurl_from_for_testing(std::vector<std::string> files) {
    files_in_use.name_for_testing(std::move(files));
    loaded.forget();
}

}  // namespace korvane::rollick
