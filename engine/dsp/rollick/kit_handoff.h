#pragma once
// Where a finished kit passes to the audio thread. Writers (the main thread
// and the loader threads) publish a kit under a writer-side lock; the one
// reader, the audio thread, takes it with plain atomic loads and stores. The
// reader never owns a reference: a kit it may still use is marked in one of
// two cells, and a replaced kit is released on a writer's side once the
// reader has let go of it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/dsp/rollick/loaded_kit.h"

namespace korvane::rollick {

class KitHandoff {
public:
    using Kits = std::vector<std::shared_ptr<const LoadedKit>>;

    KitHandoff() = default;
    KitHandoff(const KitHandoff&) = delete;
    KitHandoff& operator=(const KitHandoff&) = delete;

    // The request the owner wants now; 0 for none.
    std::uint64_t wanted_key() const noexcept { return key_.load(std::memory_order_acquire); }
    void want(std::uint64_t key) noexcept { key_.store(key, std::memory_order_release); }

    // Writer side. Publishes kit (or none) and returns the kits it could let
    // go of, for the caller to drop once it holds no lock.
    [[nodiscard]] Kits store(std::shared_ptr<const LoadedKit> kit);
    // Writer side. The kit published last.
    std::shared_ptr<const LoadedKit> published() const;
    // Writer side. Releases the replaced kits the reader no longer uses and
    // gives how many still wait for it.
    std::size_t collect();

    // Reader. The kit published now. When it differs from the kit taken last,
    // that one moves to the previous cell (dropping what the cell held) and
    // stays alive until let_go_previous() or the next change.
    const LoadedKit* take() noexcept;
    // Reader. The previous kit is no longer read.
    void let_go_previous() noexcept { previous_.store(nullptr, std::memory_order_seq_cst); }

private:
    // Under writer_: the replaced kits that neither reader cell names.
    void release_unused(Kits& out);

    std::atomic<std::uint64_t> key_{0};
    std::atomic<const LoadedKit*> slot_{nullptr};
    std::atomic<const LoadedKit*> in_use_{nullptr};
    std::atomic<const LoadedKit*> previous_{nullptr};
    static_assert(std::atomic<const LoadedKit*>::is_always_lock_free);

    mutable std::mutex writer_;
    std::shared_ptr<const LoadedKit> published_;
    Kits retired_;
};

}  // namespace korvane::rollick
