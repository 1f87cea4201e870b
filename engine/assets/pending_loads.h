#pragma once
// A table of background loads by 64-bit request key: equal requests share one
// load, a finished result is handed out again without loading, and a few
// results nobody holds any more stay for later requests. Each entry is
// loading (with weak references to the hand-off records waiting for it and
// the load's progress when it reports one), ready (the result and the use
// stamp it got when published or last handed out) or failed (a message). A
// load that what ran out (memory, threads) stopped fails for now: it answers
// failed until the key is asked for again, which loads it again.
// One lock guards the table; it is never held while anything is read or
// decoded.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/assets/load_progress.h"
#include "engine/assets/shared_handoff.h"

namespace korvane::assets {

enum class LoadState : std::uint8_t { absent, pending, ready, failed };

template <class T>
struct LoadStatus {
    LoadState state = LoadState::absent;
    std::shared_ptr<const T> value;  // ready
    std::string message;             // failed
    float progress = 0.0f;           // pending
};

template <class T>
class PendingLoads {
public:
    using Shared = std::shared_ptr<const T>;
    using Receiver = SharedHandoff<T>;
    using Status = LoadStatus<T>;

    struct Begun {
        Status status;
        bool start = false;  // the caller must now run the load and publish it
    };

    // keep: how many finished results that nothing else holds survive an eviction.
    explicit PendingLoads(std::size_t keep = 2) : keep_(keep) {}
    PendingLoads(const PendingLoads&) = delete;
    PendingLoads& operator=(const PendingLoads&) = delete;

    // Ready or failed from an earlier load of key, or pending: the receiver
    // (when given) is added to the waiters of a running load, or the key is
    // entered as loading with progress (when given) and `start` is set, after
    // unused results were evicted.
    Begun begin(std::uint64_t key, const std::shared_ptr<Receiver>& receiver,
                std::shared_ptr<const LoadProgress> progress = nullptr) {
        std::vector<Shared> evicted;  // freed once the lock is released
        std::lock_guard hold(lock_);
        ++uses_;
        auto found = entries_.find(key);
        if (found != entries_.end()) {
            if (const auto* f = std::get_if<Failed>(&found->second); f != nullptr && f->for_now) {
                entries_.erase(found);
                found = entries_.end();
            }
        }
        if (found != entries_.end()) {
            if (auto* r = std::get_if<Ready>(&found->second)) {
                r->stamp = uses_;
            } else if (auto* l = std::get_if<Loading>(&found->second); l != nullptr && receiver) {
                l->waiting.push_back(receiver);
            }
            return {status_of(found->second), false};
        }
        evict(evicted);
        Loading entry{{}, std::move(progress)};
        if (receiver) entry.waiting.push_back(receiver);
        entries_.insert_or_assign(key, std::move(entry));
        return {{LoadState::pending, nullptr, {}, 0.0f}, true};
    }

    // The load finished: the value goes into every waiting receiver that
    // still exists and still wants key, then into the table as ready.
    void publish(std::uint64_t key, Shared value) { finish(key, std::move(value), {}, false); }

    // The load failed or could not start: the key answers failed with message
    // until evicted; no receiver is touched and the waiters are dropped.
    void fail(std::uint64_t key, std::string message) { finish(key, nullptr, std::move(message), false); }
    // The same, until the key is asked for again (begin loads it again).
    void fail_for_now(std::uint64_t key, std::string message) {
        finish(key, nullptr, std::move(message), true);
    }

    // Waits while key is loading, at most until the deadline (pending then).
    Status wait_until(std::uint64_t key, std::chrono::steady_clock::time_point deadline) {
        {
            std::unique_lock hold(lock_);
            while (loading(key)) {
                if (finished_.wait_until(hold, deadline) == std::cv_status::timeout && loading(key)) {
                    return {LoadState::pending, nullptr, {}, 0.0f};
                }
            }
        }
        return status(key);
    }

    // The same for a duration; one too long for the clock waits for the end.
    Status wait_for(std::uint64_t key, std::uint64_t seconds, std::uint32_t nanoseconds) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point now = Clock::now();
        const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count() - 2;
        if (room <= 0 || seconds >= static_cast<std::uint64_t>(room)) return wait_until(key, Clock::time_point::max());
        return wait_until(key, now + std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds));
    }

    // The entry's answer without waiting; a ready stamp is not refreshed.
    Status status(std::uint64_t key) const {
        std::lock_guard hold(lock_);
        const auto found = entries_.find(key);
        if (found == entries_.end()) return {};
        return status_of(found->second);
    }

    std::size_t size() const {
        std::lock_guard hold(lock_);
        return entries_.size();
    }

private:
    struct Loading {
        std::vector<std::weak_ptr<Receiver>> waiting;
        std::shared_ptr<const LoadProgress> progress;
    };
    struct Ready {
        Shared value;
        std::uint64_t stamp = 0;
    };
    struct Failed {
        std::string message;
        bool for_now = false;
    };
    using Entry = std::variant<Loading, Ready, Failed>;

    static Status status_of(const Entry& entry) {
        if (const auto* l = std::get_if<Loading>(&entry)) {
            return {LoadState::pending, nullptr, {}, l->progress ? l->progress->get() : 0.0f};
        }
        if (const auto* r = std::get_if<Ready>(&entry)) return {LoadState::ready, r->value, {}, 0.0f};
        return {LoadState::failed, nullptr, std::get<Failed>(entry).message, 0.0f};
    }

    bool loading(std::uint64_t key) const {
        const auto found = entries_.find(key);
        return found != entries_.end() && std::holds_alternative<Loading>(found->second);
    }

    // Under the lock: of the ready results held by the table alone and the
    // failed entries (stamp 0), the `keep_` most recently used stay.
    void evict(std::vector<Shared>& evicted) {
        struct Candidate {
            std::uint64_t key;
            std::uint64_t stamp;
        };
        std::vector<Candidate> candidates;
        for (const auto& [key, entry] : entries_) {
            if (const auto* r = std::get_if<Ready>(&entry)) {
                if (r->value.use_count() == 1) candidates.push_back({key, r->stamp});
            } else if (std::holds_alternative<Failed>(entry)) {
                candidates.push_back({key, 0});
            }
        }
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return a.stamp > b.stamp; });
        for (std::size_t i = keep_; i < candidates.size(); ++i) {
            const auto found = entries_.find(candidates[i].key);
            if (auto* r = std::get_if<Ready>(&found->second)) evicted.push_back(std::move(r->value));
            entries_.erase(found);
        }
    }

    // Never leaves key loading: the entry's own node is reused, so publishing
    // needs no memory; a delivery that runs out of it only skips receivers,
    // which find the result in the table when they ask again.
    void finish(std::uint64_t key, Shared value, std::string message, bool for_now) noexcept {
        // What the table lets go of is dropped after the lock is released.
        std::vector<std::weak_ptr<Receiver>> waiting;
        std::vector<std::shared_ptr<Receiver>> receivers;
        typename Receiver::Released released;
        std::lock_guard hold(lock_);
        auto node = entries_.extract(key);
        if (node) {
            if (auto* l = std::get_if<Loading>(&node.mapped())) waiting = std::move(l->waiting);
        }
        ++uses_;
        if (value) {
            try {
                for (const auto& weak : waiting) {
                    std::shared_ptr<Receiver> receiver = weak.lock();
                    if (!receiver || receiver->wanted_key() != key) continue;
                    typename Receiver::Released let_go = receiver->store(value);
                    receivers.push_back(std::move(receiver));
                    std::move(let_go.begin(), let_go.end(), std::back_inserter(released));
                }
            } catch (...) {
            }
        }
        Entry done = value ? Entry(Ready{std::move(value), uses_}) : Entry(Failed{std::move(message), for_now});
        if (node) {
            node.mapped() = std::move(done);
            entries_.insert(std::move(node));
        } else {
            try {
                entries_.insert_or_assign(key, std::move(done));
            } catch (...) {
            }
        }
        finished_.notify_all();
    }

    const std::size_t keep_;
    mutable std::mutex lock_;
    std::condition_variable finished_;
    std::map<std::uint64_t, Entry> entries_;
    std::uint64_t uses_ = 0;
};

}  // namespace korvane::assets
