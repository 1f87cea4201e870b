#pragma once
// The pack server's address and its index, answered from memory, from the
// kits folder's ".packs-index.json", or fetched again.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dsp/rollick/http_get.h"
#include "engine/dsp/rollick/pack_index.h"
#include "engine/json/result.h"

namespace korvane::rollick {

// No pack server is built in: until KORVANE_PACKS_URL names one, the address
// is under the reserved ".invalid" domain, which never resolves, and nothing
// is asked of the network.
inline constexpr std::string_view kDefaultPacksUrl = "https://packs.korvane.invalid/packs/";
inline constexpr std::string_view kPacksUrlNotSet = "the packs address is not set (KORVANE_PACKS_URL)";
inline constexpr std::uint64_t kMaxPackIndexBytes = std::uint64_t{16} << 20;

// KORVANE_PACKS_URL when it is valid UTF-8, else the unset default; always
// ending in "/".
std::string packs_url();
bool packs_url_is_set(std::string_view url);

// Without refresh: the copy in memory or the cache file for this URL, else an
// empty list; never fails. With refresh: index.json fetched, checked, and
// both copies replaced; a failure leaves them as they were.
Result<std::vector<PackInfo>> load_pack_index(const std::filesystem::path& kits, const std::string& url, bool refresh,
                                              const HttpLimits& limits = {});

std::filesystem::path pack_index_cache_file(const std::filesystem::path& kits);

}  // namespace korvane::rollick
