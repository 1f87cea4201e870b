/*
 * Finds the pack server's address and loads its index, answering from a copy kept in memory for
 * the whole process, then from a cache file in the kits folder, or by fetching index.json. The
 * memory copy and the file each hold one URL with its packs, and a lookup without refresh takes
 * them only when that URL matches exactly. A refresh downloads under a size cap, parses, writes
 * the file and then the memory copy. A download or parse failure returns before either copy is
 * touched.
 */
#include "engine/dsp/rollick/pack_catalogue.h"

#include <mutex>
#include <optional>

#include "engine/assets/regular_file.h"
#include "engine/dsp/rollick/install_files.h"
#include "engine/json/utf8.h"
#include "engine/platform/environment.h"

namespace korvane::rollick {
namespace fs = std::filesystem;
namespace {

// Holds at most one URL's index at a time; `lock` guards `index`, which is only ever replaced
// whole.
struct MemoryCopy {
    std::mutex lock;
    std::optional<PackIndexCache> index;
};

MemoryCopy& memory_copy() {
    static MemoryCopy* copy = new MemoryCopy;  // used by detached install threads: never destroyed
    return *copy;
}

void remember(const std::string& url, const std::vector<PackInfo>& packs) {
    MemoryCopy& m = memory_copy();
    std::lock_guard hold(m.lock);
    // Replaces whatever URL was remembered before, so loading two URLs in turn sends each lookup
    // back to the cache file.
    m.index = PackIndexCache{url, packs};
}

// Written beside the cache and renamed over, so a reader never sees half a file.
void write_cache_file(const fs::path& kits, const std::string& text) {
    std::error_code ec;
    // A failure to create the folder is not reported here.
    fs::create_directories(kits, ec);
    replace_file(pack_index_cache_file(kits), text);
}

}  // namespace

fs::path pack_index_cache_file(const fs::path& kits) { return kits / ".packs-index.json"; }

std::string packs_url() {
    std::string url(kDefaultPacksUrl);
    // An unset variable, or one that is not valid UTF-8, leaves the default in place.
    if (auto value = platform::environment_text("KORVANE_PACKS_URL"); value && json::is_utf8(*value)) url = *value;
    if (url.empty() || url.back() != '/') url += '/';
    return url;
}

// Compares the text exactly, so a variable set to the default address itself counts as not set.
bool packs_url_is_set(std::string_view url) { return url != kDefaultPacksUrl; }

Result<std::vector<PackInfo>> load_pack_index(const fs::path& kits, const std::string& url, bool refresh,
                                              const HttpLimits& limits) {
    if (!refresh) {
        {
            MemoryCopy& m = memory_copy();
            std::lock_guard hold(m.lock);
            // The lock is held only inside this block, so the file read below runs without it.
            if (m.index && m.index->url == url) return m.index->packs;
        }
        Result<std::string> text = assets::read_regular_file(pack_index_cache_file(kits), kMaxPackIndexBytes);
        // A failed read or non-UTF-8 text gives an empty list, not an error.
        if (!text.ok() || !json::is_utf8(text.value())) return std::vector<PackInfo>{};
        Result<PackIndexCache> cache = read_pack_index_cache(text.value());
        if (!cache.ok() || cache.value().url != url) return std::vector<PackInfo>{};
        // Fills the memory copy so the next lookup for this URL skips the file.
        remember(url, cache.value().packs);
        return std::move(cache.value().packs);
    }
    HttpLimits index_limits = limits;
    // The smaller of the caller's body limit and kMaxPackIndexBytes applies to the index download.
    index_limits.max_body_bytes = std::min(limits.max_body_bytes, kMaxPackIndexBytes);
    Result<std::vector<std::uint8_t>> body = http_get_bytes(url + "index.json", {}, index_limits);
    if (!body.ok()) return Error{body.error()};
    const std::vector<std::uint8_t>& bytes = body.value();
    Result<std::vector<PackInfo>> packs =
        read_pack_index(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!packs.ok()) return Error{"the pack index is not valid: " + packs.error()};
    // The file is written before memory is updated; this call's outcome does not depend on whether
    // the write worked.
    write_cache_file(kits, write_pack_index_cache(url, packs.value()));
    remember(url, packs.value());
    return packs;
}

}  // namespace korvane::rollick
