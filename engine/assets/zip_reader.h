#pragma once
// Reader for zip archives held whole in memory: one disk, no zip64, stored or
// deflated entries. Archives come from the network, so every size is checked
// against limits before memory is reserved for it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/json/result.h"

namespace korvane::assets {

struct ZipEntry {
    std::string name;  // every "\" written as "/"
    std::vector<std::uint8_t> data;
};

struct ZipLimits {
    std::size_t max_entry_bytes = std::size_t{1} << 30;  // 1 GiB
    std::size_t max_total_bytes = std::size_t{4} << 30;  // 4 GiB
};

Result<std::vector<ZipEntry>> read_zip_directory(std::span<const std::uint8_t> archive, const ZipLimits& limits = {});

}  // namespace korvane::assets
