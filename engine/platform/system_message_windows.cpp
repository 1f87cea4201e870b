/*
 * Turns an error code into UTF-8 text through FormatMessageW, searching the given module's message
 * table as well as the system's, then strips trailing full stops and whitespace from the text.
 */
#include <windows.h>

#include <cwctype>

#include "engine/platform/system_message.h"
#include "engine/platform/wide_text.h"

namespace korvane::platform {

std::string system_message(unsigned long code, void* module) {
    wchar_t* text = nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                        (module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : 0);
    const DWORD length = FormatMessageW(flags, static_cast<HMODULE>(module), code, 0, reinterpret_cast<wchar_t*>(&text),
                                        0, nullptr);
    std::wstring said = length > 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
    // Frees the buffer the call allocated; LocalFree ignores the null pointer left when the call
    // fails.
    LocalFree(text);
    while (!said.empty() && (said.back() == L'.' || std::iswspace(said.back()))) said.pop_back();
    return utf8_text(said);
}

}  // namespace korvane::platform
