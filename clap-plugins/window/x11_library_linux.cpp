#include <string>
#include <utility>
#include <vector>

#include "clap-plugins/window/x11_library.h"
#include "clap-plugins/window/x11_library_testing.h"
#include "engine/platform/library_functions.h"
#include "engine/platform/loaded_once.h"

namespace korvane::window {
namespace {

// Its ABI has held under this soname.
constexpr const char* kSoname = "libX11.so.6";

constinit platform::LibraryFiles files_in_use;

bool load(X11Functions& table, std::string& error) {
    const std::string file = files_in_use.file(0, kSoname);
    void* x11 = platform::open_for_functions(file, error);
    if (x11 == nullptr) return false;
#define KORVANE_FROM_X11(name) &&platform::resolve_function(x11, file, #name, table.name, error)
    return true KORVANE_X11_FUNCTIONS(KORVANE_FROM_X11);
#undef KORVANE_FROM_X11
}

// A library that cannot be loaded is not remembered: the next editor window tries again.
constinit platform::LoadedOnce<X11Functions> loaded;

}  // namespace

const X11Functions* x11_functions(std::string& error) { return loaded.get(load, error); }

void load_x11_from_for_testing(std::string file) {
    files_in_use.name_for_testing(file.empty() ? std::vector<std::string>{}
                                               : std::vector<std::string>{std::move(file)});
    loaded.forget();
}

}  // namespace korvane::window
