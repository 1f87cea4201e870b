/*
 * Wraps LoadLibraryExW, GetProcAddress and GetModuleHandleExW, passing paths through wide_text.
 * load_error_text gives every failed load the same wording: plain words for common codes,
 * otherwise the system's message, always followed by the number. module_holding finds the module
 * behind an address for the path lookup, the own-symbol lookup and pinning.
 */
#include <windows.h>

#include <cwctype>
#include <new>

#include "engine/platform/shared_library.h"
#include "engine/platform/system_message.h"
#include "engine/platform/wide_text.h"

namespace korvane::platform {
namespace {

// FROM_ADDRESS makes the pointer an address inside the module rather than a name. extra_flags
// chooses between leaving the module's count unchanged and pinning it.
HMODULE module_holding(const void* address, DWORD extra_flags) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | extra_flags, static_cast<LPCWSTR>(address),
                            &module))
        return nullptr;
    return module;
}

// The loader's usual refusals in words; the number stays, for what the table lacks and for searches.
std::string load_error_text(DWORD code) {
    struct Known {
        DWORD code;
        const char* words;
    };
    static constexpr Known known[] = {
        {ERROR_FILE_NOT_FOUND, "the file was not found"},
        {ERROR_PATH_NOT_FOUND, "the folder was not found"},
        {ERROR_ACCESS_DENIED, "access is denied"},
        {ERROR_SHARING_VIOLATION, "the file is in use by another program"},
        {ERROR_NOT_ENOUGH_MEMORY, "there is not enough memory"},
        {ERROR_OUTOFMEMORY, "there is not enough memory"},
        {ERROR_BAD_FORMAT, "it is not a Windows module"},
        {ERROR_INVALID_NAME, "the path is not a valid file name"},
        {ERROR_MOD_NOT_FOUND, "the file or a library it needs was not found"},
        {ERROR_PROC_NOT_FOUND, "a library it needs lacks a function it uses"},
        {ERROR_BAD_EXE_FORMAT, "it is not a 64-bit Windows module"},
        {ERROR_FILENAME_EXCED_RANGE, "the path is too long"},
        {ERROR_DLL_INIT_FAILED, "its initialisation failed"},
        {577, "Windows cannot verify its signature"},  // ERROR_INVALID_IMAGE_HASH
    };
    // Known codes get their words, and other codes get the system's message, or "Windows refused
    // it" when that message is empty; the number follows either way. Code 126 gives "the file or a
    // library it needs was not found (error 126)".
    const std::string number = "(error " + std::to_string(code) + ")";
    for (const Known& k : known)
        if (k.code == code) return std::string(k.words) + " " + number;
    const std::string said = system_message(code);
    return (said.empty() ? std::string("Windows refused it") : said) + " " + number;
}

}  // namespace

void* open_library(const std::string& path, std::string* error) {
    // With a full path, LOAD_WITH_ALTERED_SEARCH_PATH makes the loader look for the module's
    // dependencies in the module's own folder first.
    HMODULE library = LoadLibraryExW(wide_text(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr && error != nullptr) *error = load_error_text(GetLastError());
    return reinterpret_cast<void*>(library);
}

void* open_system_library(const std::string& name, std::string& error) {
    // LOAD_LIBRARY_SEARCH_DEFAULT_DIRS searches the application folder, System32 and folders added
    // to the search, but not the current folder.
    HMODULE library = LoadLibraryExW(wide_text(name).c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (library != nullptr) return reinterpret_cast<void*>(library);
    const DWORD code = GetLastError();
    // Memory codes throw rather than return, so the caller fails for now and can try again later.
    if (code == ERROR_NOT_ENOUGH_MEMORY || code == ERROR_OUTOFMEMORY) throw std::bad_alloc();
    error = load_error_text(code);
    return nullptr;
}

bool loader_searches_for(const std::string& path) {
    // A letter followed by a colon marks a drive path even without a separator: "c:Tolva.clap"
    // names a file, not a bare name.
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
        // GetModuleFileNameW fills the whole buffer when the path is too long, so n equal to the
        // size means grow and ask again. A 300-character path first returns 260 with MAX_PATH,
        // then fits in the 520-character buffer.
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

// Pinning keeps the module loaded until the process ends; a failed lookup is ignored.
void pin_module_of(const void* address) { module_holding(address, GET_MODULE_HANDLE_EX_FLAG_PIN); }

}  // namespace korvane::platform
