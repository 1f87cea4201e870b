/*
 * Implements the clap_host record a plug-in calls into: it answers extension queries with the
 * host's own function tables and records each call. Every callback recovers the Host from
 * host_data and bumps a per-callback atomic counter. It then either sets an atomic request flag,
 * or, for calls bound to the main thread, checks the thread and appends to mutex-guarded vectors.
 * The main and audio threads are told apart by the creating thread's id and a thread-local pointer
 * that AudioScope sets for its lifetime. Accessors return copies of the vectors under the same
 * mutex, so they can be read while the plug-in runs.
 */
#include "host/clap_host/host_record.h"

#include <algorithm>
#include <cstring>

namespace korvane::host {

namespace {

// Pointer to the host whose AudioScope is open on this thread, or null. Comparing it against a
// specific Host means a scope opened for another Host does not make this thread an audio thread
// for this one.
thread_local const Host* t_audio_host = nullptr;

}  // namespace

// host_data is this and the name pointer comes from name_, so the Host must stay at one address:
// copying is deleted and no move is declared. name_ is declared before host_, so it is built
// first. The extension tables list the static callbacks in their struct field order.
Host::Host(std::string name)
    : name_(std::move(name)),
      main_thread_(std::this_thread::get_id()),
      host_{CLAP_VERSION_INIT,
            this,
            name_.c_str(),
            "Korvane",
            "",
            "0.9.2",
            get_extension_cb,
            request_restart_cb,
            request_process_cb,
            request_callback_cb},
      latency_ext_{latency_changed_cb},
      params_ext_{params_rescan_cb, params_clear_cb, params_request_flush_cb},
      state_ext_{state_mark_dirty_cb},
      thread_check_ext_{is_main_thread_cb, is_audio_thread_cb},
      log_ext_{log_cb},
      timer_ext_{register_timer_cb, unregister_timer_cb},
      fd_ext_{register_fd_cb, modify_fd_cb, unregister_fd_cb} {}

bool Host::is_main_thread() const {
    // The creating thread counts as main only while no AudioScope of this host is open on it.
    return std::this_thread::get_id() == main_thread_ && t_audio_host != this;
}

bool Host::is_audio_thread() const { return t_audio_host == this; }

// The previous pointer is saved so that nested scopes restore the outer one on exit.
Host::AudioScope::AudioScope(const Host& host) : previous_(t_audio_host) { t_audio_host = &host; }

Host::AudioScope::~AudioScope() { t_audio_host = previous_; }

uint32_t Host::count(Callback callback) const { return counts_[static_cast<std::size_t>(callback)].load(); }

uint32_t Host::total_calls() const {
    uint32_t total = 0;
    // Each counter is loaded separately, so calls arriving meanwhile may be partly included.
    for (const auto& c : counts_) total += c.load();
    return total;
}

void Host::note(Callback callback) { counts_[static_cast<std::size_t>(callback)].fetch_add(1); }

bool Host::note_main(Callback callback) {
    note(callback);
    if (is_main_thread()) return true;
    // The call stays counted in counts_, but callers then skip recording its arguments.
    wrong_thread_.fetch_add(1);
    return false;
}

std::vector<uint32_t> Host::rescans() const {
    std::lock_guard lock(mutex_);
    return rescans_;
}

std::vector<ParamClear> Host::clears() const {
    std::lock_guard lock(mutex_);
    return clears_;
}

std::vector<LogLine> Host::log_lines() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::vector<std::string> Host::extension_queries() const {
    std::lock_guard lock(mutex_);
    return extension_queries_;
}

std::vector<TimerRegistration> Host::timers() const {
    std::lock_guard lock(mutex_);
    return timers_;
}

std::vector<FdRegistration> Host::fds() const {
    std::lock_guard lock(mutex_);
    return fds_;
}

void Host::clear_record() {
    // timers_, fds_ and next_timer_id_ are left as they are, so registrations survive and new
    // timer ids keep increasing.
    for (auto& c : counts_) c.store(0);
    wrong_thread_.store(0);
    callback_requested_.store(false);
    restart_requested_.store(false);
    process_requested_.store(false);
    flush_requested_.store(false);
    std::lock_guard lock(mutex_);
    rescans_.clear();
    clears_.clear();
    log_.clear();
    extension_queries_.clear();
}

const void* CLAP_ABI Host::get_extension_cb(const clap_host* host, const char* id) {
    Host& h = self(host);
    h.note(Callback::get_extension);
    // A null id is counted but neither recorded nor compared.
    if (id == nullptr) return nullptr;
    // Recording only on the main thread keeps the mutex and the string allocation off other
    // threads; the lookup below still answers on every thread.
    if (h.is_main_thread()) {
        std::lock_guard lock(h.mutex_);
        h.extension_queries_.emplace_back(id);
    }
    if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &h.latency_ext_;
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &h.params_ext_;
    if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &h.state_ext_;
    if (std::strcmp(id, CLAP_EXT_THREAD_CHECK) == 0) return &h.thread_check_ext_;
    if (std::strcmp(id, CLAP_EXT_LOG) == 0) return &h.log_ext_;
    if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &h.timer_ext_;
    if (std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return &h.fd_ext_;
    return nullptr;
}

void CLAP_ABI Host::request_restart_cb(const clap_host* host) {
    Host& h = self(host);
    h.note(Callback::request_restart);
    // Only an atomic store, so this takes no lock on the audio thread; take_restart_request reads
    // and clears it.
    h.restart_requested_.store(true);
}

void CLAP_ABI Host::request_process_cb(const clap_host* host) {
    Host& h = self(host);
    h.note(Callback::request_process);
    h.process_requested_.store(true);
}

void CLAP_ABI Host::request_callback_cb(const clap_host* host) {
    Host& h = self(host);
    h.note(Callback::request_callback);
    h.callback_requested_.store(true);
}

void CLAP_ABI Host::latency_changed_cb(const clap_host* host) { self(host).note_main(Callback::latency_changed); }

void CLAP_ABI Host::params_rescan_cb(const clap_host* host, clap_param_rescan_flags flags) {
    Host& h = self(host);
    // Off the main thread the rescan counts as a wrong-thread call and its flags are dropped.
    if (!h.note_main(Callback::params_rescan)) return;
    std::lock_guard lock(h.mutex_);
    h.rescans_.push_back(flags);
}

void CLAP_ABI Host::params_clear_cb(const clap_host* host, clap_id id, clap_param_clear_flags flags) {
    Host& h = self(host);
    if (!h.note_main(Callback::params_clear)) return;
    std::lock_guard lock(h.mutex_);
    h.clears_.push_back(ParamClear{id, flags});
}

void CLAP_ABI Host::params_request_flush_cb(const clap_host* host) {
    Host& h = self(host);
    h.note(Callback::params_request_flush);
    h.flush_requested_.store(true);
}

void CLAP_ABI Host::state_mark_dirty_cb(const clap_host* host) { self(host).note_main(Callback::state_mark_dirty); }

void CLAP_ABI Host::log_cb(const clap_host* host, clap_log_severity severity, const char* text) {
    Host& h = self(host);
    h.note(Callback::log);
    // Logging is accepted on any thread and records which kind it came from; unlike the request
    // callbacks, it copies the text and takes the mutex.
    LogLine line{severity, text != nullptr ? text : "", h.is_main_thread(), h.is_audio_thread()};
    std::lock_guard lock(h.mutex_);
    h.log_.push_back(std::move(line));
}

bool CLAP_ABI Host::register_timer_cb(const clap_host* host, uint32_t period_ms, clap_id* id) {
    Host& h = self(host);
    // A null id pointer is refused after counting and leaves no registration.
    if (!h.note_main(Callback::register_timer) || id == nullptr) return false;
    // Ids start at 1 and are never reused within one Host, even after unregistering or
    // clear_record.
    std::lock_guard lock(h.mutex_);
    *id = h.next_timer_id_++;
    h.timers_.push_back(TimerRegistration{*id, period_ms});
    return true;
}

bool CLAP_ABI Host::unregister_timer_cb(const clap_host* host, clap_id id) {
    Host& h = self(host);
    if (!h.note_main(Callback::unregister_timer)) return false;
    std::lock_guard lock(h.mutex_);
    // An unknown id, including one already unregistered, returns false.
    auto it = std::find_if(h.timers_.begin(), h.timers_.end(), [id](const TimerRegistration& t) { return t.id == id; });
    if (it == h.timers_.end()) return false;
    h.timers_.erase(it);
    return true;
}

bool CLAP_ABI Host::register_fd_cb(const clap_host* host, int fd, clap_posix_fd_flags flags) {
    Host& h = self(host);
    if (!h.note_main(Callback::register_fd)) return false;
    std::lock_guard lock(h.mutex_);
    auto it = std::find_if(h.fds_.begin(), h.fds_.end(), [fd](const FdRegistration& r) { return r.fd == fd; });
    // An already registered descriptor, or a negative one, is refused, and the existing entry
    // keeps its flags.
    if (it != h.fds_.end() || fd < 0) return false;
    h.fds_.push_back(FdRegistration{fd, flags});
    return true;
}

bool CLAP_ABI Host::modify_fd_cb(const clap_host* host, int fd, clap_posix_fd_flags flags) {
    Host& h = self(host);
    if (!h.note_main(Callback::modify_fd)) return false;
    std::lock_guard lock(h.mutex_);
    auto it = std::find_if(h.fds_.begin(), h.fds_.end(), [fd](const FdRegistration& r) { return r.fd == fd; });
    if (it == h.fds_.end()) return false;
    // Flags are replaced, not merged.
    it->flags = flags;
    return true;
}

bool CLAP_ABI Host::unregister_fd_cb(const clap_host* host, int fd) {
    Host& h = self(host);
    if (!h.note_main(Callback::unregister_fd)) return false;
    std::lock_guard lock(h.mutex_);
    auto it = std::find_if(h.fds_.begin(), h.fds_.end(), [fd](const FdRegistration& r) { return r.fd == fd; });
    if (it == h.fds_.end()) return false;
    h.fds_.erase(it);
    return true;
}

bool CLAP_ABI Host::is_main_thread_cb(const clap_host* host) {
    Host& h = self(host);
    // Both thread-check callbacks share one counter.
    h.note(Callback::thread_check);
    return h.is_main_thread();
}

bool CLAP_ABI Host::is_audio_thread_cb(const clap_host* host) {
    Host& h = self(host);
    h.note(Callback::thread_check);
    return h.is_audio_thread();
}

}  // namespace korvane::host
