#include "engine/dsp/lumo/text_state.h"

#include "engine/json/json.h"

namespace korvane::lumo {
namespace {

const json::Record<UserTable>& user_table_record() {
    static const json::Record<UserTable> record(
        "UserTable", json::required("name", &UserTable::name), json::required("about", &UserTable::about),
        json::required("frames", &UserTable::frames), json::required("harm", &UserTable::harm),
        json::required("data", &UserTable::data));
    return record;
}

const json::Record<LumoTextState>& text_state_record() {
    static const json::Record<LumoTextState> record(
        "LumoTextState", json::optional("preset", &LumoTextState::preset),
        json::optional("user", &LumoTextState::user,
                       json::first_of<kUserTableSlots>(json::nullable(user_table_record()))));
    return record;
}

}  // namespace

// The document itself is an object only; its tables may also be arrays.
Result<LumoTextState> read_wavetable_source(std::string_view text) {
    return json::read(text, json::ObjectOnly(text_state_record()));
}

Result<UserTable> read_user_table(std::string_view text) { return json::read(text, user_table_record()); }

Result<std::optional<UserTable>> read_optional_user_table(std::string_view text) {
    return json::read(text, json::nullable(user_table_record()));
}

UserTableSlots parse_lumo_text(std::optional<std::string_view> text) {
    UserTableSlots slots;
    if (!text) return slots;
    Result<LumoTextState> state = read_wavetable_source(*text);
    if (!state.ok()) return slots;
    std::vector<std::optional<UserTable>>& user = state.value().user;
    for (std::size_t i = 0; i < user.size(); ++i) slots[i] = std::move(user[i]);
    return slots;
}

std::uint64_t fnv1a(std::span<const std::uint8_t> bytes, std::uint64_t hash) noexcept {
    for (std::uint8_t b : bytes) {
        hash ^= b;
        hash *= 0x100000001B3ull;
    }
    return hash;
}

std::uint64_t fnv1a(std::string_view text, std::uint64_t hash) noexcept {
    return fnv1a(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), hash);
}

std::uint64_t user_tables_change_hash(const UserTableSlots& slots) noexcept {
    std::uint64_t hash = kFnvOffset;
    for (const std::optional<UserTable>& table : slots) {
        // Which slots are filled counts too: a table moved to another slot is a change.
        const std::uint8_t present = table ? 1 : 0;
        hash = fnv1a(std::span(&present, 1), hash);
        if (!table) continue;
        hash = fnv1a(table->name, hash);
        hash = fnv1a(table->data, hash);
        hash += table->frames;
        // Hashed behind a separator, not added: a sum, or a byte xor-ed straight
        // onto the sum, would let frames and harm trade places unseen.
        std::uint8_t harm[9] = {0xFF};
        for (int i = 0; i < 8; ++i) harm[i + 1] = static_cast<std::uint8_t>(table->harm >> (8 * i));
        hash = fnv1a(harm, hash);
    }
    return hash;
}

}  // namespace korvane::lumo
