/*
 * Opens a path only if it is a regular file no larger than a given limit, returning a stdio handle
 * together with a stamp of the size and modification time from the same fstat. read_regular_file
 * builds on that to return the whole content, enforcing the same limit even if the file grows
 * while it is read. byte_size_text formats the limit for the size error messages.
 */
#include "engine/dsp/rollick/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvane::rollick {

// Uses the largest unit that divides the count exactly, otherwise plain bytes. For example,
// 3145728 gives "3 MiB", 1536 gives "1536 bytes" and 0 gives "0 bytes".
std::string byte_size_text(std::uint64_t bytes) {
    const struct {
        unsigned shift;
        const char* unit;
    } units[] = {{30, " GiB"}, {20, " MiB"}, {10, " KiB"}};
    for (const auto& u : units) {
        if (bytes >= (std::uint64_t{1} << u.shift) && bytes % (std::uint64_t{1} << u.shift) == 0) {
            return std::to_string(bytes >> u.shift) + u.unit;
        }
    }
    return std::to_string(bytes) + " bytes";
}

Result<RegularFile> open_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Error{std::strerror(errno)};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return Error{std::strerror(e)};
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Error{S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file"};
    }
    // The size limit is checked before any byte is read, so an oversized file is refused without
    // allocating for it.
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
        ::close(fd);
        return Error{"larger than " + byte_size_text(max_bytes)};
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        const int e = errno;
        ::close(fd);
        return Error{std::strerror(e)};
    }
    RegularFile out;
    out.file.reset(file);
    out.stamp.size = static_cast<std::uint64_t>(st.st_size);
    // Seconds and nanoseconds are combined into a single nanosecond count, so two stamps compare
    // as one integer.
    out.stamp.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return out;
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    Result<RegularFile> opened = open_regular_file(path, max_bytes);
    if (!opened.ok()) return Error{opened.error()};
    std::FILE* file = opened.value().file.get();
    std::string text;
    // The buffer is sized from the stamped size. If the file shrank after fstat, fread returns
    // fewer bytes and the resize to got drops the unused tail.
    text.resize(static_cast<std::size_t>(opened.value().stamp.size));
    std::size_t got = std::fread(text.data(), 1, text.size(), file);
    if (std::ferror(file)) return Error{std::strerror(errno != 0 ? errno : EIO)};
    text.resize(got);
    // A file that grew since it was opened is read on, up to the limit.
    char chunk[4096];
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        // The limit covers the total read so far, not just the growth, so the result never exceeds
        // max_bytes.
        if (text.size() + got > max_bytes) return Error{"larger than " + byte_size_text(max_bytes)};
        text.append(chunk, got);
    }
    if (std::ferror(file)) return Error{std::strerror(errno != 0 ? errno : EIO)};
    return text;
}

}  // namespace korvane::rollick
