/*
 * Installs sample-kit packs from a pack server into the kits folder, each request on its own
 * detached thread, and keeps a status per id that others can poll. ensure_kit_installed checks the
 * id, returns early when the kit is present or the request is already known, and otherwise
 * start_install launches run_install, then install_and_report, then install_pack. install_pack
 * resolves the id or name against the index and serialises installs per pack id.
 * install_found_pack downloads the archive, checks its size and digest and finds kit.json, and
 * unpack_into_place then writes a temporary folder under the kits folder's hold and swaps it into
 * place. The status table, request table, listeners, hooks and per-id locks are heap objects that
 * are never destroyed, each with its own mutex. Each success bumps the library generation and
 * calls the listeners.
 */
#include "engine/dsp/rollick/pack_install.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/assets/load_failure.h"
#include "engine/assets/paths.h"
#include "engine/assets/zip_reader.h"
#include "engine/dsp/rollick/install_files.h"
#include "engine/dsp/rollick/kit_manifest.h"
#include "engine/dsp/rollick/kits_folder.h"
#include "engine/dsp/rollick/pack_catalogue.h"
#include "engine/dsp/rollick/sha256.h"
#include "engine/dsp/rollick/text_case.h"
#include "engine/json/utf8.h"
#include "engine/platform/files.h"
#include "engine/platform/thread_name.h"
#include "engine/theory/text_trim.h"
#include "engine/theory/unicode_text.h"

namespace korvane::rollick {
namespace fs = std::filesystem;
namespace {

constexpr const char* kInstallThreadName = "rollick-pack-install";

// Shared with detached install threads, so none of these is ever destroyed.
struct StatusTable {
    // Each entry carries an insertion stamp taken from the table's counter, which only grows;
    // oldest() uses it to choose what to evict.
    struct Entry {
        PackStatus status;
        std::uint64_t added = 0;
    };
    std::mutex lock;
    std::map<std::string, Entry> entries;
    std::uint64_t added = 0;
};
StatusTable& status_table() {
    static StatusTable* table = new StatusTable;
    return *table;
}

// The kits folder, packs URL and id of each remembered request.
using RequestKey = std::tuple<std::string, std::string, std::string>;
struct Requests {
    struct Entry {
        // Set true when the request is remembered and false at finish_request; a finished entry
        // still blocks a repeat of its key until it is evicted.
        bool running = true;
        std::uint64_t added = 0;
    };
    std::mutex lock;
    std::map<RequestKey, Entry> seen;
    std::uint64_t added = 0;
    // Counts only threads that were actually constructed, and is reported by pack_request_counts.
    std::uint64_t installs_started = 0;
};
Requests& requests() {
    static Requests* r = new Requests;
    return *r;
}

// The entry added first among those `may_go` allows, or the end.
template <class Map, class MayGo>
typename Map::iterator oldest(Map& map, MayGo may_go) {
    // A linear scan for the smallest stamp among the allowed entries. For example, with stamps 3
    // (running), 5 (done) and 7 (done) and may_go as "not running", it returns 5.
    auto found = map.end();
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (may_go(it->second) && (found == map.end() || it->second.added < found->second.added)) found = it;
    }
    return found;
}

enum class Asked { start, already, too_many };

// A request seen before is not started again while it is remembered, nor is
// one for an id whose install runs (under another folder or URL); the
// oldest finished request makes room.
Asked remember_request(const RequestKey& key) {
    Requests& r = requests();
    std::lock_guard hold(r.lock);
    // An exact key seen before, running or finished, is not restarted, so a failed install is not
    // retried while it is remembered.
    if (r.seen.contains(key)) return Asked::already;
    // The third key element is the id.
    for (const auto& [other, entry] : r.seen) {
        if (entry.running && std::get<2>(other) == std::get<2>(key)) return Asked::already;
    }
    // When the table is full, the oldest finished request is evicted; if every request is running,
    // the new one is refused.
    if (r.seen.size() >= kMaxPackRequests) {
        const auto done = oldest(r.seen, [](const Requests::Entry& e) { return !e.running; });
        if (done == r.seen.end()) return Asked::too_many;
        r.seen.erase(done);
    }
    r.seen.emplace(key, Requests::Entry{true, ++r.added});
    return Asked::start;
}

void finish_request(const RequestKey& key) {
    Requests& r = requests();
    std::lock_guard hold(r.lock);
    // The entry may already be gone, because forget_request erased it.
    if (const auto it = r.seen.find(key); it != r.seen.end()) it->second.running = false;
}

std::atomic<std::uint64_t> requests_let_go{0};

// What memory or a thread stopped is not remembered: the next request starts again.
void forget_request(const RequestKey& key) noexcept {
    Requests& r = requests();
    {
        std::lock_guard hold(r.lock);
        if (const auto it = r.seen.find(key); it != r.seen.end()) r.seen.erase(it);
    }
    // Counts each let-go, even when the key was already absent.
    requests_let_go.fetch_add(1, std::memory_order_acq_rel);
}

RequestKey request_key(const fs::path& kits, const std::string& url, const std::string& id) {
    // The folder is stored as UTF-8 text so that keys compare as strings.
    return {platform::path_utf8(kits), url, id};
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
// Copies the hooks under the lock, so each caller works with one consistent set even while
// set_pack_install_test_hooks runs.
PackInstallTestHooks current_hooks() {
    HookState& h = hook_state();
    std::lock_guard hold(h.lock);
    return h.hooks;
}

// One install of a pack id at a time within the process; the kits folder's
// flock keeps processes apart. A lock no install holds any more goes.
std::shared_ptr<std::mutex> pack_lock(const std::string& id) {
    static auto* locks = new std::pair<std::mutex, std::map<std::string, std::shared_ptr<std::mutex>>>;
    std::lock_guard hold(locks->first);
    // A use count of 1 means only the map holds the mutex, so no install holds it or waits for it.
    // Such entries are pruned on each call, except the requested id's entry, which is about to be
    // handed out.
    std::erase_if(locks->second, [&](const auto& held) { return held.second.use_count() == 1 && held.first != id; });
    auto& slot = locks->second[id];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
}

bool finished(const PackStatus& s) { return s.state == "done" || s.state == "failed"; }

// A full table gives up its oldest finished entry, or else its oldest: an
// install whose entry went writes it anew.
template <class Change>
void update_status(const std::string& id, Change change) {
    StatusTable& t = status_table();
    std::lock_guard hold(t.lock);
    auto it = t.entries.find(id);
    if (it == t.entries.end()) {
        // Evicts the oldest finished entry first and otherwise the oldest running one; that
        // install's next update recreates its entry with a fresh stamp, a title built from the id
        // and default fields.
        if (t.entries.size() >= kMaxPackStatuses) {
            auto gone = oldest(t.entries, [](const StatusTable::Entry& e) { return finished(e.status); });
            if (gone == t.entries.end()) gone = oldest(t.entries, [](const StatusTable::Entry&) { return true; });
            t.entries.erase(gone);
        }
        it = t.entries.emplace(id, StatusTable::Entry{{}, ++t.added}).first;
        it->second.status.id = id;
        it->second.status.title = pack_title(id);
    }
    // The change runs under the table's lock, so it must not call update_status, because
    // std::mutex is not recursive.
    change(it->second.status);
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
        // The single-slash check skips a path such as "a/b/kit.json".
        if (e.name.ends_with("/kit.json") && std::count(e.name.begin(), e.name.end(), '/') == 1) {
            return e.name.substr(0, e.name.size() - 8);
        }
    }
    found = false;
    return {};
}

// Drops macOS metadata: anything whose relative path starts with "__MACOSX", and any entry whose
// last path component starts with "._".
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
    // The kits folder may not exist yet.
    fs::create_directories(kits, ec);
    if (ec) return Error{ec.message()};
    Result<InstallFolder> held = InstallFolder::hold(kits);
    if (!held.ok()) return Error{held.error()};
    InstallFolder& folder = held.value();

    // For id "808" the temporary folder is ".installing-808"; make_fresh leaves an empty folder
    // under that name.
    const std::string temp_name = ".installing-" + pack_id;
    const fs::path temp = kits / platform::utf8_path(temp_name);
    if (const Status made = folder.make_fresh(temp_name); !made.ok()) return Error{made.error()};
    // Whether the install fails or has replaced an old kit, what is left under
    // the temporary name goes, while the kits folder is still held.
    struct RemoveWhenDone {
        fs::path folder;
        ~RemoveWhenDone() { remove_tree(folder); }
    } cleanup{temp};

    for (const assets::ZipEntry& entry : entries) {
        // Entries outside the kit's folder are ignored; with an empty prefix every entry passes
        // this test.
        if (!entry.name.starts_with(prefix)) continue;
        const std::string_view rel = std::string_view(entry.name).substr(prefix.size());
        if (!installed_by_name(rel)) continue;
        const auto relative = assets::safe_entry_path(rel);
        // One unsafe name fails the whole install; the entry is not merely skipped.
        if (!relative) return Error{"unsafe path in pack: " + entry.name};
        if (const auto failed = folder.write_file(*relative, entry.data)) {
            // A failure while making folders carries its own message; any other failure names the
            // target path.
            if (failed->making_folders) return Error{failed->why};
            return Error{"cannot write " + platform::path_utf8(temp / *relative) + ": " + failed->why};
        }
    }

    // The manifest is read from the unpacked copy, so the checks apply to what will be moved into
    // place.
    Result<KitManifest> kit = read_kit_manifest(temp);
    if (!kit.ok()) return Error{kit.error()};
    // This checks only the names the manifest gives, not whether those files exist.
    if (const auto unsafe = unsafe_sample_name(kit.value())) return Error{"unsafe path in pack: " + *unsafe};

    const Status moved = folder.swap_into_place(temp_name, pack_id);
    if (!moved.ok()) return Error{"cannot move the kit into place: " + moved.error()};
    // This is the kit's final folder under the pack's id, not the folder name requested.
    return kits / platform::utf8_path(pack_id);
}

// The install and its outcome. What throws (memory, a thread) is an outcome for now: the request
// is let go, so that the same one asked again installs.
void install_and_report(const fs::path& kits, const std::string& url, const std::string& requested,
                        const std::function<void(const std::string&)>& begins, const RequestKey& key) {
    // Starts as an error, so a throw from install_pack leaves a failed outcome.
    Result<fs::path> result = Error{"the pack installer stopped"};
    bool stopped = false;
    try {
        if (begins) begins(requested);
        result = install_pack(kits, url, requested);
    } catch (const std::exception& e) {
        stopped = true;
        result = Error{assets::failure_text("the pack installer stopped", &e)};
    }
    // Before the outcome is written, so that whoever sees it may ask again elsewhere.
    if (stopped) {
        forget_request(key);
    } else {
        finish_request(key);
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
    // The folder name goes to the listeners, made lossy when it is not UTF-8. A pack found by its
    // name is announced under both names: requesting "acoustic live" for the pack named "Acoustic
    // Live" with id "acoustic" notifies "acoustic" and then "acoustic live".
    std::string name = folder.has_filename() ? json::lossy_utf8(platform::path_utf8(folder.filename())) : requested;
    notify_kit_installed(name);
    if (name != requested) notify_kit_installed(requested);
}

// The key was made by the thread that started this one: letting it go needs no memory.
void run_install(const fs::path& kits, const std::string& url, const std::string& requested,
                 const std::function<void(const std::string&)>& begins, const RequestKey& key) noexcept {
    platform::name_this_thread(kInstallThreadName);
    try {
        install_and_report(kits, url, requested, begins, key);
    } catch (...) {
        // Memory ran out for the outcome itself: at least the request let go, so that it may
        // be asked for again, and as much of the outcome as memory allows.
        forget_request(key);
        // update_status can itself throw, and nothing may leave this noexcept function, or
        // std::terminate would run.
        try {
            update_status(requested, [](PackStatus& s) {
                s.state = "failed";
                s.error = "the pack installer stopped: not enough memory";
            });
        } catch (...) {
        }
    }
}

// Marks the id downloading and starts its install thread. What fails here (memory, a thread)
// lets the request go, without memory, and reports it as memory allows.
void start_install(const fs::path& kits, const std::string& url, const std::string& id, const RequestKey& key) {
    try {
        // Clears what an earlier attempt for this id left behind, but keeps its total.
        update_status(id, [](PackStatus& s) {
            s.state = "downloading";
            s.error.reset();
            s.received = 0;
            s.not_in_index = false;
        });
        PackInstallTestHooks hooks = current_hooks();
        // The test hook sends a thread failure down the same catch path as a real one.
        if (hooks.refuse_install_thread)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        http_client_init();
        // The thread gets its own copies of the arguments and nothing joins it; it uses only the
        // never-destroyed tables. installs_started grows only once construction has succeeded.
        std::thread(run_install, kits, url, id, std::move(hooks.install_begins), key).detach();
        Requests& r = requests();
        std::lock_guard hold(r.lock);
        ++r.installs_started;
    } catch (const std::exception& e) {
        forget_request(key);
        try {
            update_status(id, [&](PackStatus& s) {
                s.state = "failed";
                s.error = assets::failure_text("could not start the pack installer", &e);
            });
        } catch (...) {
        }
    }
}

Result<fs::path> install_found_pack(const fs::path& kits, const std::string& url, const std::string& requested,
                                    const PackInfo& pack, const HttpLimits& http_limits) {
    const std::string& id = pack.id;
    // Replaces whatever the pack id's entry held with a fresh status carrying the pack's title and
    // expected size.
    update_status(id, [&](PackStatus& s) {
        s = PackStatus{};
        s.id = id;
        s.title = pack.name;
        s.total = pack.bytes;
    });
    HttpLimits limits = http_limits;
    // A size from the index caps the download: for bytes = 1000 under a limit of one megabyte, the
    // cap is 1000.
    if (pack.bytes != 0) limits.max_body_bytes = std::min(limits.max_body_bytes, pack.bytes);
    BodyOverrun overrun;
    const DownloadProgress progress = [&](std::uint64_t received, std::uint64_t total) {
        // Progress is recorded for both the pack id and the requested name.
        record_pack_progress(id, requested, received, total);
    };
    Result<std::vector<std::uint8_t>> download = http_get_bytes(url + id + ".zip", progress, limits, &overrun);
    if (!download.ok()) {
        // An overrun with an index size means the server sent more than the index states, so it is
        // reported as a size mismatch with the count received.
        if (overrun.happened && pack.bytes != 0) {
            return Error{"download size " + std::to_string(overrun.received) + " does not match the index (" +
                         std::to_string(pack.bytes) + ")"};
        }
        return Error{download.error()};
    }
    std::vector<std::uint8_t> data = std::move(download.value());
    update_status(id, [](PackStatus& s) { s.state = "verifying"; });
    // A body shorter than the index size is caught here; a size of 0 skips the check.
    if (pack.bytes != 0 && pack.bytes != data.size()) {
        return Error{"download size " + std::to_string(data.size()) + " does not match the index (" +
                     std::to_string(pack.bytes) + ")"};
    }
    if (!pack.sha256.empty()) {
        const std::string digest = sha256_of(data);
        std::string_view published = pack.sha256;
        // The published digest is trimmed and compared without ASCII case: " ABCDEF01 " matches
        // "abcdef01". A digest that comes back empty always fails.
        published = theory::trim_space(published);
        if (digest.empty() || !equal_ascii_nocase(digest, published)) {
            return Error{"checksum mismatch: the download is damaged or not the published pack (got " + digest + ")"};
        }
    }
    update_status(id, [](PackStatus& s) { s.state = "unpacking"; });
    Result<std::vector<assets::ZipEntry>> entries = assets::read_zip_directory(data);
    if (!entries.ok()) return Error{entries.error()};
    // Releases the downloaded archive's memory before the files are written.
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
    return it->second.status;
}

PackRequestCounts pack_request_counts() {
    PackRequestCounts counts;
    {
        Requests& r = requests();
        std::lock_guard hold(r.lock);
        counts.requests = r.seen.size();
        counts.installs_started = r.installs_started;
    }
    StatusTable& t = status_table();
    std::lock_guard hold(t.lock);
    counts.statuses = t.entries.size();
    return counts;
}

// Refuses an empty id, one longer than kMaxPackIdBytes bytes, invalid UTF-8, a C0 control byte or
// DEL. Bytes from 0x80 up pass when the text is valid UTF-8, and "808\t" is refused for its tab.
std::optional<std::string> pack_id_refusal(std::string_view id) {
    const auto why = [](std::string_view what) { return std::string("the kit id names no pack: ").append(what); };
    if (id.empty()) return why("it is empty");
    if (id.size() > kMaxPackIdBytes) {
        return why("it is ")
            .append(std::to_string(id.size()))
            .append(" bytes long, and a pack id or name at most ")
            .append(std::to_string(kMaxPackIdBytes));
    }
    if (!json::is_utf8(id)) return why("it is not valid text");
    for (const char c : id) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return why("it holds a control character");
    }
    return std::nullopt;
}

Status ensure_kit_installed(std::string_view kit_id) {
    if (auto refused = pack_id_refusal(kit_id)) return Error{std::move(*refused)};
    const fs::path kits = kits_dir();
    const std::string url = packs_url();
    const std::string id(kit_id);
    // An installed kit succeeds at once, without asking the server.
    if (find_kit(kits, id)) return {};
    if (!packs_url_is_set(url)) return Error{std::string(kPacksUrlNotSet)};
    const RequestKey key = request_key(kits, url, id);
    // A known request counts as success, since an install is either running or remembered; only a
    // full table of running requests is an error.
    switch (remember_request(key)) {
        case Asked::already:
            return {};
        case Asked::too_many:
            return Error{"too many pack installs are running (" + std::to_string(kMaxPackRequests) + ")"};
        case Asked::start:
            break;
    }
    start_install(kits, url, id, key);
    return {};
}

Result<fs::path> install_pack(const fs::path& kits, const std::string& url, const std::string& requested) {
    if (!packs_url_is_set(url)) return Error{std::string(kPacksUrlNotSet)};
    // The HTTP limits come from the test hooks.
    const HttpLimits http_limits = current_hooks().http;
    Result<std::vector<PackInfo>> list = load_pack_index(kits, url, false, http_limits);
    const auto has_id = [&](const std::vector<PackInfo>& packs) {
        for (const PackInfo& p : packs) {
            if (p.id == requested) return true;
        }
        return false;
    };
    // When the first index load lacks the id, the index is loaded again with the flag set, and
    // only that second load's error is reported.
    if (!has_id(list.value())) {
        list = load_pack_index(kits, url, true, http_limits);
        if (!list.ok()) return Error{list.error()};
    }
    const PackInfo* pack = nullptr;
    for (const PackInfo& p : list.value()) {
        // Matches the exact id or the name without ASCII case; the first match in index order
        // wins.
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
    // The id must be one path component that safe_entry_path leaves unchanged, so "a/b" is
    // refused.
    if (!plain || std::distance(plain->begin(), plain->end()) != 1 || platform::path_utf8(*plain) != pack->id) {
        return Error{"pack id '" + pack->id + "' is not a folder name"};
    }
    // Held for the whole install, so a second install of the same id waits here.
    const std::shared_ptr<std::mutex> one_at_a_time = pack_lock(pack->id);
    std::lock_guard hold(*one_at_a_time);
    Result<fs::path> result = install_found_pack(kits, url, requested, *pack, http_limits);
    // When the pack was found by its name, its id's entry gets the outcome here;
    // install_and_report writes the requested name's entry.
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
        // When the two names are equal, one update is enough.
        if (pack_id == requested) break;
    }
}

void notify_kit_installed(const std::string& folder_name) {
    // Bumped before the listeners run, so a listener calling library_generation sees the new
    // value.
    generation.fetch_add(1, std::memory_order_acq_rel);
    Listeners& l = listeners();
    std::vector<InstallListener> taken;
    {
        std::lock_guard hold(l.lock);
        // The listeners run without the lock, so one may call add_install_listener. Listeners
        // added meanwhile stay in the list, those kept are appended after them, and any that
        // returns false is dropped.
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

std::uint64_t pack_requests_let_go() { return requests_let_go.load(std::memory_order_acquire); }

// Splits the id on '-' and '_', joins the pieces with single spaces and upper-cases the first
// UTF-8 character of each piece: "acoustic-live" becomes "Acoustic Live", and "a--b" becomes "A
// B".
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
        // Taking at least one byte ensures progress on bytes that are not valid UTF-8.
        const std::size_t first = std::max<std::size_t>(1, json::utf8_length(id, i));
        title += theory::upper_case(id.substr(i, first));
        i += first;
        piece_starts = false;
    }
    return title;
}

}  // namespace korvane::rollick
