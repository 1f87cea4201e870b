/*
 * Gives Windows the same file interface as Linux. Paths convert between UTF-16 and UTF-8, and one
 * CreateFileW helper opens any path, directories included, for status or for reading. status_of
 * fills a FileStatus from the open handle, and open_for_reading wraps the checked handle in a C
 * runtime descriptor and a FILE. Errors common to both platforms are reported in the C library's
 * words, so messages match Linux.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include "engine/platform/files.h"
#include "engine/platform/wide_text.h"

namespace korvane::platform {
namespace {

// The C library's words for the common failures, as on Linux; the system's own text otherwise.
std::string error_text(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
            // A bad name or an unreachable network path reads as a missing file.
            return std::strerror(ENOENT);
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return std::strerror(EACCES);
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return std::strerror(ENOMEM);
        default:
            // Any other code takes the system's own message.
            return std::system_category().message(static_cast<int>(code));
    }
}

std::int64_t unix_ns(const FILETIME& t) {
    constexpr std::int64_t kTicksFrom1601To1970 = 116444736000000000LL;
    // FILETIME counts 100 ns ticks since 1601 in two 32-bit halves; subtracting the 1970 offset
    // and multiplying by 100 gives Unix nanoseconds, so a time exactly at the offset gives 0.
    const auto ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    return (ticks - kTicksFrom1601To1970) * 100;
}

// Devices, pipes and consoles are neither regular files nor directories.
std::optional<FileStatus> status_of(HANDLE h, bool link_itself) {
    FileStatus out;
    // A non-disk handle yields a value with kind other and zero fields rather than none, so
    // callers refuse it instead of reporting a failure.
    if (GetFileType(h) != FILE_TYPE_DISK) return out;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) return std::nullopt;
    // Only link_status opens the reparse point itself; a link then reads as other, neither regular
    // nor a directory.
    if (link_itself && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        out.kind = FileKind::other;
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        out.kind = FileKind::directory;
    } else {
        out.kind = FileKind::regular;
    }
    out.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    out.modified_ns = unix_ns(info.ftLastWriteTime);
    // The volume serial number is 32-bit and is widened here.
    out.volume = info.dwVolumeSerialNumber;
    out.file_id = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return out;
}

HANDLE open_handle(const std::filesystem::path& path, DWORD access, DWORD flags) {
    // Directories open only with backup semantics; they are refused after their status is read.
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

std::optional<FileStatus> status_at(const std::filesystem::path& path, DWORD flags) {
    HANDLE h = open_handle(path, FILE_READ_ATTRIBUTES, flags);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    // The reparse flag tells status_of whether the handle holds the link itself or its target.
    std::optional<FileStatus> out = status_of(h, (flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0);
    CloseHandle(h);
    return out;
}

}  // namespace

std::string last_error_text() { return error_text(GetLastError()); }

std::string path_utf8(const std::filesystem::path& path) { return utf8_text(path.native()); }

// The narrow path constructor would read the text in the process's code page.
std::filesystem::path utf8_path(std::string_view text) { return std::filesystem::path(wide_text(text)); }

std::optional<FileStatus> file_status(const std::filesystem::path& path) { return status_at(path, 0); }

std::optional<FileStatus> link_status(const std::filesystem::path& path) {
    return status_at(path, FILE_FLAG_OPEN_REPARSE_POINT);
}

std::vector<std::filesystem::path> folder_entries(const std::filesystem::path& folder, std::size_t most) {
    std::vector<std::filesystem::path> out;
    WIN32_FIND_DATAW found{};
    // The * pattern lists every name in the folder; large fetch asks for bigger batches on each
    // call.
    HANDLE h = FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY) throw std::bad_alloc();
        return out;
    }
    struct Closer {
        HANDLE h;
        ~Closer() { FindClose(h); }
    } closer{h};
    do {
        // Checked at the top of the body because FindFirstFileExW already holds the first entry;
        // continue still reaches FindNextFileW in the while condition.
        if (out.size() >= most) break;
        const std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        out.push_back(folder / name);
    } while (FindNextFileW(h, &found));
    return out;
}

OpenedFile open_for_reading(const std::filesystem::path& path, std::uint64_t max_bytes) {
    OpenedFile out;
    HANDLE h = open_handle(path, GENERIC_READ, 0);
    if (h == INVALID_HANDLE_VALUE) {
        out.error = error_text(GetLastError());
        return out;
    }
    // The status is read from the opened handle, so it describes the file actually opened.
    const std::optional<FileStatus> status = status_of(h, false);
    if (!status) {
        out.error = error_text(GetLastError());
        CloseHandle(h);
        return out;
    }
    out.status = *status;
    if (out.status.kind != FileKind::regular || out.status.size > max_bytes) {
        CloseHandle(h);
        return out;
    }
    // On success the descriptor owns the handle, so from here on the handle is released by closing
    // the descriptor.
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        out.error = std::strerror(errno);
        CloseHandle(h);
        return out;
    }
    std::FILE* file = _fdopen(fd, "rb");
    if (file == nullptr) {
        out.error = std::strerror(errno);
        // _close releases the handle through the descriptor that now owns it.
        _close(fd);
        return out;
    }
    out.file.reset(file);
    return out;
}

}  // namespace korvane::platform
