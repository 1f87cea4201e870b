#include <windows.h>

#include "engine/platform/shared_library.h"
#include "engine/platform/wide_text.h"

namespace korvane::platform {
namespace {

HMODULE module_holding(const void* address, DWORD extra_flags) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | extra_flags, static_cast<LPCWSTR>(address),
                            &module))
        return nullptr;
    return module;
}

}  // namespace

void* open_library(const std::string& path, std::string* error) {
    HMODULE library = LoadLibraryExW(wide_text(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr && error != nullptr)
        *error = "LoadLibraryExW failed with error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(library);
}

bool loader_searches_for(const std::string& path) {
    const bool drive = path.size() >= 2 && path[1] == ':' &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    return !drive && path.find_first_of("/\\") == std::string::npos;
}

void* library_symbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void close_library(void* library) {
    if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

std::optional<std::string> module_path_of(const void* address) {
    HMODULE module = module_holding(address, GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT);
    if (module == nullptr) return std::nullopt;
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return std::nullopt;
        if (n < path.size()) {
            path.resize(n);
            return utf8_text(path);
        }
        path.resize(path.size() * 2);
    }
}

// A DLL's export table holds only what it defines itself.
void* own_module_symbol(const void* address, const char* name) {
    HMODULE module = module_holding(address, GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT);
    return module != nullptr ? reinterpret_cast<void*>(GetProcAddress(module, name)) : nullptr;
}

void pin_module_of(const void* address) { module_holding(address, GET_MODULE_HANDLE_EX_FLAG_PIN); }

}  // namespace korvane::platform
