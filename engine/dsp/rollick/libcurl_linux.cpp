#include <array>
#include <atomic>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/dsp/rollick/libcurl.h"
#include "engine/dsp/rollick/libcurl_testing.h"
#include "engine/platform/loaded_once.h"
#include "engine/platform/shared_library.h"

namespace korvane::rollick {
namespace {

// The ABI of both has held since these sonames were given.
constexpr std::array<const char*, 2> kSonames = {"libcurl.so.4", "libssl.so.3"};
// The client restricts protocols with CURLOPT_PROTOCOLS_STR and CURLOPT_REDIR_PROTOCOLS_STR, which
// an older libcurl would ignore.
constexpr unsigned kOldestCurl = 0x075500;  // 7.85.0

// Set by tests only, and then never freed: a detached download may read it at any time.
std::atomic<const std::vector<std::string>*> test_files{nullptr};

std::string file_of(std::size_t library) {
    const std::vector<std::string>* files = test_files.load(std::memory_order_acquire);
    return files != nullptr && library < files->size() ? (*files)[library] : kSonames[library];
}

// The loader begins its reasons with the file's name, which the message gives already.
std::string_view reason_of(std::string_view why, std::string_view file) {
    if (why.starts_with(file) && why.substr(file.size()).starts_with(": ")) why.remove_prefix(file.size() + 2);
    return why;
}

template <class Function>
bool resolve(void* library, const std::string& file, const char* name, Function& slot, std::string& error) {
    slot = reinterpret_cast<Function>(platform::library_symbol(library, name));
    if (slot != nullptr) return true;
    error = file + " could not be loaded: it lacks " + name;
    return false;
}

std::string version_text(unsigned number) {
    return std::to_string(number >> 16) + "." + std::to_string((number >> 8) & 0xFF) + "." +
           std::to_string(number & 0xFF);
}

// What was loaded stays loaded when a later step fails: unloading libraries whose dependencies
// may have started threads or registered handlers is not safe.
bool load(LibcurlFunctions& table, std::string& error) {
    const std::string curl_file = file_of(0), ssl_file = file_of(1);
    std::string why;
    void* curl = platform::open_system_library(curl_file, why);
    if (curl == nullptr) {
        error = curl_file + " could not be loaded: " + std::string(reason_of(why, curl_file));
        return false;
    }
    decltype(&::curl_version_info) version_info = nullptr;
    decltype(&::curl_global_init) global_init = nullptr;
    if (!resolve(curl, curl_file, "curl_version_info", version_info, error)) return false;
    const curl_version_info_data* version = version_info(CURLVERSION_NOW);
    if (version == nullptr || version->version_num < kOldestCurl) {
        error = curl_file + " could not be loaded: it is of version " +
                (version != nullptr ? version_text(version->version_num) : std::string("unknown")) + ", older than " +
                version_text(kOldestCurl);
        return false;
    }
    if (!resolve(curl, curl_file, "curl_global_init", global_init, error) ||
        !resolve(curl, curl_file, "curl_easy_init", table.easy_init, error) ||
        !resolve(curl, curl_file, "curl_easy_cleanup", table.easy_cleanup, error) ||
        !resolve(curl, curl_file, "curl_easy_setopt", table.easy_setopt, error) ||
        !resolve(curl, curl_file, "curl_easy_perform", table.easy_perform, error) ||
        !resolve(curl, curl_file, "curl_easy_strerror", table.easy_strerror, error))
        return false;
    void* ssl = platform::open_system_library(ssl_file, why);
    if (ssl == nullptr) {
        error = ssl_file + " could not be loaded: " + std::string(reason_of(why, ssl_file));
        return false;
    }
    if (!resolve(ssl, ssl_file, "SSL_CTX_set_default_verify_paths", table.ssl_ctx_set_default_verify_paths, error))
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
    test_files.store(files.empty() ? nullptr : new std::vector<std::string>(std::move(files)),
                     std::memory_order_release);
    loaded.forget();
}

}  // namespace korvane::rollick
