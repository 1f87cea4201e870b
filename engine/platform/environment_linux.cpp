/*
 * Returns a copy of the variable's bytes as getenv gives them, or none when it is unset.
 */
#include <cstdlib>

#include "engine/platform/environment.h"

namespace korvane::platform {

std::optional<std::string> environment_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace korvane::platform
