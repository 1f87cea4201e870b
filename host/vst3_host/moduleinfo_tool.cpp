// vst3-moduleinfo <bundle.vst3> <out.json>: writes the bundle's moduleinfo.json from its factory.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/vst3_host/moduleinfo.h"

// Exit codes are 2 for wrong arguments, 1 for a load or write failure and 0 on success.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vst3-moduleinfo <bundle.vst3> <out.json>\n");
        return 2;
    }
    std::string text;
    {
        // The module exists only inside this block, so it is destroyed before the output file is
        // opened.
        std::string error;
        auto module = korvane::host::vst3::Vst3Module::load(argv[1], &error);
        if (!module) {
            std::fprintf(stderr, "vst3-moduleinfo: %s\n", error.c_str());
            return 1;
        }
        text = korvane::host::vst3::moduleinfo_json(*module) + "\n";
    }
    const std::filesystem::path out(argv[2]);
    std::error_code ec;
    // Errors from creating the parent directory are ignored here; if the directory is still
    // missing, the write fails and is reported below.
    std::filesystem::create_directories(out.parent_path(), ec);
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file << text;
    // This tests the stream after the write, so a failure to open or to write both end up here.
    if (!file) {
        std::fprintf(stderr, "vst3-moduleinfo: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
