#include "engine/dsp/lumo/table_ref.h"

namespace korvane::lumo {

TableRef TableRef::own(std::unique_ptr<MipTable> table) {
    auto* record = new detail::TableRecord;
    record->owned_by_table = true;
    record->strong.store(1, std::memory_order_relaxed);
    record->table.store(table.get(), std::memory_order_relaxed);
    return TableRef(record, table.release());
}

void TableRef::release() noexcept {
    if (record_ == nullptr) return;
    if (record_->strong.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // Read before the table goes: a bank slot's record may be refilled at once.
    const bool record_dies = record_->owned_by_table;
    delete table_;
    if (record_dies) delete record_;
}

}  // namespace korvane::lumo
