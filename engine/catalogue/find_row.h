#pragma once
#include <string_view>

#include "engine/catalogue/builtin_row.h"

namespace korvane::catalogue {

// The device row of a key: the registered community row first, then the main
// rows, then the further rows. "brindle" in any letter case reads as "quill".
const BuiltinRow* find_row(std::string_view key);

// Fills the process-wide community row cell. The first row written stays for
// the life of the process (the row and its texts must live as long); later
// calls change nothing and return false.
bool register_community_row(const BuiltinRow* row);

// The registered community row, or null before registration.
const BuiltinRow* community_row();

}  // namespace korvane::catalogue
