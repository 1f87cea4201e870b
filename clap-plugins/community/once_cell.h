#pragma once
#include <atomic>
#include <memory>

namespace korvane::community {

// A process-wide cell set at most once; reads after that take no lock.
template <typename T>
class OnceCell {
public:
    // Takes the value when the cell is empty; otherwise hands it back.
    std::unique_ptr<T> set(std::unique_ptr<T> value) {
        T* expected = nullptr;
        if (cell_.compare_exchange_strong(expected, value.get(), std::memory_order_acq_rel)) {
            value.release();  // lives for the process
            return nullptr;
        }
        return value;
    }
    const T* get() const { return cell_.load(std::memory_order_acquire); }

private:
    std::atomic<T*> cell_{nullptr};
};

}  // namespace korvane::community
