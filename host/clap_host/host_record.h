#pragma once
// The host side of one plug-in instance: the clap_host record with the host
// extensions a test host offers, and a record of every call the plug-in
// makes into it. The thread-safe requests only touch atomics, so they add no
// lock or allocation to a plug-in's audio thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clap-plugins/abi/clap_abi.h"

namespace korvane::host {

enum class Callback : std::size_t {
    request_restart,
    request_process,
    request_callback,
    latency_changed,
    params_rescan,
    params_clear,
    params_request_flush,
    state_mark_dirty,
    log,
    register_timer,
    unregister_timer,
    register_fd,
    modify_fd,
    unregister_fd,
    thread_check,
    get_extension,
    count_
};

struct LogLine {
    clap_log_severity severity;
    std::string text;
    bool on_main_thread;
    bool on_audio_thread;
};

struct TimerRegistration {
    clap_id id;
    uint32_t period_ms;
};

struct FdRegistration {
    int fd;
    clap_posix_fd_flags flags;
};

struct ParamClear {
    clap_id id;
    clap_param_clear_flags flags;
};

class Host {
public:
    // The creating thread is the main thread.
    explicit Host(std::string name = "korvane test host");
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    const clap_host* clap() const { return &host_; }

    // Main thread: the creating thread, outside an audio scope. Audio thread:
    // a thread inside an AudioScope of this host (process, reset, active flush).
    bool is_main_thread() const;
    bool is_audio_thread() const;

    class AudioScope {
    public:
        explicit AudioScope(const Host& host);
        ~AudioScope();
        AudioScope(const AudioScope&) = delete;
        AudioScope& operator=(const AudioScope&) = delete;

    private:
        const Host* previous_;
    };

    uint32_t count(Callback callback) const;
    uint32_t total_calls() const;
    // Calls that must come from the main thread and came from elsewhere.
    uint32_t wrong_thread_calls() const { return wrong_thread_.load(); }

    // Each returns whether the plug-in asked since the last take.
    bool take_callback_request() { return callback_requested_.exchange(false); }
    bool take_restart_request() { return restart_requested_.exchange(false); }
    bool take_process_request() { return process_requested_.exchange(false); }
    bool take_flush_request() { return flush_requested_.exchange(false); }

    std::vector<uint32_t> rescans() const;
    std::vector<ParamClear> clears() const;
    std::vector<LogLine> log_lines() const;
    std::vector<std::string> extension_queries() const;  // asked on the main thread
    std::vector<TimerRegistration> timers() const;
    std::vector<FdRegistration> fds() const;

    // Forgets recorded calls and registrations' history, not the registrations.
    void clear_record();

private:
    static Host& self(const clap_host* host) { return *static_cast<Host*>(host->host_data); }
    void note(Callback callback);
    bool note_main(Callback callback);  // false when off the main thread

    static const void* CLAP_ABI get_extension_cb(const clap_host* host, const char* id);
    static void CLAP_ABI request_restart_cb(const clap_host* host);
    static void CLAP_ABI request_process_cb(const clap_host* host);
    static void CLAP_ABI request_callback_cb(const clap_host* host);
    static void CLAP_ABI latency_changed_cb(const clap_host* host);
    static void CLAP_ABI params_rescan_cb(const clap_host* host, clap_param_rescan_flags flags);
    static void CLAP_ABI params_clear_cb(const clap_host* host, clap_id id, clap_param_clear_flags flags);
    static void CLAP_ABI params_request_flush_cb(const clap_host* host);
    static void CLAP_ABI state_mark_dirty_cb(const clap_host* host);
    static void CLAP_ABI log_cb(const clap_host* host, clap_log_severity severity, const char* text);
    static bool CLAP_ABI register_timer_cb(const clap_host* host, uint32_t period_ms, clap_id* id);
    static bool CLAP_ABI unregister_timer_cb(const clap_host* host, clap_id id);
    static bool CLAP_ABI register_fd_cb(const clap_host* host, int fd, clap_posix_fd_flags flags);
    static bool CLAP_ABI modify_fd_cb(const clap_host* host, int fd, clap_posix_fd_flags flags);
    static bool CLAP_ABI unregister_fd_cb(const clap_host* host, int fd);
    static bool CLAP_ABI is_main_thread_cb(const clap_host* host);
    static bool CLAP_ABI is_audio_thread_cb(const clap_host* host);

    std::string name_;
    std::thread::id main_thread_;
    clap_host host_;
    clap_host_latency latency_ext_;
    clap_host_params params_ext_;
    clap_host_state state_ext_;
    clap_host_thread_check thread_check_ext_;
    clap_host_log log_ext_;
    clap_host_timer_support timer_ext_;
    clap_host_posix_fd_support fd_ext_;

    std::array<std::atomic<uint32_t>, static_cast<std::size_t>(Callback::count_)> counts_{};
    std::atomic<uint32_t> wrong_thread_{0};
    std::atomic<bool> callback_requested_{false};
    std::atomic<bool> restart_requested_{false};
    std::atomic<bool> process_requested_{false};
    std::atomic<bool> flush_requested_{false};

    mutable std::mutex mutex_;  // guards everything below
    std::vector<uint32_t> rescans_;
    std::vector<ParamClear> clears_;
    std::vector<LogLine> log_;
    std::vector<std::string> extension_queries_;
    std::vector<TimerRegistration> timers_;
    std::vector<FdRegistration> fds_;
    clap_id next_timer_id_ = 1;
};

}  // namespace korvane::host
