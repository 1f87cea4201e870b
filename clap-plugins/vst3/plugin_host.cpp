// The CLAP host the plug-in instance sees, and the main-thread work it asks
// for, done from the host's run loop.
#include <cstring>

#include "clap-plugins/vst3/plug_view.h"
#include "clap-plugins/vst3/plugin.h"

namespace korvane::vst3 {
namespace {

// Tick period of the service timer, which runs service() from a view's run loop.
constexpr uint32_t kServicePeriodMs = 30;

}  // namespace

// fetch_or merges bits set from any thread; service takes them all with one exchange.
void Vst3Plugin::request(uint32 bits) { requests_.fetch_or(bits, std::memory_order_acq_rel); }

// At most one service timer exists. Its id comes from the same counter as plug-in timers, so the
// two never collide. If add_timer fails, service_timer_ stays invalid and a later attach can try
// again.
void Vst3Plugin::start_service_timer(RunLoopLink& link) {
    if (service_timer_ != CLAP_INVALID_ID) return;
    const clap_id id = next_timer_id_++;
    if (link.add_timer(id, kServicePeriodMs)) service_timer_ = id;
}

void Vst3Plugin::on_loop_timer(clap_id id) {
    if (!on_main_thread()) return;
    // Ticks of the service timer itself are not passed to the plug-in; any other id belongs to a
    // plug-in timer. service runs on every tick either way, so pending requests are answered
    // within one period.
    if (id != service_timer_ && timer_support_ != nullptr && timer_support_->on_timer != nullptr)
        timer_support_->on_timer(plugin_, id);
    service();
}

void Vst3Plugin::on_loop_fd(int fd) {
    if (!on_main_thread()) return;
    // Only read readiness is reported, which matches host_register_fd accepting only read watches.
    if (fd_support_ != nullptr && fd_support_->on_fd != nullptr) fd_support_->on_fd(plugin_, fd, CLAP_POSIX_FD_READ);
    service();
}

void Vst3Plugin::refresh_values() {
    // Without get_value the cache is left untouched. A parameter whose get_value fails keeps its
    // previous cached value.
    if (params_ == nullptr || params_->get_value == nullptr) return;
    for (std::size_t i = 0; i < table_.size(); ++i) {
        double plain = 0.0;
        if (params_->get_value(plugin_, table_[i].clap, &plain))
            values_[i].store(table_[i].to_normalized(plain), std::memory_order_relaxed);
    }
}

void Vst3Plugin::flush_on_main(const ParamEntry* change, double plain) {
    if (params_ == nullptr || params_->flush == nullptr) return;
    // main_events_ is reused, so clearing it drops the events of an earlier flush.
    main_events_->clear();
    // With a change, one param event at time 0 carries the plain value. With null, as for
    // kFlushRequest, the flush has no input events.
    if (change != nullptr) main_events_->add_param(0, *change, plain);
    // What the flush reports waits in main_edits_ for the next service.
    main_output_events_->set_targets({nullptr, &main_edits_, nullptr, nullptr});
    params_->flush(plugin_, main_events_->clap(), main_output_events_->clap());
}

void Vst3Plugin::deliver_edit(const Edit& edit) {
    // Edits for CLAP ids that are not in the table are dropped.
    const std::optional<std::size_t> index = table_.index_of_clap(edit.id);
    if (!index) return;
    const ParamEntry& entry = table_[*index];
    IComponentHandler* handler = handler_.get();
    switch (edit.type) {
        case CLAP_EVENT_PARAM_GESTURE_BEGIN:
            // gesture_open_ makes begin and end one-shot per parameter. A repeated begin, or an
            // end without a begin, sends nothing to the host.
            if (gesture_open_[*index]) break;
            gesture_open_[*index] = true;
            if (handler) handler->beginEdit(entry.id);
            break;
        case CLAP_EVENT_PARAM_GESTURE_END:
            if (!gesture_open_[*index]) break;
            gesture_open_[*index] = false;
            if (handler) handler->endEdit(entry.id);
            break;
        default: {
            // Any other event type counts as a value. edit.value is plain and is converted once,
            // for both the cache and performEdit.
            const double normalized = entry.to_normalized(edit.value);
            values_[*index].store(normalized, std::memory_order_relaxed);
            // Without a handler the cache is still updated.
            if (handler == nullptr) break;
            // A value outside a gesture is a gesture of its own.
            const bool alone = !gesture_open_[*index];
            if (alone) handler->beginEdit(entry.id);
            handler->performEdit(entry.id, normalized);
            if (alone) handler->endEdit(entry.id);
        }
    }
}

void Vst3Plugin::deliver_edits(std::vector<Edit>& edits) {
    for (const Edit& e : edits) deliver_edit(e);
    // Cleared after delivery so the next service does not resend these edits.
    edits.clear();
}

void Vst3Plugin::answer_callback() {
    // Answers a callback request outside service. The bit is cleared before on_main_thread runs,
    // so a request made during the call stays pending.
    if (!on_main_thread() || (requests_.load(std::memory_order_acquire) & kCallbackRequest) == 0) return;
    requests_.fetch_and(~uint32{kCallbackRequest}, std::memory_order_acq_rel);
    plugin_->on_main_thread(plugin_);
}

void Vst3Plugin::service() {
    if (!on_main_thread()) return;
    // Takes every pending bit at once. Bits set after this point wait for the next pass.
    uint32 r = requests_.exchange(0, std::memory_order_acq_rel);
    if (r & kCallbackRequest) {
        plugin_->on_main_thread(plugin_);
        // Requests the plug-in makes during on_main_thread join this pass, except a new callback
        // request. That one is queued again, so each pass calls on_main_thread at most once; a
        // callback requested inside the callback runs on the next tick.
        const uint32 again = requests_.exchange(0, std::memory_order_acq_rel);
        r |= again & ~uint32{kCallbackRequest};
        if (again & kCallbackRequest) request(kCallbackRequest);  // asked again while answering: next time
    }
    // While processing, a requested flush is skipped. Its bit was already consumed by the exchange
    // and is not queued again.
    if ((r & kFlushRequest) && !processing_.load(std::memory_order_acquire)) flush_on_main(nullptr, 0.0);
    // Edits from main-thread flushes are delivered first, then those waiting in edits_in_, in pop
    // order.
    deliver_edits(main_edits_);
    while (std::optional<Edit> e = edits_in_.pop()) deliver_edit(*e);

    IComponentHandler* handler = handler_.get();
    int32 restart = 0;
    // kRescanInfo takes precedence over kRescanValues. Either way the cache is re-read before the
    // host is told to restart.
    if (r & kRescanInfo) {
        restart |= kParamTitlesChanged | kParamValuesChanged;
        refresh_values();
    } else if (r & kRescanValues) {
        restart |= kParamValuesChanged;
        refresh_values();
    }
    if (active_) {
        // While active, the latency is compared with reported_latency_ on every pass, so a change
        // is reported even without a request. A missing latency extension or getter counts as
        // zero.
        const uint32 latency = latency_ && latency_->get ? latency_->get(plugin_) : 0;
        if ((r & (kRestartRequest | kLatencyRequest)) || latency != reported_latency_) restart |= kLatencyChanged;
    }
    // All restart flags of this pass go out in one restartComponent call.
    if (restart != 0 && handler != nullptr) handler->restartComponent(restart);
    // A dirty request is dropped when the handler does not offer IComponentHandler2.
    if ((r & kDirtyRequest) && handler2_) handler2_->setDirty(1);
}

// ---- the view ----

void Vst3Plugin::view_attached(PlugView* view, IRunLoop* frame_loop) {
    view_ = view;
    // A frame loop equal to the context loop is not attached again. In that case view_loop_ stays
    // detached and plug-in timers keep using the context link.
    if (frame_loop != nullptr && frame_loop != context_loop_.loop()) view_loop_.attach(frame_loop);
    // Starts the service timer on the view loop only if none exists yet.
    if (service_timer_ == CLAP_INVALID_ID && view_loop_.attached()) start_service_timer(view_loop_);
}

void Vst3Plugin::view_removed(PlugView* view) {
    if (view_ != view) return;
    // The service timer lives on view_loop_, which detach empties. Marking it invalid lets the
    // next view_attached start a new one. detach also removes any plug-in timers and fds on this
    // link.
    if (view_loop_.has_timer(service_timer_)) service_timer_ = CLAP_INVALID_ID;
    view_loop_.detach();
}

void Vst3Plugin::view_gone(PlugView* view) {
    if (view_ != view) return;
    // view_ is cleared after detaching, so createView can make a new view.
    view_removed(view);
    view_ = nullptr;
}

// ---- the CLAP host record ----

const void* CLAP_ABI Vst3Plugin::host_get_extension(const clap_host* host, const char* id) noexcept {
    // The extension tables are function-local statics shared by every instance and valid for the
    // program's lifetime. Each entry finds its instance again through self(host).
    return host_call(static_cast<const void*>(nullptr), [&]() -> const void* {
        static const clap_host_latency latency{host_latency_changed};
        static const clap_host_params params{host_params_rescan, host_params_clear, host_params_request_flush};
        static const clap_host_state state{host_state_mark_dirty};
        static const clap_host_gui gui{host_gui_resize_hints_changed, host_gui_request_resize, host_gui_request_show,
                                       host_gui_request_hide, host_gui_closed};
        static const clap_host_timer_support timers{host_register_timer, host_unregister_timer};
        static const clap_host_posix_fd_support fds{host_register_fd, host_modify_fd, host_unregister_fd};
        static const clap_host_thread_check threads{host_is_main_thread, host_is_audio_thread};
        // A null host or id gives null, and so does any id not listed below.
        if (host == nullptr || id == nullptr) return nullptr;
        if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &latency;
        if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &params;
        if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &state;
        if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &gui;
        if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &timers;
        if (std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return &fds;
        if (std::strcmp(id, CLAP_EXT_THREAD_CHECK) == 0) return &threads;
        return nullptr;
    });
}

// Only sets a bit. service turns it into kLatencyChanged, and only while active.
void CLAP_ABI Vst3Plugin::host_request_restart(const clap_host* host) noexcept { self(host)->request(kRestartRequest); }
// Process requests are accepted and ignored.
void CLAP_ABI Vst3Plugin::host_request_process(const clap_host*) noexcept {}
void CLAP_ABI Vst3Plugin::host_request_callback(const clap_host* host) noexcept {
    self(host)->request(kCallbackRequest);
}

void CLAP_ABI Vst3Plugin::host_latency_changed(const clap_host* host) noexcept {
    host_call([&] {
        // During activation the host reads the latency afterwards anyway.
        Vst3Plugin* p = self(host);
        // Ignored while inactive.
        if (p->active_) p->request(kLatencyRequest);
    });
}

void CLAP_ABI Vst3Plugin::host_params_rescan(const clap_host* host, clap_param_rescan_flags flags) noexcept {
    host_call([&] {
        Vst3Plugin* p = self(host);
        // Rescans are dropped off the main thread and while loading_state_ is set.
        if (!p->on_main_thread() || p->loading_state_) return;  // a host load: the host knows
        // RESCAN_ALL or RESCAN_INFO asks for a titles-and-values restart; VALUES or TEXT asks for
        // values only. Any other flags request nothing.
        if (flags & (CLAP_PARAM_RESCAN_INFO | CLAP_PARAM_RESCAN_ALL))
            p->request(kRescanInfo);
        else if (flags & (CLAP_PARAM_RESCAN_VALUES | CLAP_PARAM_RESCAN_TEXT))
            p->request(kRescanValues);
    });
}

// Clear requests are accepted and ignored.
void CLAP_ABI Vst3Plugin::host_params_clear(const clap_host*, clap_id, clap_param_clear_flags) noexcept {}

void CLAP_ABI Vst3Plugin::host_params_request_flush(const clap_host* host) noexcept {
    self(host)->request(kFlushRequest);
}

void CLAP_ABI Vst3Plugin::host_state_mark_dirty(const clap_host* host) noexcept {
    host_call([&] {
        Vst3Plugin* p = self(host);
        // Dirty marks made during a state load are not forwarded.
        if (!p->loading_state_) p->request(kDirtyRequest);
    });
}

void CLAP_ABI Vst3Plugin::host_gui_resize_hints_changed(const clap_host*) noexcept {}

bool CLAP_ABI Vst3Plugin::host_gui_request_resize(const clap_host* host, uint32_t width, uint32_t height) noexcept {
    return host_call(false, [&]() -> bool {
        Vst3Plugin* p = self(host);
        // A resize is granted only on the main thread, with an open view whose request_resize
        // succeeds.
        return p->on_main_thread() && p->view_ != nullptr && p->view_->request_resize(width, height);
    });
}

// Show and hide requests are always refused.
bool CLAP_ABI Vst3Plugin::host_gui_request_show(const clap_host*) noexcept { return false; }
bool CLAP_ABI Vst3Plugin::host_gui_request_hide(const clap_host*) noexcept { return false; }
void CLAP_ABI Vst3Plugin::host_gui_closed(const clap_host*, bool) noexcept {}

bool CLAP_ABI Vst3Plugin::host_register_timer(const clap_host* host, uint32_t period_ms, clap_id* id) noexcept {
    return host_call(false, [&]() -> bool {
        Vst3Plugin* p = self(host);
        if (id == nullptr || !p->on_main_thread()) return false;
        // Plug-in timers go on the view loop when one is attached, otherwise on the context loop.
        RunLoopLink& link = p->view_loop_.attached() ? p->view_loop_ : p->context_loop_;
        // The counter advances even when registration fails, so an id is never handed out twice.
        const clap_id chosen = p->next_timer_id_++;
        if (!link.add_timer(chosen, period_ms)) return false;
        *id = chosen;
        return true;
    });
}

bool CLAP_ABI Vst3Plugin::host_unregister_timer(const clap_host* host, clap_id id) noexcept {
    return host_call(false, [&]() -> bool {
        Vst3Plugin* p = self(host);
        // The plug-in cannot remove the service timer. Otherwise the view loop is tried first,
        // then the context loop.
        if (!p->on_main_thread() || id == p->service_timer_) return false;
        return p->view_loop_.remove_timer(id) || p->context_loop_.remove_timer(id);
    });
}

bool CLAP_ABI Vst3Plugin::host_register_fd(const clap_host* host, int fd, clap_posix_fd_flags flags) noexcept {
    return host_call(false, [&]() -> bool {
        Vst3Plugin* p = self(host);
        // Only read watches are accepted; a flags value without CLAP_POSIX_FD_READ fails.
        if (!p->on_main_thread() || (flags & CLAP_POSIX_FD_READ) == 0) return false;
        RunLoopLink& link = p->view_loop_.attached() ? p->view_loop_ : p->context_loop_;
        return link.add_fd(fd);
    });
}

bool CLAP_ABI Vst3Plugin::host_modify_fd(const clap_host* host, int fd, clap_posix_fd_flags flags) noexcept {
    return host_call(false, [&]() -> bool {
        Vst3Plugin* p = self(host);
        if (!p->on_main_thread()) return false;
        // Nothing is changed here. The call succeeds only if the fd is already watched and the new
        // flags still include read; dropping read returns false and leaves the watch registered.
        const bool watched = p->view_loop_.has_fd(fd) || p->context_loop_.has_fd(fd);
        return watched && (flags & CLAP_POSIX_FD_READ) != 0;
    });
}

bool CLAP_ABI Vst3Plugin::host_unregister_fd(const clap_host* host, int fd) noexcept {
    return host_call(false, [&]() -> bool {
        Vst3Plugin* p = self(host);
        if (!p->on_main_thread()) return false;
        // Tries the view loop first, then the context loop.
        return p->view_loop_.remove_fd(fd) || p->context_loop_.remove_fd(fd);
    });
}

bool CLAP_ABI Vst3Plugin::host_is_main_thread(const clap_host* host) noexcept { return self(host)->on_main_thread(); }

bool CLAP_ABI Vst3Plugin::host_is_audio_thread(const clap_host* host) noexcept {
    return host_call(false, [&]() -> bool {
        // A thread that matches audio_thread_ but is also the main thread reports only as main.
        return self(host)->audio_thread_.load(std::memory_order_relaxed) == std::this_thread::get_id() &&
               !self(host)->on_main_thread();
    });
}

}  // namespace korvane::vst3
