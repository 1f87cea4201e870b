/*
 * Opens and reads files that must be regular and within a byte limit, turning each refusal into an
 * error sentence. open_regular_file checks the platform open in order: its error, a directory, any
 * other kind, then a missing handle, reported as over the limit. read_regular_file builds on it.
 */
#include "engine/assets/regular_file.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace korvane::assets {

std::string byte_size_text(std::uint64_t bytes) {
    const struct {
        unsigned shift;
        const char* unit;
    } units[] = {{30, " GiB"}, {20, " MiB"}, {10, " KiB"}};
    for (const auto& u : units) {
        // Picks the largest unit that divides exactly: 16777216 gives "16 MiB", while 1536 falls
        // through to "1536 bytes", as does 0.
        if (bytes >= (std::uint64_t{1} << u.shift) && bytes % (std::uint64_t{1} << u.shift) == 0) {
            return std::to_string(bytes >> u.shift) + u.unit;
        }
    }
    return std::to_string(bytes) + " bytes";
}

Result<RegularFile> open_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    platform::OpenedFile opened = platform::open_for_reading(path, max_bytes);
    if (!opened.error.empty()) return Error{std::move(opened.error)};
    if (opened.status.kind == platform::FileKind::directory) return Error{std::strerror(EISDIR)};
    if (opened.status.kind != platform::FileKind::regular) return Error{"not a regular file"};
    if (opened.file == nullptr) return Error{"larger than " + byte_size_text(max_bytes)};
    RegularFile out;
    out.file = std::move(opened.file);
    out.stamp.size = opened.status.size;
    out.stamp.modified_ns = opened.status.modified_ns;
    return out;
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    Result<RegularFile> opened = open_regular_file(path, max_bytes);
    if (!opened.ok()) return Error{opened.error()};
    std::FILE* file = opened.value().file.get();
    std::string text;
    text.resize(static_cast<std::size_t>(opened.value().stamp.size));
    std::size_t got = std::fread(text.data(), 1, text.size(), file);
    if (std::ferror(file)) return Error{std::strerror(errno != 0 ? errno : EIO)};
    // The first read is sized from the size stamped at open; resizing to got trims it when the
    // file shrank.
    text.resize(got);
    // A file that grew since it was opened is read on, up to the limit.
    char chunk[4096];
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        if (text.size() + got > max_bytes) return Error{"larger than " + byte_size_text(max_bytes)};
        text.append(chunk, got);
    }
    // With errno at 0 after a stream error, EIO's text is used so the message never reads as
    // success.
    if (std::ferror(file)) return Error{std::strerror(errno != 0 ? errno : EIO)};
    return text;
}

}  // namespace korvane::assets
