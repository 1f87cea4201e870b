#include "engine/dsp/rollick/kit_handoff.h"

#include <algorithm>

namespace korvane::rollick {

void KitHandoff::release_unused(Kits& out) {
    // in_use_ before previous_: the reader fills previous_ before it moves
    // in_use_ on, so a kit leaving in_use_ is seen in one of them.
    const LoadedKit* in_use = in_use_.load(std::memory_order_seq_cst);
    const LoadedKit* previous = previous_.load(std::memory_order_seq_cst);
    auto unused = [&](const std::shared_ptr<const LoadedKit>& k) { return k.get() != in_use && k.get() != previous; };
    auto keep = std::stable_partition(retired_.begin(), retired_.end(), [&](const auto& k) { return !unused(k); });
    std::move(keep, retired_.end(), std::back_inserter(out));
    retired_.erase(keep, retired_.end());
}

KitHandoff::Kits KitHandoff::store(std::shared_ptr<const LoadedKit> kit) {
    Kits released;
    std::lock_guard lock(writer_);
    if (kit == published_) return released;
    slot_.store(kit.get(), std::memory_order_seq_cst);
    if (published_) retired_.push_back(std::move(published_));
    published_ = std::move(kit);
    release_unused(released);
    return released;
}

std::shared_ptr<const LoadedKit> KitHandoff::published() const {
    std::lock_guard lock(writer_);
    return published_;
}

std::size_t KitHandoff::collect() {
    Kits released;
    std::lock_guard lock(writer_);
    release_unused(released);
    return retired_.size();
}

const LoadedKit* KitHandoff::take() noexcept {
    const LoadedKit* taken = in_use_.load(std::memory_order_relaxed);
    const LoadedKit* kit = slot_.load(std::memory_order_seq_cst);
    if (kit == taken) return kit;
    previous_.store(taken, std::memory_order_seq_cst);
    // Announce the kit, then check it is still the published one: a writer
    // that replaced it in between either saw the announcement or is seen here.
    do {
        kit = slot_.load(std::memory_order_seq_cst);
        in_use_.store(kit, std::memory_order_seq_cst);
    } while (slot_.load(std::memory_order_seq_cst) != kit);
    return kit;
}

}  // namespace korvane::rollick
