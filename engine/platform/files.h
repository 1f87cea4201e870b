#pragma once
// Files as the system sees them: a path's text, what a path names, and opening a file for reading
// without waiting on a FIFO or a device. One implementation per platform.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::platform {

// The path's text as UTF-8: its own bytes on Linux, its UTF-16 names converted on Windows
// (malformed UTF-16 becomes U+FFFD).
std::string path_utf8(const std::filesystem::path& path);
// The path UTF-8 text names (malformed UTF-8 becomes U+FFFD on Windows).
std::filesystem::path utf8_path(std::string_view text);

enum class FileKind { regular, directory, other };

struct FileStatus {
    FileKind kind = FileKind::other;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;  // since the Unix epoch
    // Equal for two paths that name the same file: the device and inode, or the volume and file index.
    std::uint64_t volume = 0;
    std::uint64_t file_id = 0;
};

// What path names, following links; none when the system cannot tell.
std::optional<FileStatus> file_status(const std::filesystem::path& path);
// The same of the link itself when path is one (a link is neither regular nor a directory).
std::optional<FileStatus> link_status(const std::filesystem::path& path);

// The entries of folder ("." and ".." aside) as paths below it, the first `most` in the system's
// order; none when it cannot be listed. Memory that runs out throws bad_alloc, as anywhere: the
// standard library's folder walk ends the process instead.
std::vector<std::filesystem::path> folder_entries(const std::filesystem::path& folder,
                                                  std::size_t most = static_cast<std::size_t>(-1));

// The system's text for the error of the last failed call on this thread (errno, GetLastError).
std::string last_error_text();

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

struct OpenedFile {
    std::unique_ptr<std::FILE, FileCloser> file;  // for blocking binary reads; null when refused
    FileStatus status;                            // of the opened file
    std::string error;                            // the system's error text when it could not be opened
};

// Opens path for reading without waiting on a FIFO or a device. The file is given only when it is
// regular and at most max_bytes long; else error says why it could not be opened, or status why it
// was refused.
OpenedFile open_for_reading(const std::filesystem::path& path, std::uint64_t max_bytes);

// A time since the Unix epoch as file times count: 100 ns ticks since 1601.
constexpr std::uint64_t file_time_ticks(std::int64_t unix_ns) {
    constexpr std::int64_t kNsPerSecond = 1'000'000'000;
    constexpr std::uint64_t kSecondsFrom1601To1970 = 11644473600ULL;
    std::int64_t seconds = unix_ns / kNsPerSecond;
    std::int64_t ns = unix_ns % kNsPerSecond;
    if (ns < 0) {
        ns += kNsPerSecond;
        --seconds;
    }
    return (static_cast<std::uint64_t>(seconds) + kSecondsFrom1601To1970) * 10'000'000 +
           static_cast<std::uint64_t>(ns) / 100;
}

}  // namespace korvane::platform
