#include "engine/dsp/rollick/pack_install.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/assets/paths.h"
#include "engine/assets/zip_reader.h"
#include "engine/dsp/rollick/kit_manifest.h"
#include "engine/dsp/rollick/kits_folder.h"
#include "engine/dsp/rollick/pack_catalogue.h"
#include "engine/dsp/rollick/sha256.h"
#include "engine/dsp/rollick/text_case.h"
#include "engine/json/utf8.h"
#include "engine/theory/text_trim.h"
#include "engine/theory/unicode_text.h"

namespace korvane::rollick {
namespace fs = std::filesystem;
namespace {

// Linux thread names stop at 15 bytes.
constexpr const char* kInstallThreadName = "rollick-pack-in";

// Shared with detached install threads, so none of these is ever destroyed.
struct StatusTable {
    std::mutex lock;
    std::map<std::string, PackStatus> entries;
};
StatusTable& status_table() {
    static StatusTable* table = new StatusTable;
    return *table;
}

struct Requests {
    std::mutex lock;
    std::set<std::tuple<std::string, std::string, std::string>> seen;
};
Requests& requests() {
    static Requests* r = new Requests;
    return *r;
}

struct Listeners {
    std::mutex lock;
    std::vector<InstallListener> list;
};
Listeners& listeners() {
    static Listeners* l = new Listeners;
    return *l;
}

std::atomic<std::uint64_t> generation{0};

struct HookState {
    std::mutex lock;
    PackInstallTestHooks hooks;
};
HookState& hook_state() {
    static HookState* h = new HookState;
    return *h;
}
PackInstallTestHooks current_hooks() {
    HookState& h = hook_state();
    std::lock_guard hold(h.lock);
    return h.hooks;
}

// One install of a pack id at a time within the process; the kits folder's
// flock keeps processes apart.
std::shared_ptr<std::mutex> pack_lock(const std::string& id) {
    static auto* locks = new std::pair<std::mutex, std::map<std::string, std::shared_ptr<std::mutex>>>;
    std::lock_guard hold(locks->first);
    auto& slot = locks->second[id];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
}

template <class Change>
void update_status(const std::string& id, Change change) {
    StatusTable& t = status_table();
    std::lock_guard hold(t.lock);
    auto [it, added] = t.entries.try_emplace(id);
    if (added) {
        it->second.id = id;
        it->second.title = pack_title(id);
    }
    change(it->second);
}

std::string system_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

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
    return Descriptor(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The parent folders of a relative path inside the folder, made and entered
// without following any link.
Result<Descriptor> enter_parents(int root, const fs::path& relative) {
    Descriptor folder(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!folder.valid()) return Error{system_error_text(errno)};
    const fs::path parent = relative.parent_path();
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
    Descriptor file(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file.valid()) return Error{system_error_text(errno)};
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return Error{system_error_text(errno)};
    if (!S_ISREG(st.st_mode)) return Error{"not a regular file"};
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(file.get(), data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Error{system_error_text(n < 0 ? errno : EIO)};
        written += static_cast<std::size_t>(n);
    }
    if (::close(file.release()) != 0) return Error{system_error_text(errno)};
    return {};
}

// Holds flock on the kits folder itself: installs of other processes into the
// same folder wait, and no lock file is ever left behind.
class KitsFolderLock {
public:
    explicit KitsFolderLock(int kits) : fd_(::fcntl(kits, F_DUPFD_CLOEXEC, 0)) {
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~KitsFolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    KitsFolderLock(const KitsFolderLock&) = delete;
    KitsFolderLock& operator=(const KitsFolderLock&) = delete;

private:
    int fd_;
};

bool exists_at(int folder, const std::string& name) {
    struct stat st {};
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Puts T in place of F; an existing F ends up under T's name.
Status swap_into_place(int kits, const std::string& temp, const std::string& final_name) {
    const bool replacing = exists_at(kits, final_name);
    const unsigned flags = replacing ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    if (::renameat2(kits, temp.c_str(), kits, final_name.c_str(), flags) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return Error{system_error_text(errno)};
    // A file system without atomic exchange: move the old kit aside first, and back if the rename fails.
    if (!replacing) {
        if (::renameat(kits, temp.c_str(), kits, final_name.c_str()) == 0) return {};
        return Error{system_error_text(errno)};
    }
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

// Every sample name kit.json gives must stay inside the kit.
std::optional<std::string> unsafe_sample_name(const KitManifest& kit) {
    for (const PadDef& pad : kit.pads) {
        for (const LayerDef& layer : pad.layers) {
            for (const RrDef& rr : layer.rr) {
                for (const auto& [mic, file] : rr.files) {
                    if (!assets::safe_entry_path(file)) return file;
                }
            }
        }
    }
    return std::nullopt;
}

std::string root_prefix(const std::vector<assets::ZipEntry>& entries, bool& found) {
    found = true;
    for (const assets::ZipEntry& e : entries) {
        if (e.name == "kit.json") return {};
    }
    for (const assets::ZipEntry& e : entries) {
        if (e.name.ends_with("/kit.json") && std::count(e.name.begin(), e.name.end(), '/') == 1) {
            return e.name.substr(0, e.name.size() - 8);
        }
    }
    found = false;
    return {};
}

bool installed_by_name(std::string_view rel) {
    if (rel.starts_with("__MACOSX")) return false;
    const std::size_t slash = rel.rfind('/');
    const std::string_view own = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
    return !own.starts_with("._");
}

// Unpacks, checks and moves the kit into place under the kits folder's lock.
Result<fs::path> unpack_into_place(const fs::path& kits, const std::string& pack_id,
                                   const std::vector<assets::ZipEntry>& entries, const std::string& prefix) {
    std::error_code ec;
    fs::create_directories(kits, ec);
    if (ec) return Error{ec.message()};
    Descriptor kits_fd(::open(kits.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!kits_fd.valid()) return Error{system_error_text(errno)};
    const KitsFolderLock hold(kits_fd.get());

    const std::string temp_name = ".installing-" + pack_id;
    const fs::path temp = kits / temp_name;
    // Under the lock a leftover is never another install's live folder.
    fs::remove_all(temp, ec);
    if (::mkdirat(kits_fd.get(), temp_name.c_str(), 0755) != 0) return Error{system_error_text(errno)};
    // Whether the install fails or has replaced an old kit, what is left under
    // the temporary name goes.
    struct RemoveWhenDone {
        fs::path folder;
        ~RemoveWhenDone() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } cleanup{temp};
    Descriptor temp_fd = open_folder_at(kits_fd.get(), temp_name.c_str());
    if (!temp_fd.valid()) return Error{system_error_text(errno)};

    for (const assets::ZipEntry& entry : entries) {
        if (!entry.name.starts_with(prefix)) continue;
        const std::string_view rel = std::string_view(entry.name).substr(prefix.size());
        if (!installed_by_name(rel)) continue;
        const auto relative = assets::safe_entry_path(rel);
        if (!relative) return Error{"unsafe path in pack: " + entry.name};
        Result<Descriptor> parent = enter_parents(temp_fd.get(), *relative);
        if (!parent.ok()) return Error{parent.error()};
        const Status written = write_regular_file_at(parent.value().get(), relative->filename().string(), entry.data);
        if (!written.ok()) return Error{"cannot write " + (temp / *relative).string() + ": " + written.error()};
    }

    Result<KitManifest> kit = read_kit_manifest(temp);
    if (!kit.ok()) return Error{kit.error()};
    if (const auto unsafe = unsafe_sample_name(kit.value())) return Error{"unsafe path in pack: " + *unsafe};

    const Status moved = swap_into_place(kits_fd.get(), temp_name, pack_id);
    if (!moved.ok()) return Error{"cannot move the kit into place: " + moved.error()};
    return kits / pack_id;
}

void run_install(const fs::path& kits, const std::string& url, const std::string& requested) {
    pthread_setname_np(pthread_self(), kInstallThreadName);
    Result<fs::path> result = Error{"the pack installer stopped"};
    try {
        result = install_pack(kits, url, requested);
    } catch (const std::exception& e) {
        result = Error{std::string("the pack installer stopped: ") + e.what()};
    }
    update_status(requested, [&](PackStatus& s) {
        if (result.ok()) {
            s.state = "done";
            s.folder = result.value();
            s.error.reset();
        } else {
            s.state = "failed";
            s.error = result.error();
        }
    });
    if (!result.ok()) return;
    const fs::path& folder = result.value();
    std::string name = folder.has_filename() ? json::lossy_utf8(folder.filename().string()) : requested;
    notify_kit_installed(name);
    if (name != requested) notify_kit_installed(requested);
}

Result<fs::path> install_found_pack(const fs::path& kits, const std::string& url, const std::string& requested,
                                    const PackInfo& pack, const HttpLimits& http_limits) {
    const std::string& id = pack.id;
    update_status(id, [&](PackStatus& s) {
        s = PackStatus{};
        s.id = id;
        s.title = pack.name;
        s.total = pack.bytes;
    });
    HttpLimits limits = http_limits;
    if (pack.bytes != 0) limits.max_body_bytes = std::min(limits.max_body_bytes, pack.bytes);
    BodyOverrun overrun;
    const DownloadProgress progress = [&](std::uint64_t received, std::uint64_t total) {
        record_pack_progress(id, requested, received, total);
    };
    Result<std::vector<std::uint8_t>> download = http_get_bytes(url + id + ".zip", progress, limits, &overrun);
    if (!download.ok()) {
        if (overrun.happened && pack.bytes != 0) {
            return Error{"download size " + std::to_string(overrun.received) + " does not match the index (" +
                         std::to_string(pack.bytes) + ")"};
        }
        return Error{download.error()};
    }
    std::vector<std::uint8_t> data = std::move(download.value());
    update_status(id, [](PackStatus& s) { s.state = "verifying"; });
    if (pack.bytes != 0 && pack.bytes != data.size()) {
        return Error{"download size " + std::to_string(data.size()) + " does not match the index (" +
                     std::to_string(pack.bytes) + ")"};
    }
    if (!pack.sha256.empty()) {
        const std::string digest = sha256_of(data);
        std::string_view published = pack.sha256;
        published = theory::trim_space(published);
        if (digest.empty() || !equal_ascii_nocase(digest, published)) {
            return Error{"checksum mismatch: the download is damaged or not the published pack (got " + digest + ")"};
        }
    }
    update_status(id, [](PackStatus& s) { s.state = "unpacking"; });
    Result<std::vector<assets::ZipEntry>> entries = assets::read_zip_directory(data);
    if (!entries.ok()) return Error{entries.error()};
    std::vector<std::uint8_t>().swap(data);
    bool has_kit = false;
    const std::string prefix = root_prefix(entries.value(), has_kit);
    if (!has_kit) return Error{"the pack has no kit.json"};
    return unpack_into_place(kits, id, entries.value(), prefix);
}

}  // namespace

void set_pack_install_test_hooks(PackInstallTestHooks hooks) {
    HookState& h = hook_state();
    std::lock_guard hold(h.lock);
    h.hooks = std::move(hooks);
}

std::optional<PackStatus> pack_install_status(const std::string& id) {
    StatusTable& t = status_table();
    std::lock_guard hold(t.lock);
    const auto it = t.entries.find(id);
    if (it == t.entries.end()) return std::nullopt;
    return it->second;
}

void ensure_kit_installed(std::string_view kit_id) {
    const fs::path kits = kits_dir();
    const std::string url = packs_url();
    const std::string id(kit_id);
    if (find_kit(kits, id)) return;
    {
        Requests& r = requests();
        std::lock_guard hold(r.lock);
        if (!r.seen.emplace(kits.string(), url, id).second) return;
    }
    start_pack_install(kits, url, id);
}

void start_pack_install(const fs::path& kits, const std::string& url, const std::string& id) {
    update_status(id, [](PackStatus& s) {
        s.state = "downloading";
        s.error.reset();
        s.received = 0;
        s.not_in_index = false;
    });
    try {
        if (current_hooks().refuse_install_thread)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        std::thread(run_install, kits, url, id).detach();
    } catch (const std::system_error& e) {
        update_status(id, [&](PackStatus& s) {
            s.state = "failed";
            s.error = std::string("could not start the pack installer: ") + e.what();
        });
    }
}

Result<fs::path> install_pack(const fs::path& kits, const std::string& url, const std::string& requested) {
    const HttpLimits http_limits = current_hooks().http;
    Result<std::vector<PackInfo>> list = load_pack_index(kits, url, false, http_limits);
    const auto has_id = [&](const std::vector<PackInfo>& packs) {
        for (const PackInfo& p : packs) {
            if (p.id == requested) return true;
        }
        return false;
    };
    if (!has_id(list.value())) {
        list = load_pack_index(kits, url, true, http_limits);
        if (!list.ok()) return Error{list.error()};
    }
    const PackInfo* pack = nullptr;
    for (const PackInfo& p : list.value()) {
        if (p.id == requested || equal_ascii_nocase(p.name, requested)) {
            pack = &p;
            break;
        }
    }
    if (pack == nullptr) {
        update_status(requested, [](PackStatus& s) { s.not_in_index = true; });
        std::string ids;
        for (const PackInfo& p : list.value()) ids += (ids.empty() ? "" : ", ") + p.id;
        return Error{"no pack '" + requested + "' in the index. Packs: " + ids};
    }
    update_status(requested, [&](PackStatus& s) {
        s.title = pack->name;
        s.total = pack->bytes;
        s.not_in_index = false;
    });
    const auto plain = assets::safe_entry_path(pack->id);
    if (!plain || std::distance(plain->begin(), plain->end()) != 1 || plain->string() != pack->id) {
        return Error{"pack id '" + pack->id + "' is not a folder name"};
    }
    const std::shared_ptr<std::mutex> one_at_a_time = pack_lock(pack->id);
    std::lock_guard hold(*one_at_a_time);
    Result<fs::path> result = install_found_pack(kits, url, requested, *pack, http_limits);
    if (pack->id != requested) {
        update_status(pack->id, [&](PackStatus& s) {
            if (result.ok()) {
                s.state = "done";
                s.folder = result.value();
            } else {
                s.state = "failed";
                s.error = result.error();
            }
        });
    }
    return result;
}

void record_pack_progress(std::string_view pack_id, std::string_view requested, std::uint64_t received,
                          std::uint64_t total) {
    for (const std::string_view id : {pack_id, requested}) {
        update_status(std::string(id), [&](PackStatus& s) {
            s.received = received;
            if (total != 0) s.total = total;
        });
        if (pack_id == requested) break;
    }
}

void notify_kit_installed(const std::string& folder_name) {
    generation.fetch_add(1, std::memory_order_acq_rel);
    Listeners& l = listeners();
    std::vector<InstallListener> taken;
    {
        std::lock_guard hold(l.lock);
        taken.swap(l.list);
    }
    std::vector<InstallListener> kept;
    for (InstallListener& listener : taken) {
        if (listener(folder_name)) kept.push_back(std::move(listener));
    }
    std::lock_guard hold(l.lock);
    l.list.insert(l.list.end(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
}

void add_install_listener(InstallListener listener) {
    Listeners& l = listeners();
    std::lock_guard hold(l.lock);
    l.list.push_back(std::move(listener));
}

std::uint64_t library_generation() { return generation.load(std::memory_order_acquire); }

std::string pack_title(std::string_view id) {
    std::string title;
    bool piece_starts = true;
    for (std::size_t i = 0; i < id.size();) {
        if (id[i] == '-' || id[i] == '_') {
            piece_starts = true;
            ++i;
            continue;
        }
        if (!piece_starts) {
            title += id[i++];
            continue;
        }
        if (!title.empty()) title += ' ';
        const std::size_t first = std::max<std::size_t>(1, json::utf8_length(id, i));
        title += theory::upper_case(id.substr(i, first));
        i += first;
        piece_starts = false;
    }
    return title;
}

}  // namespace korvane::rollick
