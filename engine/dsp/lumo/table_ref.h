#pragma once
// A counted reference to an immutable MipTable, shared by devices, voices and
// the bank cache. Copying it never allocates. Dropping the last reference
// frees the table, so on the audio thread give references up with
// retire_table (table_cache.h) instead of letting them go out of scope.
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/dsp/lumo/mip_table.h"

namespace korvane::lumo {

namespace detail {
// The count lives apart from the table: bank slots keep their record for the
// whole process (so a lookup may raise a count it can still read after the
// table is gone), user tables get a record of their own that dies with them.
struct TableRecord {
    std::atomic<std::uint32_t> strong{0};
    std::atomic<const MipTable*> table{nullptr};
    bool owned_by_table = false;
};
}  // namespace detail

class TableRef {
public:
    TableRef() noexcept = default;
    ~TableRef() { release(); }
    TableRef(const TableRef& other) noexcept : record_(other.record_), table_(other.table_) {
        if (record_ != nullptr) record_->strong.fetch_add(1, std::memory_order_relaxed);
    }
    TableRef(TableRef&& other) noexcept : record_(other.record_), table_(other.table_) {
        other.record_ = nullptr;
        other.table_ = nullptr;
    }
    TableRef& operator=(TableRef other) noexcept {
        swap(other);
        return *this;
    }
    void swap(TableRef& other) noexcept {
        std::swap(record_, other.record_);
        std::swap(table_, other.table_);
    }

    const MipTable* get() const noexcept { return table_; }
    const MipTable& operator*() const noexcept { return *table_; }
    const MipTable* operator->() const noexcept { return table_; }
    explicit operator bool() const noexcept { return table_ != nullptr; }
    friend bool operator==(const TableRef& a, const TableRef& b) noexcept { return a.table_ == b.table_; }

    // Gives this reference up; when it was the last one the table is freed here.
    void reset() noexcept {
        release();
        record_ = nullptr;
        table_ = nullptr;
    }
    // References held to this table now (for tests and diagnostics).
    std::uint32_t use_count() const noexcept {
        return record_ != nullptr ? record_->strong.load(std::memory_order_relaxed) : 0;
    }

    // A new table with a record of its own and one reference.
    static TableRef own(std::unique_ptr<MipTable> table);

private:
    friend class TableRefAccess;
    TableRef(detail::TableRecord* record, const MipTable* table) noexcept : record_(record), table_(table) {}
    void release() noexcept;

    detail::TableRecord* record_ = nullptr;
    const MipTable* table_ = nullptr;
};

}  // namespace korvane::lumo
