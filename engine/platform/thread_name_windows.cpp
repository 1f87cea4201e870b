/*
 * Names the calling thread through SetThreadDescription, looked up at run time in kernel32 and
 * skipped where absent; the name is passed as UTF-16.
 */
#include <windows.h>

#include "engine/platform/thread_name.h"
#include "engine/platform/wide_text.h"

namespace korvane::platform {

void name_this_thread(const char* name) {
    // Looked up, not imported: systems before Windows 10 1607 have no thread names.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    // The lookup runs once, on the first call; C++ makes this static's initialization thread-safe.
    static const auto set_description = [] {
        const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        FARPROC found = kernel != nullptr ? GetProcAddress(kernel, "SetThreadDescription") : nullptr;
        return reinterpret_cast<SetDescription>(reinterpret_cast<void*>(found));
    }();
    if (set_description != nullptr) set_description(GetCurrentThread(), wide_text(name).c_str());
}

}  // namespace korvane::platform
