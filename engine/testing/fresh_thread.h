#pragma once
// A thread that has not run plug-in code yet, as a host's audio thread often
// has not: started while memory is there, it makes one call when asked and
// ends. Asking allocates nothing, so the call alone meets memory that runs out.
#include <atomic>
#include <functional>
#include <thread>

namespace korvane::testing {

class FreshThread {
public:
    explicit FreshThread(std::function<bool()> call)
        : call_(std::move(call)), thread_([this] {
              go_.wait(false);
              if (!abandoned_) result_ = call_();
              done_.store(true);
              done_.notify_one();
          }) {}
    FreshThread(const FreshThread&) = delete;
    FreshThread& operator=(const FreshThread&) = delete;
    ~FreshThread() {
        if (!go_) {
            abandoned_ = true;
            go_.store(true);
            go_.notify_one();
        }
        thread_.join();
    }

    // The call's result; once only.
    bool run() {
        go_.store(true);
        go_.notify_one();
        done_.wait(false);
        return result_;
    }

private:
    std::function<bool()> call_;
    std::atomic<bool> go_{false};
    std::atomic<bool> done_{false};
    bool abandoned_ = false;
    bool result_ = false;
    std::thread thread_;
};

}  // namespace korvane::testing
