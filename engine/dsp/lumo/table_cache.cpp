#include "engine/dsp/lumo/table_cache.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "engine/dsp/lumo/wavetable_bank.h"

namespace korvane::lumo {

class TableRefAccess {
public:
    static TableRef adopt(detail::TableRecord* record, const MipTable* table) noexcept {
        return TableRef(record, table);
    }
    static detail::TableRecord* record(const TableRef& ref) noexcept { return ref.record_; }
    static void forget(TableRef& ref) noexcept {
        ref.record_ = nullptr;
        ref.table_ = nullptr;
    }
};

namespace {

// Bounded queue for many producers and consumers; each cell's turn counts
// its laps (even: free for lap n, odd: filled in lap n).
class RetireQueue {
public:
    bool try_push(detail::TableRecord* record, const MipTable* table) noexcept {
        std::uint64_t head = head_.load(std::memory_order_acquire);
        for (;;) {
            Cell& cell = cells_[head % kRetireQueueCapacity];
            const std::uint64_t lap = head / kRetireQueueCapacity;
            if (cell.turn.load(std::memory_order_acquire) == 2 * lap) {
                if (head_.compare_exchange_strong(head, head + 1, std::memory_order_acq_rel)) {
                    cell.record = record;
                    cell.table = table;
                    cell.turn.store(2 * lap + 1, std::memory_order_release);
                    return true;
                }
            } else {
                const std::uint64_t seen = head;
                head = head_.load(std::memory_order_acquire);
                if (head == seen) return false;
            }
        }
    }

    bool try_pop(detail::TableRecord*& record, const MipTable*& table) noexcept {
        std::uint64_t tail = tail_.load(std::memory_order_acquire);
        for (;;) {
            Cell& cell = cells_[tail % kRetireQueueCapacity];
            const std::uint64_t lap = tail / kRetireQueueCapacity;
            if (cell.turn.load(std::memory_order_acquire) == 2 * lap + 1) {
                if (tail_.compare_exchange_strong(tail, tail + 1, std::memory_order_acq_rel)) {
                    record = cell.record;
                    table = cell.table;
                    cell.turn.store(2 * lap + 2, std::memory_order_release);
                    return true;
                }
            } else {
                const std::uint64_t seen = tail;
                tail = tail_.load(std::memory_order_acquire);
                if (tail == seen) return false;
            }
        }
    }

    bool holds_any() const noexcept {
        return head_.load(std::memory_order_acquire) != tail_.load(std::memory_order_acquire);
    }

private:
    struct Cell {
        std::atomic<std::uint64_t> turn{0};
        detail::TableRecord* record = nullptr;
        const MipTable* table = nullptr;
    };
    Cell cells_[kRetireQueueCapacity];
    alignas(64) std::atomic<std::uint64_t> head_{0};
    alignas(64) std::atomic<std::uint64_t> tail_{0};
};

struct Slot {
    detail::TableRecord record;  // lives for the process, so lookups may always read its count
    std::mutex build;
};

struct TableCache {
    Slot slots[kBankSize];
    RetireQueue retired;
    std::atomic<std::uint64_t> builds{0};
};

// A namespace-scope object, built before any call: there is no first-use step,
// so an audio-thread lookup never runs an initialiser or takes its guard.
#if defined(_WIN32)
TableCache g_cache;  // winpthreads' mutex has no constant initialiser
#else
constinit TableCache g_cache;
#endif

// A new reference to the slot's table when it is alive: the count is raised
// by compare-and-swap from a non-zero value only.
TableRef try_acquire(detail::TableRecord& record) noexcept {
    std::uint32_t count = record.strong.load(std::memory_order_acquire);
    while (count != 0) {
        if (record.strong.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel, std::memory_order_acquire))
            return TableRefAccess::adopt(&record, record.table.load(std::memory_order_acquire));
    }
    return {};
}

}  // namespace

TableRef wavetable(std::size_t index) {
    drain_retired_tables();
    Slot& slot = g_cache.slots[std::min(index, kBankSize - 1)];
    if (TableRef live = try_acquire(slot.record)) return live;
    std::lock_guard lock(slot.build);
    if (TableRef live = try_acquire(slot.record)) return live;
    std::unique_ptr<MipTable> table = build_bank_table(index);
    // The count is 0 here and only this builder, under the slot's lock, may raise it from 0.
    slot.record.table.store(table.get(), std::memory_order_release);
    slot.record.strong.store(1, std::memory_order_release);
    g_cache.builds.fetch_add(1, std::memory_order_relaxed);
    return TableRefAccess::adopt(&slot.record, table.release());
}

TableRef live_wavetable(std::size_t index) noexcept {
    return try_acquire(g_cache.slots[std::min(index, kBankSize - 1)].record);
}

bool retire_table(TableRef& ref) noexcept {
    detail::TableRecord* record = TableRefAccess::record(ref);
    if (record == nullptr) return true;
    // Not the last reference: dropping it frees nothing.
    std::uint32_t count = record->strong.load(std::memory_order_relaxed);
    while (count > 1) {
        if (record->strong.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel,
                                                 std::memory_order_relaxed)) {
            TableRefAccess::forget(ref);
            return true;
        }
    }
    if (!g_cache.retired.try_push(record, ref.get())) return false;
    TableRefAccess::forget(ref);
    return true;
}

std::size_t drain_retired_tables() {
    std::size_t released = 0;
    detail::TableRecord* record = nullptr;
    const MipTable* table = nullptr;
    while (g_cache.retired.try_pop(record, table)) {
        TableRefAccess::adopt(record, table).reset();
        ++released;
    }
    return released;
}

bool retired_tables_waiting() noexcept { return g_cache.retired.holds_any(); }

std::uint64_t wavetable_build_count() noexcept { return g_cache.builds.load(std::memory_order_relaxed); }

}  // namespace korvane::lumo
