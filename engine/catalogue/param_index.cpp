/*
 * Maps parameter names to their row positions in the Lumo and Quill tables. On its first call,
 * each public lookup builds its map from the static row tables and keeps it in a function-local
 * static. Later calls answer with a hash lookup, and a name missing from the table gives none.
 */
#include "engine/catalogue/param_index.h"

#include <unordered_map>

#include "engine/catalogue/builtin_rows.h"

namespace korvane::catalogue {
namespace {

using NameIndex = std::unordered_map<std::string_view, std::size_t>;

// Looks in the static tables only: the community cell never holds these keys.
const BuiltinRow& static_row(std::string_view key) {
    // Searches main_rows before further_rows, and the first row whose key matches wins.
    for (auto rows : {main_rows(), further_rows()})
        for (const BuiltinRow& row : rows)
            if (row.key == key) return row;
    // A key found in neither table stops the process here, so only built-in keys may be passed.
    __builtin_trap();
}

const NameIndex* build_index(std::string_view key) {
    auto* index = new NameIndex;  // kept for the life of the process
    const BuiltinRow& row = static_row(key);
    // If a name repeats within a row, emplace keeps its first position.
    for (std::size_t i = 0; i < row.params.size(); ++i) index->emplace(row.params[i].name, i);
    return index;
}

std::optional<std::size_t> look_up(const NameIndex& index, std::string_view name) {
    auto it = index.find(name);
    if (it == index.end()) return std::nullopt;
    return it->second;
}

}  // namespace

std::optional<std::size_t> lumo_param_index(std::string_view name) {
    // The language runs this initialiser once, on the first call, even when calls race.
    static const NameIndex* const index = build_index("lumo");
    return look_up(*index, name);
}

std::optional<std::size_t> quill_param_index(std::string_view name) {
    static const NameIndex* const index = build_index("quill");
    return look_up(*index, name);
}

}  // namespace korvane::catalogue
