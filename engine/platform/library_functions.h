#pragma once
// A system library opened for a table of its functions (see loaded_once.h), in the words every
// such table gives: "{file} could not be loaded: {why}".
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The files a table's libraries are opened from: their sonames, or others a test names. What a
// test names stays reachable and is never freed, so a loader thread may read it at any time.
class LibraryFiles {
public:
    std::string file(std::size_t library, const char* soname) const {
        std::lock_guard hold(lock_);
        return tested_ != nullptr && library < tested_->size() ? (*tested_)[library] : std::string(soname);
    }
    // Empty: the sonames again.
    void name_for_testing(std::vector<std::string> files) {
        std::lock_guard hold(lock_);
        if (tested_ == nullptr) tested_ = new std::vector<std::string>();
        *tested_ = std::move(files);
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string>* tested_ = nullptr;
};

}  // namespace korvane::platform
