#pragma once
// What the HTTP client calls on Linux, through one table: libcurl, and libssl for the system's
// certificates, loaded on first use (a host that only scans the plug-ins never maps them).
// The members lack the "curl_" prefix: curl.h makes some of those names macros.
#include <curl/curl.h>
#include <openssl/ssl.h>

#include <string>

namespace korvane::rollick {

struct LibcurlFunctions {
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::SSL_CTX_set_default_verify_paths) ssl_ctx_set_default_verify_paths = nullptr;
};

// The table, every function in it set, libcurl set up for the process (curl_global_init) and
// both libraries kept for the rest of it once loaded. nullptr with "{library} could not be
// loaded: {why}" in error when one of them is absent, too old or lacks a function. Memory that
// runs out while they load throws bad_alloc; the next call tries again.
const LibcurlFunctions* libcurl(std::string& error);

}  // namespace korvane::rollick
