// Writes the saved default state of every row of the test module of all rows,
// one file per row, into the folder given: seeds of the rows fuzzer.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/clap_host/plugin_instance.h"
#include "modules/every_row/fuzz_home.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: row_default_states FOLDER\n");
        return 2;
    }
    korvane::fuzzing::keep_folders_in(KORVANE_FUZZ_HOME);
    std::string error;
    auto module = korvane::host::Module::load(KORVANE_EVERY_ROW_CLAP, &error);
    if (!module) {
        std::fprintf(stderr, "row_default_states: %s\n", error.c_str());
        return 1;
    }
    std::filesystem::create_directories(argv[1]);
    int written = 0;
    for (const korvane::host::PluginDescription& row : module->plugins()) {
        auto instance = korvane::host::Instance::create(module, row.id, &error);
        if (!instance || !instance->init()) continue;
        const auto saved = instance->save_state();
        if (!saved) continue;
        std::ofstream(std::filesystem::path(argv[1]) / ("default-" + row.id + ".json"), std::ios::binary)
            .write(reinterpret_cast<const char*>(saved->data()), static_cast<std::streamsize>(saved->size()));
        ++written;
    }
    std::printf("%d default states\n", written);
    return written > 0 ? 0 : 1;
}
