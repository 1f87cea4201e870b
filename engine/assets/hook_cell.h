#pragma once
// Test seams of a process-wide loader: set by a test, copied by each load as
// it starts.
#include <mutex>
#include <utility>

namespace korvane::assets {

template <class Hooks>
class HookCell {
public:
    void set(Hooks hooks) {
        std::lock_guard hold(lock_);
        hooks_ = std::move(hooks);
    }
    Hooks get() const {
        std::lock_guard hold(lock_);
        return hooks_;
    }

private:
    mutable std::mutex lock_;
    Hooks hooks_;
};

}  // namespace korvane::assets
