#pragma once
// Loading plug-in modules and finding the module a piece of code lives in: dlopen on Linux,
// LoadLibraryW on Windows. Paths are UTF-8 text on both.
#include <optional>
#include <string>

namespace korvane::platform {

// The module, loaded with its symbols resolved now and kept to itself; nullptr with the reason
// in error (when given) on failure.
void* open_library(const std::string& path, std::string* error = nullptr);
void* library_symbol(void* library, const char* name);
void close_library(void* library);

// A library of the system by its file name ("libX11.so.6"), for what is loaded on first use and
// kept: as open_library, except that memory that ran out while the loader worked throws
// bad_alloc, so that the caller fails for now and tries again once memory is back.
void* open_system_library(const std::string& name, std::string& error);

// Whether the loader would look for this text in its own folders rather than take it as a file:
// a bare name such as "Tolva.clap". On Windows a text with a folder separator, a drive letter
// (C:\Program Files\…) or a UNC prefix (\\server\share\…) names a file already; on Linux one
// with a '/'.
bool loader_searches_for(const std::string& path);

// The file of the module that holds the address.
std::optional<std::string> module_path_of(const void* address);
// The named symbol of the module that holds the address, when that module itself defines it.
void* own_module_symbol(const void* address, const char* name);
// Keeps the module that holds the address loaded until the process ends (hosts keep pointers
// into its tables); on Linux the link does that already.
void pin_module_of(const void* address);

}  // namespace korvane::platform
