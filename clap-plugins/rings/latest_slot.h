#pragma once
// A hand-over of one owned item from one producer thread to one consumer
// thread where only the newest counts: put never fails and gives back the
// item it displaced (never taken, so the producer frees it on its own thread);
// take never allocates, frees or locks. An item still there when the slot
// goes is destroyed with it.
#include <atomic>
#include <memory>

namespace korvane {

template <typename T>
class LatestSlot {
public:
    LatestSlot() = default;
    ~LatestSlot() { delete slot_.load(std::memory_order_acquire); }
    LatestSlot(const LatestSlot&) = delete;
    LatestSlot& operator=(const LatestSlot&) = delete;

    [[nodiscard]] std::unique_ptr<T> put(std::unique_ptr<T> item) {
        return std::unique_ptr<T>(slot_.exchange(item.release(), std::memory_order_acq_rel));
    }

    bool waiting() const { return slot_.load(std::memory_order_acquire) != nullptr; }

    std::unique_ptr<T> take() {
        if (!waiting()) return nullptr;
        return std::unique_ptr<T>(slot_.exchange(nullptr, std::memory_order_acq_rel));
    }

private:
    std::atomic<T*> slot_{nullptr};
};

}  // namespace korvane
