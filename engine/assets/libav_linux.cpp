#include <array>
#include <string>
#include <utility>
#include <vector>

#include "engine/assets/libav.h"
#include "engine/assets/libav_testing.h"
#include "engine/platform/library_functions.h"
#include "engine/platform/loaded_once.h"

extern "C" {
#include <libavutil/macros.h>
}

namespace korvane::assets {
namespace {

// One library: its soname and the version it must answer, both those of the headers built with.
struct Library {
    const char* soname;
    const char* version_function;
    unsigned major;
};
// In the order they depend on each other.
constexpr std::array<Library, 3> kLibraries = {{
    {"libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), "avutil_version", LIBAVUTIL_VERSION_MAJOR},
    {"libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), "avcodec_version", LIBAVCODEC_VERSION_MAJOR},
    {"libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), "avformat_version", LIBAVFORMAT_VERSION_MAJOR},
}};

constinit platform::LibraryFiles files_in_use;

// The library loaded and of its headers' major version, or nullptr with the reason.
void* open_checked(const Library& library, const std::string& file, std::string& error) {
    void* opened = platform::open_for_functions(file, error);
    if (opened == nullptr) return nullptr;
    unsigned (*version)() = nullptr;
    if (!platform::resolve_function(opened, file, library.version_function, version, error)) return nullptr;
    const unsigned major = version() >> 16;
    if (major != library.major) {
        error = file + " could not be loaded: it is of version " + std::to_string(major) + ", not " +
                std::to_string(library.major);
        return nullptr;
    }
    return opened;
}

bool load(LibavFunctions& table, std::string& error) {
    std::array<std::string, kLibraries.size()> files;
    std::array<void*, kLibraries.size()> opened{};
    for (std::size_t i = 0; i < kLibraries.size(); ++i) {
        files[i] = files_in_use.file(i, kLibraries[i].soname);
        if ((opened[i] = open_checked(kLibraries[i], files[i], error)) == nullptr) return false;
    }
#define KORVANE_FROM(library, name) \
    &&platform::resolve_function(opened[library], files[library], #name, table.name, error)
#define KORVANE_UTIL(name) KORVANE_FROM(0, name)
#define KORVANE_CODEC(name) KORVANE_FROM(1, name)
#define KORVANE_FORMAT(name) KORVANE_FROM(2, name)
    const bool resolved = true KORVANE_LIBAVUTIL_FUNCTIONS(KORVANE_UTIL) KORVANE_LIBAVCODEC_FUNCTIONS(KORVANE_CODEC)
        KORVANE_LIBAVFORMAT_FUNCTIONS(KORVANE_FORMAT);
#undef KORVANE_FROM
#undef KORVANE_UTIL
#undef KORVANE_CODEC
#undef KORVANE_FORMAT
    if (!resolved) return false;
    table.av_log_set_level(AV_LOG_QUIET);
    return true;
}

// A library that is absent, of another version or short of a function is not remembered: every
// decode tries again, so that one installed while the host runs is found, and what it costs
// (the loader's look in its folders) is small beside a decode.
constinit platform::LoadedOnce<LibavFunctions> loaded;

}  // namespace

const LibavFunctions* libav(std::string& error) { return loaded.get(load, error); }

void load_libav_from_for_testing(std::vector<std::string> files) {
    files_in_use.name_for_testing(std::move(files));
    loaded.forget();
}

}  // namespace korvane::assets
