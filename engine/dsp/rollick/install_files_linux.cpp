/*
 * Linux install file operations built on directory descriptors and *at calls, so files written
 * below the kits folder are reached from held descriptors without following links. hold opens the
 * kits folder and takes an exclusive flock on it for the InstallFolder's lifetime. make_fresh must
 * come before write_file, since writes go below the folder it enters. swap_into_place exchanges
 * the finished folder with the old one atomically where renameat2 allows, and by three renames
 * otherwise; remove_tree and replace_file work on plain paths.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>

#include "engine/dsp/rollick/install_files.h"
#include "engine/platform/files.h"

namespace korvane::rollick {
namespace fs = std::filesystem;
namespace {

// Text for an errno value from the generic category.
std::string system_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Owns one file descriptor, closing it when destroyed or replaced; move-only, and release hands
// the number back without closing it.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

Descriptor open_folder_at(int at, const char* name) {
    // O_NOFOLLOW with O_DIRECTORY makes the open fail when name is a link or not a folder;
    // O_CLOEXEC keeps it from child processes.
    return Descriptor(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The parent folders of a relative path inside the folder, made and entered
// without following any link.
Result<Descriptor> enter_parents(int root, const fs::path& relative) {
    // Starts from a duplicate of root, so moving later folders into folder never closes the
    // caller's descriptor.
    Descriptor folder(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!folder.valid()) return Error{system_error_text(errno)};
    const fs::path parent = relative.parent_path();
    // Each component of the parent is made if missing (EEXIST is accepted) and then opened; one
    // that exists as a link fails at the open rather than being followed. e.g. "a/b/c.wav" enters
    // a, then b.
    for (const fs::path& part : parent) {
        const std::string name = part.string();
        if (::mkdirat(folder.get(), name.c_str(), 0755) != 0 && errno != EEXIST) return Error{system_error_text(errno)};
        Descriptor next = open_folder_at(folder.get(), name.c_str());
        if (!next.valid()) return Error{system_error_text(errno)};
        folder = std::move(next);
    }
    return folder;
}

Status write_regular_file_at(int folder, const std::string& name, const std::vector<std::uint8_t>& data) {
    // O_NOFOLLOW refuses a link in the final place; O_TRUNC empties an existing file first.
    Descriptor file(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file.valid()) return Error{system_error_text(errno)};
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return Error{system_error_text(errno)};
    // Rejects a name that opened as something other than a regular file, such as a FIFO or device.
    if (!S_ISREG(st.st_mode)) return Error{"not a regular file"};
    std::size_t written = 0;
    // Partial writes continue where they stopped; EINTR retries, and a write of zero bytes is
    // reported as EIO so the loop cannot spin.
    while (written < data.size()) {
        const ssize_t n = ::write(file.get(), data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Error{system_error_text(n < 0 ? errno : EIO)};
        written += static_cast<std::size_t>(n);
    }
    // Closed here so an error reported by close fails the write; release keeps the destructor from
    // closing it again.
    if (::close(file.release()) != 0) return Error{system_error_text(errno)};
    return {};
}

// Holds flock on the kits folder itself: installs of other processes into the
// same folder wait, and no lock file is ever left behind.
class KitsFolderLock {
public:
    // Locks a duplicate of the kits descriptor, blocking until other holders release; EINTR
    // retries. The lock ends when fd_ closes.
    explicit KitsFolderLock(int kits) : fd_(::fcntl(kits, F_DUPFD_CLOEXEC, 0)) {
        if (fd_.valid()) {
            while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }

private:
    Descriptor fd_;
};

// True for anything under that name, links included, since it stats without following.
bool exists_at(int folder, const std::string& name) {
    struct stat st {};
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

// Destroyed in reverse order: the entered folder, then the lock's duplicate (releasing the flock),
// then the kits descriptor.
struct InstallFolder::State {
    fs::path kits;
    Descriptor kits_fd;
    KitsFolderLock lock;
    Descriptor entered;
};

InstallFolder::InstallFolder(std::unique_ptr<State> state) : state_(std::move(state)) {}
InstallFolder::InstallFolder(InstallFolder&&) noexcept = default;
InstallFolder& InstallFolder::operator=(InstallFolder&&) noexcept = default;
InstallFolder::~InstallFolder() = default;

Result<InstallFolder> InstallFolder::hold(const fs::path& kits) {
    Descriptor kits_fd(::open(kits.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!kits_fd.valid()) return Error{system_error_text(errno)};
    const int fd = kits_fd.get();
    // fd is read before kits_fd is moved into State; the number stays open because the moved-to
    // Descriptor keeps it.
    return InstallFolder(std::unique_ptr<State>(new State{kits, std::move(kits_fd), KitsFolderLock(fd), Descriptor()}));
}

Status InstallFolder::make_fresh(const std::string& name) {
    // Under the lock a leftover is never another install's live folder.
    remove_tree(state_->kits / name);
    // Fails with EEXIST if removal left anything behind, rather than reusing it.
    if (::mkdirat(state_->kits_fd.get(), name.c_str(), 0755) != 0) return Error{system_error_text(errno)};
    // Replaces any folder entered before.
    state_->entered = open_folder_at(state_->kits_fd.get(), name.c_str());
    if (!state_->entered.valid()) return Error{system_error_text(errno)};
    return {};
}

std::optional<InstallWriteFailure> InstallFolder::write_file(const fs::path& relative,
                                                             const std::vector<std::uint8_t>& data) {
    // Parents are entered again from the entered folder for each file, so no descriptor is kept
    // between files.
    Result<Descriptor> parent = enter_parents(state_->entered.get(), relative);
    if (!parent.ok()) return InstallWriteFailure{true, parent.error()};
    const Status written = write_regular_file_at(parent.value().get(), relative.filename().string(), data);
    if (!written.ok()) return InstallWriteFailure{false, written.error()};
    return std::nullopt;
}

Status InstallFolder::swap_into_place(const std::string& temp, const std::string& final_name) {
    const int kits = state_->kits_fd.get();
    const bool replacing = exists_at(kits, final_name);
    // RENAME_EXCHANGE swaps both names atomically, leaving the old kit under temp;
    // RENAME_NOREPLACE fails rather than overwrite a final_name that appeared meanwhile.
    const unsigned flags = replacing ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    if (::renameat2(kits, temp.c_str(), kits, final_name.c_str(), flags) == 0) return {};
    // EINVAL or ENOSYS means these flags are not supported here; any other error is final.
    if (errno != EINVAL && errno != ENOSYS) return Error{system_error_text(errno)};
    // A file system without atomic exchange: move the old kit aside first, and back if the rename fails.
    if (!replacing) {
        if (::renameat(kits, temp.c_str(), kits, final_name.c_str()) == 0) return {};
        return Error{system_error_text(errno)};
    }
    // e.g. with temp "kit.tmp": the old "kit" goes to "kit.tmp.old", the new kit takes "kit", and
    // the old one is renamed to "kit.tmp", the same outcome as the exchange.
    const std::string aside = temp + ".old";
    if (::renameat(kits, final_name.c_str(), kits, aside.c_str()) != 0) return Error{system_error_text(errno)};
    if (::renameat(kits, temp.c_str(), kits, final_name.c_str()) != 0) {
        const int error = errno;
        ::renameat(kits, aside.c_str(), kits, final_name.c_str());
        return Error{system_error_text(error)};
    }
    ::renameat(kits, aside.c_str(), kits, temp.c_str());
    return {};
}

namespace {

// Walked by hand: the library's own walk ends the process when memory runs out.
// Links are removed, never entered.
void remove_tree_walk(const fs::path& path) {
    const std::optional<platform::FileStatus> status = platform::link_status(path);
    // A path whose status cannot be read ends the walk there.
    if (!status) return;
    if (status->kind != platform::FileKind::directory) {
        ::unlink(path.c_str());
        return;
    }
    // Depth first, so each folder is emptied before rmdir.
    for (const fs::path& entry : platform::folder_entries(path)) remove_tree_walk(entry);
    ::rmdir(path.c_str());
}

}  // namespace

void remove_tree(const fs::path& path) noexcept {
    // Anything thrown, such as bad_alloc while building paths, is swallowed to keep the noexcept
    // promise; what was not removed stays.
    try {
        remove_tree_walk(path);
    } catch (...) {
    }
}

bool replace_file(const fs::path& file, std::string_view bytes) {
    // mkstemp replaces the six Xs with a unique suffix beside the file, so the rename stays within
    // one folder.
    std::string temp = file.string() + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        // A failed or zero write stops the loop; the length check below then fails it.
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    const bool ok = ::close(fd) == 0 && written == bytes.size();
    // On any failure the temporary file is removed and the old file stays as it was.
    if (!ok || std::rename(temp.c_str(), file.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace korvane::rollick
