#pragma once
// What Windows says of an error code, as one line without its closing full
// stop; empty when it has nothing to say. `module` names a library whose own
// messages come first (null: the system's alone).
#include <string>

namespace korvane::platform {

std::string system_message(unsigned long code, void* module = nullptr);

}  // namespace korvane::platform
