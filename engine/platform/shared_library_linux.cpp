/*
 * Wraps dlopen, dlsym, dladdr and dlclose. open_system_library differs from open_library only in
 * turning the loader's out-of-memory failures into bad_alloc. own_module_symbol goes from an
 * address to its module and back through dladdr.
 */
#include <dlfcn.h>

#include <cerrno>
#include <new>
#include <string_view>

#include "engine/platform/shared_library.h"

namespace korvane::platform {

void* open_library(const std::string& path, std::string* error) {
    // RTLD_NOW resolves every symbol at load, so an unresolved one fails here rather than at its
    // first call. RTLD_LOCAL keeps the module's symbols from libraries loaded later.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr && error != nullptr) {
        const char* why = dlerror();
        *error = why != nullptr ? why : "dlopen failed";
    }
    return library;
}

void* open_system_library(const std::string& name, std::string& error) {
    // errno is cleared first, so a value left by earlier calls is not taken for the loader's
    // ENOMEM.
    errno = 0;
    void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library != nullptr) return library;
    // The loader's allocations set errno; its own words, when even they did not fit, are these.
    const int code = errno;
    const char* why = dlerror();
    const std::string_view said = why != nullptr ? why : "";
    if (code == ENOMEM || said == "out of memory") throw std::bad_alloc();
    error = why != nullptr ? why : "dlopen failed";
    return nullptr;
}

bool loader_searches_for(const std::string& path) { return path.find('/') == std::string::npos; }

void* library_symbol(void* library, const char* name) { return dlsym(library, name); }

void close_library(void* library) {
    if (library != nullptr) dlclose(library);
}

std::optional<std::string> module_path_of(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return std::nullopt;
    return std::string(info.dli_fname);
}

void* own_module_symbol(const void* address, const char* name) {
    Dl_info own{};
    if (dladdr(address, &own) == 0 || own.dli_fname == nullptr) return nullptr;
    // RTLD_NOLOAD returns a handle only to a module already loaded. The dlclose below drops the
    // count this dlopen added.
    void* library = dlopen(own.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return nullptr;
    void* symbol = dlsym(library, name);
    dlclose(library);
    // Not one found through the module's dependencies.
    Dl_info found{};
    // dlsym on a handle also searches the module's dependencies, so a symbol whose base address
    // differs belongs to another module.
    if (symbol == nullptr || dladdr(symbol, &found) == 0 || found.dli_fbase != own.dli_fbase) return nullptr;
    return symbol;
}

void pin_module_of(const void*) {}

}  // namespace korvane::platform
