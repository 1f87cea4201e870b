#pragma once
// Environment variables as UTF-8 text.
#include <optional>
#include <string>

namespace korvane::platform {

// None when the variable is unset. Linux gives its bytes as they are; Windows its UTF-16 value converted
// (malformed UTF-16 becomes U+FFFD), so names outside the code page survive.
std::optional<std::string> environment_text(const char* name);

}  // namespace korvane::platform
