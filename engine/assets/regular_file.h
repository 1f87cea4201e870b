#pragma once
// Files from packs and users' folders are opened without blocking (a FIFO or a
// device would stall the reader forever) and refused unless they are regular
// files within a size limit.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/json/result.h"
#include "engine/platform/files.h"

namespace korvane::assets {

struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;  // since the Unix epoch

    bool operator==(const FileStamp&) const = default;
    auto operator<=>(const FileStamp&) const = default;
};

using FileCloser = platform::FileCloser;

struct RegularFile {
    std::unique_ptr<std::FILE, FileCloser> file;
    FileStamp stamp;
};

// The open file, or why it cannot be used: the system's error text, "not a
// regular file", or "larger than {limit}".
Result<RegularFile> open_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// The whole content of a regular file within the limit, or the same errors.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// "16 MiB", "1 GiB", "512 bytes".
std::string byte_size_text(std::uint64_t bytes);

}  // namespace korvane::assets
