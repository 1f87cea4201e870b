/*
 * Answers file questions with POSIX calls. status_of turns a stat record into a FileStatus for
 * stat, lstat and fstat alike, and folder_entries walks a directory with readdir. open_for_reading
 * opens without blocking, checks the opened descriptor rather than the path, and only then hands
 * over a blocking FILE.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "engine/platform/files.h"

namespace korvane::platform {
namespace {

FileStatus status_of(const struct stat& st) {
    FileStatus out;
    out.kind = S_ISREG(st.st_mode) ? FileKind::regular : S_ISDIR(st.st_mode) ? FileKind::directory : FileKind::other;
    out.size = static_cast<std::uint64_t>(st.st_size);
    // Seconds and nanoseconds combine into one count; 2 s and 500 ns give 2000000500.
    out.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    out.volume = static_cast<std::uint64_t>(st.st_dev);
    out.file_id = static_cast<std::uint64_t>(st.st_ino);
    return out;
}

}  // namespace

std::string last_error_text() { return std::strerror(errno); }

std::string path_utf8(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path utf8_path(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::optional<FileStatus> file_status(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return status_of(st);
}

std::optional<FileStatus> link_status(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return status_of(st);
}

std::vector<std::filesystem::path> folder_entries(const std::filesystem::path& folder, std::size_t most) {
    std::vector<std::filesystem::path> out;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        // Only running out of memory throws; any other failure gives an empty list.
        if (errno == ENOMEM) throw std::bad_alloc();
        return out;
    }
    struct Closer {
        DIR* dir;
        ~Closer() { ::closedir(dir); }
    } closer{dir};
    // The count is checked before each read, so a most of 0 reads nothing.
    while (out.size() < most) {
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        out.push_back(folder / name);
    }
    return out;
}

OpenedFile open_for_reading(const std::filesystem::path& path, std::uint64_t max_bytes) {
    OpenedFile out;
    // O_NONBLOCK keeps open from waiting on a FIFO with no writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        out.error = std::strerror(errno);
        return out;
    }
    struct stat st {};
    // The status comes from the descriptor, so it describes the file actually opened even if the
    // path changes meanwhile.
    if (::fstat(fd, &st) != 0) {
        out.error = std::strerror(errno);
        ::close(fd);
        return out;
    }
    out.status = status_of(st);
    // A refused file leaves error empty; its status says why.
    if (out.status.kind != FileKind::regular || out.status.size > max_bytes) {
        ::close(fd);
        return out;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // Cleared so reads through the FILE block as usual.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        out.error = std::strerror(errno);
        ::close(fd);
        return out;
    }
    out.file.reset(file);
    return out;
}

}  // namespace korvane::platform
