#pragma once
// Reader for zip archives held whole in memory: one disk, no zip64, stored or
// deflated entries. Archives come from the network, so every size is checked
// against limits before it is believed, output grows only as inflate
// produces it, and entries whose bytes overlap are refused.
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

// Deflated audio and texts shrink at most a few times, a sample that is
// mostly silence some tens of times; only a bomb goes past 100.
inline constexpr std::size_t kMaxInflateRatio = 100;
// Entries this small may inflate any amount (a short silence, an empty file).
inline constexpr std::size_t kSmallEntryBytes = std::size_t{64} << 10;
// The whole archive inflates to at most the ratio times its own size, plus
// this much for its small entries (a few short silences); many small entries
// of nothing would otherwise pass the ratio one by one.
inline constexpr std::size_t kAnyArchiveBytes = std::size_t{1} << 20;

struct ZipLimits {
    std::size_t max_entry_bytes = std::size_t{1} << 30;  // 1 GiB
    std::size_t max_total_bytes = std::size_t{4} << 30;  // 4 GiB
    std::size_t max_inflate_ratio = kMaxInflateRatio;    // per entry and for the whole archive
};

// Memory that runs out throws std::bad_alloc; every fault of the archive is a message.
Result<std::vector<ZipEntry>> read_zip_directory(std::span<const std::uint8_t> archive, const ZipLimits& limits = {});

}  // namespace korvane::assets
