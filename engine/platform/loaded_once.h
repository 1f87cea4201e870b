#pragma once
// What a process sets up once, at first use: a table of functions from libraries loaded then, or a
// library's own set-up. The first call that builds it publishes it for the rest of the process;
// until then every call builds it anew, one at a time, and one that fails or throws (memory that
// ran out) publishes nothing, so that the next call tries again. No std::call_once: an exception
// must be able to leave the attempt.
#include <atomic>
#include <mutex>
#include <string>

namespace korvane::platform {

template <class Table>
class LoadedOnce {
public:
    // build(Table&, std::string& error) fills the table and answers true, or answers false with
    // the reason in error; it may throw. nullptr with that reason until a build succeeds.
    template <class Build>
    const Table* get(Build&& build, std::string& error) {
        if (const Table* done = done_.load(std::memory_order_acquire)) return done;
        std::lock_guard hold(lock_);
        if (const Table* done = done_.load(std::memory_order_relaxed)) return done;
        Table built{};
        if (!build(built, error)) return nullptr;
        table_ = built;
        done_.store(&table_, std::memory_order_release);
        return &table_;
    }

    // For tests, in a process of their own: the next get builds again (what was loaded stays).
    void forget() {
        std::lock_guard hold(lock_);
        done_.store(nullptr, std::memory_order_release);
    }

private:
    std::atomic<const Table*> done_{nullptr};
    std::mutex lock_;
    Table table_{};
};

}  // namespace korvane::platform
