#pragma once
// The Lumo device's text state: a JSON document carrying up to three user
// wavetables, each a spectrum per frame in base64.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/result.h"

namespace korvane::lumo {

struct UserTable {
    std::string name;
    std::string about;
    std::uint64_t frames = 0;  // clamped to 1..32 when built
    std::uint64_t harm = 0;    // harmonics per frame, clamped to 1..1023; also the record stride
    std::string data;          // base64 of frame-major 4-byte records
};

struct LumoTextState {
    std::optional<std::string> preset;
    std::vector<std::optional<UserTable>> user;
};

inline constexpr std::size_t kUserTableSlots = 3;
using UserTableSlots = std::array<std::optional<UserTable>, kUserTableSlots>;

Result<LumoTextState> read_wavetable_source(std::string_view json);
Result<UserTable> read_user_table(std::string_view json);
// null reads as an empty entry.
Result<std::optional<UserTable>> read_optional_user_table(std::string_view json);

// Entries 0..2 of "user", padded with empty ones. No text, a document that
// does not read or any bad entry gives three empty slots; nothing is reported.
UserTableSlots parse_lumo_text(std::optional<std::string_view> text);

// 64-bit FNV-1a of bytes, continuing from hash.
inline constexpr std::uint64_t kFnvOffset = 0xCBF29CE484222325ull;
std::uint64_t fnv1a(std::span<const std::uint8_t> bytes, std::uint64_t hash = kFnvOffset) noexcept;
std::uint64_t fnv1a(std::string_view text, std::uint64_t hash = kFnvOffset) noexcept;

// Decides whether the slots must be rebuilt: covers which slots are filled
// and each entry's name, data, frames and harm (its record stride), not "about".
std::uint64_t user_tables_change_hash(const UserTableSlots& slots) noexcept;

}  // namespace korvane::lumo
