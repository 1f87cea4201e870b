/*
 * Implements install folders on Windows. An InstallFolder holds a per-folder named mutex for its
 * whole life, makes a fresh staging folder, writes files into it and then swaps it into place
 * under its final name. Writes refuse existing links, and remove_tree walks trees by hand so that
 * links are removed rather than followed. replace_file writes to a randomly named sibling and
 * renames it over the target. write_file expects make_fresh to have succeeded first, since writes
 * go under the folder it entered.
 */
#include <windows.h>

#include <algorithm>
#include <array>
#include <cwctype>
#include <limits>
#include <span>
#include <string_view>
#include <utility>

#include "engine/dsp/rollick/install_files.h"
#include "engine/dsp/rollick/sha256.h"
#include "engine/platform/digest.h"
#include "engine/platform/files.h"
#include "engine/platform/wide_text.h"

namespace korvane::rollick {
namespace fs = std::filesystem;
namespace {

// Owns one Win32 handle and closes it on destruction. INVALID_HANDLE_VALUE, which CreateFileW
// returns on failure, is stored as null like CreateMutexW's failure value, so valid() is one check
// for both.
class Handle {
public:
    explicit Handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Handle() {
        if (h_ != nullptr) CloseHandle(h_);
    }
    Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    // Closes any handle already held before taking the other's, which is left empty.
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            if (h_ != nullptr) CloseHandle(h_);
            h_ = std::exchange(other.h_, nullptr);
        }
        return *this;
    }
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != nullptr; }
    // Gives up ownership without closing, so the caller can close the handle itself and check the
    // result.
    HANDLE release() { return std::exchange(h_, nullptr); }

private:
    HANDLE h_;
};

// A named mutex stands for flock on the kits folder: installs of other processes into the same
// folder wait, and nothing is left on disk. The name comes from the folder's full path in upper
// case, as NTFS compares names.
class KitsFolderLock {
public:
    explicit KitsFolderLock(const fs::path& kits) {
        std::error_code ec;
        // Trailing separators are stripped so "C:\kits\" and "C:\kits" map to the same mutex.
        // Stripping stops at three characters, which keeps a drive root such as "C:\" whole.
        std::wstring full = fs::absolute(kits, ec).lexically_normal().native();
        while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
        std::transform(full.begin(), full.end(), full.begin(), [](wchar_t c) { return std::towupper(c); });
        const std::string utf8 = platform::utf8_text(full);
        const std::string digest =
            sha256_of(std::span(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size()));
        mutex_ = Handle(CreateMutexW(nullptr, FALSE, platform::wide_text("Local\\korvane-kits-" + digest).c_str()));
        // An owner that died with it held leaves it abandoned, and now ours.
        if (mutex_.valid()) {
            // Blocks with no timeout until other holders release it. If the mutex could not be
            // made or the wait failed, owned_ stays false and nothing is released later.
            const DWORD got = WaitForSingleObject(mutex_.get(), INFINITE);
            owned_ = got == WAIT_OBJECT_0 || got == WAIT_ABANDONED;
        }
    }
    ~KitsFolderLock() {
        if (owned_) ReleaseMutex(mutex_.get());
    }
    KitsFolderLock(const KitsFolderLock&) = delete;
    KitsFolderLock& operator=(const KitsFolderLock&) = delete;

private:
    Handle mutex_;
    bool owned_ = false;
};

// Uses link_status, so a link to a folder does not count as a real folder.
bool is_real_folder(const fs::path& path) {
    const auto status = platform::link_status(path);
    return status && status->kind == platform::FileKind::directory;
}

// Makes the folder, or accepts one that is already there and is no link.
Status make_folder(const fs::path& path) {
    if (CreateDirectoryW(path.c_str(), nullptr)) return {};
    if (GetLastError() != ERROR_ALREADY_EXISTS) return Error{platform::last_error_text()};
    // An existing link or file under the name is refused rather than written through.
    if (!is_real_folder(path)) return Error{"not a folder"};
    return {};
}

Status write_regular_file(const fs::path& path, const std::vector<std::uint8_t>& data) {
    // The link itself is opened, never its target, and refused below.
    Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return Error{platform::last_error_text()};
    // The check runs on the opened handle, so it judges exactly the object that will be written;
    // share mode 0 keeps others out meanwhile.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) return Error{platform::last_error_text()};
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        return Error{"not a regular file"};
    }
    std::size_t written = 0;
    while (written < data.size()) {
        // Each WriteFile takes at most 1 GiB so the count fits a DWORD; 3 GiB goes out as three
        // writes.
        const auto n = static_cast<DWORD>(std::min<std::size_t>(data.size() - written, DWORD{1} << 30));
        DWORD done = 0;
        if (!WriteFile(file.get(), data.data() + written, n, &done, nullptr)) return Error{platform::last_error_text()};
        // A write that makes no progress ends with an error instead of looping forever.
        if (done == 0) return Error{"nothing was written"};
        written += done;
    }
    // release hands the handle over so the close result can be reported and the destructor does
    // not close it a second time.
    if (!CloseHandle(file.release())) return Error{platform::last_error_text()};
    return {};
}

// With flags 0 the move fails if the destination exists, so swap_into_place clears the side name
// first.
bool move(const fs::path& from, const fs::path& to) { return MoveFileExW(from.c_str(), to.c_str(), 0) != 0; }

}  // namespace

// Members are built in order, so the lock is taken after kits is set and is held until the
// InstallFolder is destroyed; entered stays empty until make_fresh succeeds.
struct InstallFolder::State {
    explicit State(const fs::path& folder) : kits(folder), lock(folder) {}
    fs::path kits;
    KitsFolderLock lock;
    fs::path entered;
};

InstallFolder::InstallFolder(std::unique_ptr<State> state) : state_(std::move(state)) {}
InstallFolder::InstallFolder(InstallFolder&&) noexcept = default;
InstallFolder& InstallFolder::operator=(InstallFolder&&) noexcept = default;
InstallFolder::~InstallFolder() = default;

// The path is checked before the lock is built, since building it can wait for another holder.
Result<InstallFolder> InstallFolder::hold(const fs::path& kits) {
    const auto status = platform::file_status(kits);
    if (!status) return Error{platform::last_error_text()};
    if (status->kind != platform::FileKind::directory) return Error{"not a folder"};
    return InstallFolder(std::make_unique<State>(kits));
}

Status InstallFolder::make_fresh(const std::string& name) {
    const fs::path folder = state_->kits / platform::utf8_path(name);
    // Under the lock a leftover is never another install's live folder.
    remove_tree(folder);
    // CreateDirectoryW fails if remove_tree left anything behind, so a folder is entered only when
    // it was made new.
    if (!CreateDirectoryW(folder.c_str(), nullptr)) return Error{platform::last_error_text()};
    state_->entered = folder;
    return {};
}

std::optional<InstallWriteFailure> InstallFolder::write_file(const fs::path& relative,
                                                             const std::vector<std::uint8_t>& data) {
    fs::path folder = state_->entered;
    // Each parent component is made in turn, outermost first. The failure's flag is true when a
    // folder step failed and false when the file itself failed.
    for (const fs::path& part : relative.parent_path()) {
        folder /= part;
        if (const Status made = make_folder(folder); !made.ok()) return InstallWriteFailure{true, made.error()};
    }
    const Status written = write_regular_file(folder / relative.filename(), data);
    if (!written.ok()) return InstallWriteFailure{false, written.error()};
    return std::nullopt;
}

Status InstallFolder::swap_into_place(const std::string& temp, const std::string& final_name) {
    // NTFS cannot exchange two folders at once: the old kit moves aside, and back if the new one
    // cannot take its place.
    const fs::path from = state_->kits / platform::utf8_path(temp);
    const fs::path to = state_->kits / platform::utf8_path(final_name);
    // With nothing at the final name, a plain rename is enough.
    if (!platform::link_status(to)) {
        if (move(from, to)) return {};
        return Error{platform::last_error_text()};
    }
    const fs::path aside = state_->kits / platform::utf8_path(temp + ".old");
    // The side name is cleared first, because move refuses an existing destination.
    remove_tree(aside);
    if (!move(to, aside)) return Error{platform::last_error_text()};
    if (!move(from, to)) {
        const std::string why = platform::last_error_text();
        // Puts the old kit back under its final name.
        move(aside, to);
        return Error{why};
    }
    // On success the old kit ends up under the temp name, where the new kit was.
    move(aside, from);
    return {};
}

namespace {

// The C++ library here sees a link to a folder as the folder and would empty what it points to, so
// the tree is walked by hand.
void remove_tree_walk(const fs::path& path) {
    // For a reparse point these are the link's own attributes. A missing path returns at once,
    // which makes a missing tree a no-op.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Only real folders are descended into; a folder link is removed as an entry, and its target's
    // contents stay.
    if (folder && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        for (const fs::path& entry : platform::folder_entries(path)) remove_tree_walk(entry);
    }
    // The read-only attribute is cleared first, since DeleteFileW refuses read-only files.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    }
    // Failures are ignored: a folder not yet empty stays, and a later call removes what is left.
    if (folder) {
        RemoveDirectoryW(path.c_str());
    } else {
        DeleteFileW(path.c_str());
    }
}

}  // namespace

// Any exception from the walk, such as a failed allocation while listing entries, is swallowed, so
// callers cleaning up after a failure never see one.
void remove_tree(const fs::path& path) noexcept {
    try {
        remove_tree_walk(path);
    } catch (...) {
    }
}

bool replace_file(const fs::path& file, std::string_view bytes) {
    std::array<std::uint8_t, 8> random{};
    if (!platform::system_random(random)) return false;
    std::wstring suffix = L".";
    // Each random byte picks one of 26 lowercase letters, giving a suffix of a dot and eight
    // letters.
    for (const std::uint8_t b : random) suffix += static_cast<wchar_t>(L'a' + b % 26);
    fs::path temp = file;
    temp += suffix;
    // CREATE_NEW refuses an existing file, so a sibling with the same name is never overwritten.
    Handle out(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.valid()) return false;
    // A single WriteFile carries everything, so sizes beyond DWORD's range are refused.
    bool ok = bytes.size() <= std::numeric_limits<DWORD>::max();
    DWORD done = 0;
    ok = ok && WriteFile(out.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
         done == bytes.size();
    // The handle, opened with no sharing, is closed before the rename.
    out = Handle();
    ok = ok && MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    // On any failure the temporary file is deleted, leaving only the original.
    if (!ok) DeleteFileW(temp.c_str());
    return ok;
}

}  // namespace korvane::rollick
