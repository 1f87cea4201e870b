/*
 * Registers timers and file-descriptor watches on a host IRunLoop and relays their callbacks to a
 * RunLoopClient. Each registration is a reference-counted handler kept in timers_ or fds_ under
 * its key. drop ends a handler, unregisters it and releases the link's reference, while the loop
 * may still hold one of its own. An ended handler ignores callbacks, so a late call from the loop
 * never reaches the client. attach to a different loop first undoes every registration on the old
 * one.
 */
#include "clap-plugins/vst3/run_loop_link.h"

#include <algorithm>
#include <atomic>

namespace korvane::vst3 {
namespace {

// A handler the host's loop holds; it stays callable (and silent) after its
// registration ends, for as long as the loop keeps a reference.
template <class Derived, class Interface>
class LoopHandler : public Interface {
public:
    LoopHandler(RunLoopClient& client, int64_t key) : client_(client), key_(key) {}
    tresult KORVANE_VST3_API queryInterface(const TUID asked, void** obj) noexcept override {
        if (obj == nullptr) return kInvalidArgument;
        if (answer<Interface>(asked, this, obj) || answer<FUnknown>(asked, this, obj)) return kResultOk;
        return no_interface(obj);
    }
    // refs_ starts at 1 for the link's own reference; the loop may add more.
    uint32 KORVANE_VST3_API addRef() noexcept override { return ++refs_; }
    uint32 KORVANE_VST3_API release() noexcept override {
        const uint32 left = --refs_;
        // Deletes through Derived because the base destructor is protected and not virtual.
        if (left == 0) delete static_cast<Derived*>(this);
        return left;
    }
    int64_t key() const { return key_; }
    void end() { live_ = false; }

protected:
    ~LoopHandler() = default;
    RunLoopClient& client_;
    int64_t key_;
    bool live_ = true;

private:
    std::atomic<uint32> refs_{1};
};

// Unregisters and lets go of the link with this key; false when there is none.
template <class Link, class Unregister>
bool drop(std::vector<Link*>& links, int64_t key, Unregister unregister) {
    auto it = std::find_if(links.begin(), links.end(), [key](const Link* l) { return l->key() == key; });
    if (it == links.end()) return false;
    Link* link = *it;
    links.erase(it);
    // The handler is ended before unregistering, so a callback arriving during or after that does
    // nothing. release comes last and drops only the link's reference.
    link->end();
    unregister(link);
    link->release();
    return true;
}

template <class Link>
bool holds(const std::vector<Link*>& links, int64_t key) {
    return std::any_of(links.begin(), links.end(), [key](const Link* l) { return l->key() == key; });
}

}  // namespace

class RunLoopLink::TimerLink final : public LoopHandler<TimerLink, ITimerHandler> {
public:
    using LoopHandler::LoopHandler;
    void KORVANE_VST3_API onTimer() noexcept override {
        host_call([&] {
            if (live_) client_.on_loop_timer(static_cast<clap_id>(key_));
        });
    }
};

class RunLoopLink::FdLink final : public LoopHandler<FdLink, IEventHandler> {
public:
    using LoopHandler::LoopHandler;
    void KORVANE_VST3_API onFDIsSet(FileDescriptor fd) noexcept override {
        host_call([&] {
            // Events for any other descriptor are ignored.
            if (live_ && fd == key_) client_.on_loop_fd(fd);
        });
    }
};

bool RunLoopLink::attach(IRunLoop* loop) {
    if (loop == nullptr) return false;
    // Attaching the same loop again keeps the existing registrations.
    if (loop_.get() == loop) return true;
    detach();
    loop_ = Owned<IRunLoop>::share(loop);
    return true;
}

void RunLoopLink::detach() {
    while (!timers_.empty()) remove_timer(static_cast<clap_id>(timers_.back()->key()));
    while (!fds_.empty()) remove_fd(static_cast<int>(fds_.back()->key()));
    // The loop reference is dropped only after every registration has been unregistered from it.
    loop_.reset();
}

bool RunLoopLink::add_timer(clap_id id, uint32_t period_ms) {
    // A duplicate timer id is refused with false, whereas a duplicate fd in add_fd returns true.
    if (!loop_ || has_timer(id)) return false;
    auto* link = new TimerLink(client_, id);
    // A period of 0 is raised to 1 ms.
    if (loop_->registerTimer(link, std::max<uint32_t>(period_ms, 1)) != kResultOk) {
        // On failure, release frees the handler, since only this link held a reference.
        link->release();
        return false;
    }
    timers_.push_back(link);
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

bool RunLoopLink::remove_timer(clap_id id) {
    return drop(timers_, id, [this](TimerLink* link) {
        // Without a loop, only the local record is dropped.
        if (loop_) loop_->unregisterTimer(link);
    });
}

bool RunLoopLink::remove_fd(int fd) {
    return drop(fds_, fd, [this](FdLink* link) {
        if (loop_) loop_->unregisterEventHandler(link);
    });
}

bool RunLoopLink::has_fd(int fd) const { return holds(fds_, fd); }
bool RunLoopLink::has_timer(clap_id id) const { return holds(timers_, id); }

}  // namespace korvane::vst3
