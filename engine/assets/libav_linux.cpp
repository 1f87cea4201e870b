#include <array>
#include <atomic>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/assets/libav.h"
#include "engine/assets/libav_testing.h"
#include "engine/platform/loaded_once.h"
#include "engine/platform/shared_library.h"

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

// Set by tests only, and then never freed: a detached loader may read it at any time.
std::atomic<const std::vector<std::string>*> test_files{nullptr};

std::string file_of(std::size_t library) {
    const std::vector<std::string>* files = test_files.load(std::memory_order_acquire);
    return files != nullptr && library < files->size() ? (*files)[library] : kLibraries[library].soname;
}

// The loader begins its reasons with the file's name, which the message gives already.
std::string_view reason_of(std::string_view why, std::string_view file) {
    if (why.starts_with(file) && why.substr(file.size()).starts_with(": ")) why.remove_prefix(file.size() + 2);
    return why;
}

class Opened {
public:
    Opened(void* library, const std::string& file, std::string& error)
        : library_(library), file_(file), error_(error) {}

    // Sets slot to the named function; false, saying so, when the library lacks it.
    template <class Function>
    bool operator()(const char* name, Function& slot) const {
        slot = reinterpret_cast<Function>(platform::library_symbol(library_, name));
        if (slot != nullptr) return true;
        error_ = file_ + " could not be loaded: it lacks " + name;
        return false;
    }

private:
    void* library_;
    const std::string& file_;
    std::string& error_;
};

// The library loaded and of its headers' major version, or nullptr with the reason. What was
// loaded stays loaded when a later step fails: it costs nothing to keep, and unloading libraries
// whose dependencies may have started threads or registered handlers is not safe.
void* open_checked(const Library& library, const std::string& file, std::string& error) {
    std::string why;
    void* opened = platform::open_system_library(file, why);
    if (opened == nullptr) {
        error = file + " could not be loaded: " + std::string(reason_of(why, file));
        return nullptr;
    }
    const auto version = reinterpret_cast<unsigned (*)()>(platform::library_symbol(opened, library.version_function));
    if (version == nullptr) {
        error = file + " could not be loaded: it lacks " + library.version_function;
        return nullptr;
    }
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
        files[i] = file_of(i);
        if ((opened[i] = open_checked(kLibraries[i], files[i], error)) == nullptr) return false;
    }
    const Opened util(opened[0], files[0], error), codec(opened[1], files[1], error),
        format(opened[2], files[2], error);
#define KORVANE_UTIL(name) &&util(#name, table.name)
#define KORVANE_CODEC(name) &&codec(#name, table.name)
#define KORVANE_FORMAT(name) &&format(#name, table.name)
    const bool resolved = true KORVANE_LIBAVUTIL_FUNCTIONS(KORVANE_UTIL) KORVANE_LIBAVCODEC_FUNCTIONS(KORVANE_CODEC)
        KORVANE_LIBAVFORMAT_FUNCTIONS(KORVANE_FORMAT);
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
    test_files.store(files.empty() ? nullptr : new std::vector<std::string>(std::move(files)),
                     std::memory_order_release);
    loaded.forget();
}

}  // namespace korvane::assets
