/*
 * Converts the name to UTF-16, looks it up in the wide environment and converts the value back to
 * UTF-8.
 */
#include <cstdlib>

#include "engine/platform/environment.h"
#include "engine/platform/wide_text.h"

namespace korvane::platform {

std::optional<std::string> environment_text(const char* name) {
    const wchar_t* value = _wgetenv(wide_text(name).c_str());
    if (value == nullptr) return std::nullopt;
    return utf8_text(value);
}

}  // namespace korvane::platform
