/*
 * Resolves a device key to its catalogue row and holds the one community row. find_row maps the
 * brindle alias to quill, checks the community row in an atomic cell, then scans the main and the
 * further rows in order; registration fills that cell once by a compare-exchange from null.
 */
#include "engine/catalogue/find_row.h"

#include <atomic>

#include "engine/catalogue/builtin_rows.h"

namespace korvane::catalogue {
namespace {

std::atomic<const BuiltinRow*> g_community_row{nullptr};

bool is_brindle(std::string_view key) {
    constexpr std::string_view brindle = "brindle";
    if (key.size() != brindle.size()) return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        char c = key[i];
        // Only ASCII A to Z are folded, so the alias matches brindle in any mix of case and
        // nothing else.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != brindle[i]) return false;
    }
    return true;
}

const BuiltinRow* search(std::span<const BuiltinRow> rows, std::string_view key) {
    for (const BuiltinRow& row : rows)
        if (row.key == key) return &row;
    return nullptr;
}

}  // namespace

const BuiltinRow* find_row(std::string_view key) {
    // The alias applies before the community check, so a community row keyed brindle could never
    // be found.
    if (is_brindle(key)) key = "quill";
    if (const BuiltinRow* community = community_row(); community && community->key == key)
        return community;
    if (const BuiltinRow* row = search(main_rows(), key)) return row;
    return search(further_rows(), key);
}

bool register_community_row(const BuiltinRow* row) {
    if (row == nullptr) return false;
    const BuiltinRow* expected = nullptr;
    // The exchange succeeds only while the cell is null, so among racing callers exactly one row
    // is stored.
    return g_community_row.compare_exchange_strong(expected, row, std::memory_order_acq_rel);
}

const BuiltinRow* community_row() { return g_community_row.load(std::memory_order_acquire); }

}  // namespace korvane::catalogue
