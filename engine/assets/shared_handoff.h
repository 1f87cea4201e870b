#pragma once
// Where finished loader data passes to the audio thread. Writers (the main
// thread and loader threads) publish under a writer-side lock; the one reader,
// the audio thread, takes the data with plain atomic loads and stores and never
// owns a reference: the data it may still read is named in one of two cells,
// and replaced data is released on a writer's side once the reader has let go
// of it. So the reader neither locks, allocates nor frees.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

namespace korvane::assets {

template <class T>
class SharedHandoff {
public:
    using Shared = std::shared_ptr<const T>;
    using Released = std::vector<Shared>;

    SharedHandoff() = default;
    SharedHandoff(const SharedHandoff&) = delete;
    SharedHandoff& operator=(const SharedHandoff&) = delete;

    // The request the owner wants now; 0 for none.
    std::uint64_t wanted_key() const noexcept { return key_.load(std::memory_order_acquire); }
    void want(std::uint64_t key) noexcept { key_.store(key, std::memory_order_release); }

    // Writer side. Publishes data (or none) and returns what it could let go
    // of, for the caller to drop once it holds no lock of its own.
    [[nodiscard]] Released store(Shared data) {
        Released released;
        std::lock_guard hold(writer_);
        if (data == published_) return released;
        slot_.store(data.get(), std::memory_order_seq_cst);
        if (published_) retired_.push_back(std::move(published_));
        published_ = std::move(data);
        release_unused(released);
        return released;
    }

    // Writer side. The data published last.
    Shared published() const {
        std::lock_guard hold(writer_);
        return published_;
    }

    // Writer side. Releases the replaced data the reader no longer uses and
    // gives how many replaced ones still wait for it.
    std::size_t collect() {
        Released released;
        std::lock_guard hold(writer_);
        release_unused(released);
        return retired_.size();
    }

    // Reader. The data published now. When it differs from what was taken
    // last, that moves to the previous cell (whatever the cell named is given
    // up) and stays alive until let_go_previous() or the next change.
    const T* take() noexcept {
        const T* taken = in_use_.load(std::memory_order_relaxed);
        const T* data = slot_.load(std::memory_order_seq_cst);
        if (data == taken) return data;
        previous_.store(taken, std::memory_order_seq_cst);
        // Announce, then check it is still the published one: a writer that
        // replaced it in between either saw the announcement or is seen here.
        do {
            data = slot_.load(std::memory_order_seq_cst);
            in_use_.store(data, std::memory_order_seq_cst);
        } while (slot_.load(std::memory_order_seq_cst) != data);
        return data;
    }

    // Reader. The previous data is no longer read.
    void let_go_previous() noexcept { previous_.store(nullptr, std::memory_order_seq_cst); }

private:
    // Under writer_: moves the replaced data that neither reader cell names to out.
    void release_unused(Released& out) {
        // in_use_ before previous_: the reader fills previous_ before it moves
        // in_use_ on, so data leaving in_use_ is seen in one of them.
        const T* in_use = in_use_.load(std::memory_order_seq_cst);
        const T* previous = previous_.load(std::memory_order_seq_cst);
        auto still_read = [&](const Shared& d) { return d.get() == in_use || d.get() == previous; };
        auto unused = std::stable_partition(retired_.begin(), retired_.end(), still_read);
        std::move(unused, retired_.end(), std::back_inserter(out));
        retired_.erase(unused, retired_.end());
    }

    std::atomic<std::uint64_t> key_{0};
    std::atomic<const T*> slot_{nullptr};
    std::atomic<const T*> in_use_{nullptr};
    std::atomic<const T*> previous_{nullptr};
    static_assert(std::atomic<const T*>::is_always_lock_free);

    mutable std::mutex writer_;
    Shared published_;
    Released retired_;
};

}  // namespace korvane::assets
