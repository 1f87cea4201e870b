#pragma once
// A system library opened for a table of its functions (see loaded_once.h), in the words every
// such table gives: "{file} could not be loaded: {why}".
#include <string>
#include <string_view>

#include "engine/platform/shared_library.h"

namespace korvane::platform {

// The library, or nullptr with the reason in error; memory that runs out throws bad_alloc. What
// is opened stays open: unloading a library whose dependencies may have started threads or
// registered handlers is not safe.
inline void* open_for_functions(const std::string& file, std::string& error) {
    std::string why;
    void* library = open_system_library(file, why);
    if (library != nullptr) return library;
    // The loader begins its reasons with the file's name, which the message gives already.
    std::string_view reason = why;
    if (reason.starts_with(file) && reason.substr(file.size()).starts_with(": ")) reason.remove_prefix(file.size() + 2);
    error = file + " could not be loaded: " + std::string(reason);
    return nullptr;
}

// The library's function of that name into slot; false, saying so in error, when it lacks it.
template <class Function>
bool resolve_function(void* library, const std::string& file, const char* name, Function& slot, std::string& error) {
    slot = reinterpret_cast<Function>(library_symbol(library, name));
    if (slot != nullptr) return true;
    error = file + " could not be loaded: it lacks " + name;
    return false;
}

}  // namespace korvane::platform
