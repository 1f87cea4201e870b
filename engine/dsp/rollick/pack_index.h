#pragma once
// The pack server's catalogue "index.json" and its cache ".packs-index.json"
// in the kits folder.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/json.h"

namespace korvane::rollick {

struct PackInfo {
    std::string id;
    std::string name;
    std::string category;
    std::vector<std::string> tags;
    std::string about;
    std::string license;
    std::string credit;
    std::uint64_t bytes = 0;  // 0: the size is not checked
    std::string sha256;       // empty: the digest is not checked

    bool operator==(const PackInfo&) const = default;
};

struct PackIndexCache {
    std::string url;
    std::vector<PackInfo> packs;
};

const json::Record<PackInfo>& pack_info_record();

Result<PackInfo> read_pack_info(std::string_view text);
// A JSON array of records; one bad record refuses the whole index. Memory
// that runs out throws std::bad_alloc, here and in the cache's reader.
Result<std::vector<PackInfo>> read_pack_index(std::string_view text);
// A JSON array of exactly the URL and the index.
Result<PackIndexCache> read_pack_index_cache(std::string_view text);

std::string write_pack_index(const std::vector<PackInfo>& packs);
std::string write_pack_index_cache(std::string_view url, const std::vector<PackInfo>& packs);

}  // namespace korvane::rollick
