#pragma once
// CLAP timers and descriptor watches on the host's IRunLoop. Every
// registration is undone by detach (and by the destructor).
#include <cstdint>
#include <vector>

#include "clap-plugins/abi/clap_abi.h"
#include "clap-plugins/abi/vst3_abi.h"
#include "clap-plugins/vst3/com.h"

namespace korvane::vst3 {

class RunLoopClient {
public:
    virtual void on_loop_timer(clap_id id) = 0;
    virtual void on_loop_fd(int fd) = 0;

protected:
    ~RunLoopClient() = default;
};

class RunLoopLink {
public:
    explicit RunLoopLink(RunLoopClient& client) : client_(client) {}
    ~RunLoopLink() { detach(); }
    RunLoopLink(const RunLoopLink&) = delete;
    RunLoopLink& operator=(const RunLoopLink&) = delete;

    // Takes a reference to loop; false when null.
    bool attach(IRunLoop* loop);
    void detach();
    bool attached() const { return static_cast<bool>(loop_); }
    IRunLoop* loop() const { return loop_.get(); }

    // The caller picks ids, unique across its links.
    bool add_timer(clap_id id, uint32_t period_ms);
    bool remove_timer(clap_id id);
    bool add_fd(int fd);
    bool remove_fd(int fd);
    bool has_fd(int fd) const;
    bool has_timer(clap_id id) const;

private:
    class TimerLink;
    class FdLink;

    RunLoopClient& client_;
    Owned<IRunLoop> loop_;
    std::vector<TimerLink*> timers_;
    std::vector<FdLink*> fds_;
};

}  // namespace korvane::vst3
