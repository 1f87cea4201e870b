#include "clap-plugins/vst3/run_loop_link.h"

#include <algorithm>
#include <atomic>

namespace korvane::vst3 {

class RunLoopLink::TimerLink final : public ITimerHandler {
public:
    TimerLink(RunLoopClient& client, clap_id id) : client_(client), id_(id) {}
    tresult KORVANE_VST3_API queryInterface(const TUID asked, void** obj) noexcept override {
        if (obj == nullptr) return kInvalidArgument;
        if (answer<ITimerHandler>(asked, this, obj) || answer<FUnknown>(asked, this, obj)) return kResultOk;
        return no_interface(obj);
    }
    uint32 KORVANE_VST3_API addRef() noexcept override { return ++refs_; }
    uint32 KORVANE_VST3_API release() noexcept override {
        const uint32 left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    void KORVANE_VST3_API onTimer() noexcept override {
        if (live_) client_.on_loop_timer(id_);
    }
    clap_id id() const { return id_; }
    void end() { live_ = false; }

private:
    RunLoopClient& client_;
    clap_id id_;
    bool live_ = true;
    std::atomic<uint32> refs_{1};
};

class RunLoopLink::FdLink final : public IEventHandler {
public:
    FdLink(RunLoopClient& client, int fd) : client_(client), fd_(fd) {}
    tresult KORVANE_VST3_API queryInterface(const TUID asked, void** obj) noexcept override {
        if (obj == nullptr) return kInvalidArgument;
        if (answer<IEventHandler>(asked, this, obj) || answer<FUnknown>(asked, this, obj)) return kResultOk;
        return no_interface(obj);
    }
    uint32 KORVANE_VST3_API addRef() noexcept override { return ++refs_; }
    uint32 KORVANE_VST3_API release() noexcept override {
        const uint32 left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    void KORVANE_VST3_API onFDIsSet(FileDescriptor fd) noexcept override {
        if (live_ && fd == fd_) client_.on_loop_fd(fd);
    }
    int fd() const { return fd_; }
    void end() { live_ = false; }

private:
    RunLoopClient& client_;
    int fd_;
    bool live_ = true;
    std::atomic<uint32> refs_{1};
};

bool RunLoopLink::attach(IRunLoop* loop) {
    if (loop == nullptr) return false;
    if (loop_.get() == loop) return true;
    detach();
    loop_ = Owned<IRunLoop>::share(loop);
    return true;
}

void RunLoopLink::detach() {
    while (!timers_.empty()) remove_timer(timers_.back()->id());
    while (!fds_.empty()) remove_fd(fds_.back()->fd());
    loop_.reset();
}

bool RunLoopLink::add_timer(clap_id id, uint32_t period_ms) {
    if (!loop_ || has_timer(id)) return false;
    auto* link = new TimerLink(client_, id);
    if (loop_->registerTimer(link, std::max<uint32_t>(period_ms, 1)) != kResultOk) {
        link->release();
        return false;
    }
    timers_.push_back(link);
    return true;
}

bool RunLoopLink::remove_timer(clap_id id) {
    auto it = std::find_if(timers_.begin(), timers_.end(), [id](TimerLink* t) { return t->id() == id; });
    if (it == timers_.end()) return false;
    TimerLink* link = *it;
    timers_.erase(it);
    link->end();
    if (loop_) loop_->unregisterTimer(link);
    link->release();
    return true;
}

bool RunLoopLink::add_fd(int fd) {
    if (!loop_ || fd < 0) return false;
    if (has_fd(fd)) return true;
    auto* link = new FdLink(client_, fd);
    if (loop_->registerEventHandler(link, fd) != kResultOk) {
        link->release();
        return false;
    }
    fds_.push_back(link);
    return true;
}

bool RunLoopLink::remove_fd(int fd) {
    auto it = std::find_if(fds_.begin(), fds_.end(), [fd](FdLink* f) { return f->fd() == fd; });
    if (it == fds_.end()) return false;
    FdLink* link = *it;
    fds_.erase(it);
    link->end();
    if (loop_) loop_->unregisterEventHandler(link);
    link->release();
    return true;
}

bool RunLoopLink::has_fd(int fd) const {
    return std::any_of(fds_.begin(), fds_.end(), [fd](const FdLink* f) { return f->fd() == fd; });
}

bool RunLoopLink::has_timer(clap_id id) const {
    return std::any_of(timers_.begin(), timers_.end(), [id](const TimerLink* t) { return t->id() == id; });
}

}  // namespace korvane::vst3
