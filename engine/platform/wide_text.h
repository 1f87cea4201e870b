#pragma once
// UTF-8 and the UTF-16 text of the Windows API; malformed input becomes U+FFFD.
#include <string>
#include <string_view>

namespace korvane::platform {

std::wstring wide_text(std::string_view utf8);
std::string utf8_text(std::wstring_view utf16);

}  // namespace korvane::platform
