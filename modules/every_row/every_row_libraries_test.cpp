// The decoder's and the HTTP client's libraries come into a host's process only when a plug-in
// first needs them: a scan maps none of them, a drum sampler's first kit maps the decoder, its
// first pack fetch the client. Where they cannot be loaded (the test module whose loaders are
// pointed at files that do not exist), the module still lists, plays and keeps its state. Each
// check runs in a child process of its own, the host's process before it loads anything.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "clap-plugins/abi/clap_abi.h"
#include "engine/testing/eventually.h"
#include "engine/testing/forked_child.h"
#include "host/clap_host/plugin_instance.h"
#include "host/wav/wav.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDecoder[] = {"libavformat.so", "libavcodec.so"};
constexpr std::string_view kClient = "libcurl.so";

// The shared objects mapped into this process.
std::vector<std::string> mapped_files() {
    std::ifstream maps("/proc/self/maps");
    std::vector<std::string> files;
    for (std::string line; std::getline(maps, line);) {
        const std::size_t slash = line.find('/');
        if (slash != std::string::npos) files.push_back(fs::path(line.substr(slash)).filename().string());
    }
    return files;
}

bool mapped(std::string_view soname_start) {
    const std::vector<std::string> files = mapped_files();
    return std::any_of(files.begin(), files.end(), [&](const std::string& f) { return f.starts_with(soname_start); });
}

// What of the decoder and the client is mapped, as text for a message.
std::string decoder_and_client_mapped() {
    std::string found;
    for (const std::string_view name : {kDecoder[0], kDecoder[1], kClient})
        if (mapped(name)) found += std::string(found.empty() ? "" : ", ") + std::string(name);
    return found;
}

class ModuleLibraries : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("korvane-libraries-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_ / "kits" / "tick");
        fs::create_directories(dir_ / "no-kits");
        std::ofstream(dir_ / "kits" / "tick" / "kit.json")
            << R"({"category":"acoustic","pads":[{"note":36,"layers":[{"vel":[1,127],)"
               R"("rr":[{"files":{"main":"k.wav"}}]}]}]})";
        host::Audio level;
        level.sample_rate = 48000.0;
        level.channels.emplace_back(4800, 0.5f);
        ASSERT_EQ(host::write_wav_float((dir_ / "kits" / "tick" / "k.wav").string(), level), "");
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
};

// Loads and scans the module as a host's scanner does; what went wrong, or nothing.
std::string scan(const char* path, std::shared_ptr<host::Module>& module) {
    std::string error;
    module = host::Module::load(path, &error);
    if (!module) return error;
    if (module->plugins().empty()) return std::string(path) + " lists no plug-in";
    return "";
}

// A drum sampler rendering offline (which waits for its kit) with a hit on its first pad; the
// loudest sample it played, or a negative value with the reason in *error.
float render_hit(const std::shared_ptr<host::Module>& module, std::string* error) {
    std::string id;
    for (const host::PluginDescription& d : module->plugins())
        if (d.id.ends_with(".rollick")) id = d.id;
    auto instance = host::Instance::create(module, id, error);
    if (!instance || !instance->init()) return -1.0f;
    const auto* render = instance->extension<clap_plugin_render>(CLAP_EXT_RENDER);
    if (render == nullptr || !render->set(instance->plugin(), CLAP_RENDER_OFFLINE)) {
        *error = "the drum sampler renders no offline";
        return -1.0f;
    }
    if (!instance->activate(48000.0, 1, 512) || !instance->start_processing()) {
        *error = "the drum sampler did not start";
        return -1.0f;
    }
    host::AudioBuffers audio = instance->make_buffers(512);
    float loudest = 0.0f;
    for (int block = 0; block < 8; ++block) {
        host::EventList in;
        if (block == 0) in.add(host::note_on(0, 36, 1.0));
        if (instance->process(audio, 512, &in) == CLAP_PROCESS_ERROR) {
            *error = "process failed";
            return -1.0f;
        }
        for (std::uint32_t c = 0; c < audio.output_channels(0); ++c)
            for (std::uint32_t i = 0; i < 512; ++i) loudest = std::max(loudest, std::abs(audio.output(0, c)[i]));
    }
    const auto saved = instance->save_state();
    if (!saved || saved->empty()) {
        *error = "the state did not save";
        return -1.0f;
    }
    instance->stop_processing();
    instance->deactivate();
    if (!instance->load_state(*saved)) {
        *error = "the saved state did not load";
        return -1.0f;
    }
    return loudest;
}

TEST_F(ModuleLibraries, AScanMapsNoneOfThemAndAKitMapsTheDecoder) {
    for (const char* path : {KORVANE_TOLVA_CLAP, KORVANE_EVERY_ROW_CLAP}) {
        EXPECT_EQ(testing::run_in_child([&]() -> std::string {
                      if (const std::string found = decoder_and_client_mapped(); !found.empty())
                          return "the host had " + found + " before the scan";
                      std::shared_ptr<host::Module> module;
                      if (const std::string wrong = scan(path, module); !wrong.empty()) return wrong;
                      if (const std::string found = decoder_and_client_mapped(); !found.empty())
                          return "the scan mapped " + found;
                      return "";
                  }),
                  "")
            << path;
    }
    EXPECT_EQ(testing::run_in_child([&]() -> std::string {
                  setenv("KORVANE_KITS_DIR", (dir_ / "kits").c_str(), 1);
                  unsetenv("KORVANE_PACKS_URL");
                  std::shared_ptr<host::Module> module;
                  if (const std::string wrong = scan(KORVANE_EVERY_ROW_CLAP, module); !wrong.empty()) return wrong;
                  std::string error;
                  const float loudest = render_hit(module, &error);
                  if (loudest < 0.0f) return error;
                  if (loudest < 0.1f) return "the kit did not sound";
                  for (const std::string_view name : kDecoder)
                      if (!mapped(name)) return "a decoded kit left " + std::string(name) + " unmapped";
                  return "";
              }),
              "");
}

TEST_F(ModuleLibraries, APackFetchMapsTheClient) {
    EXPECT_EQ(testing::run_in_child([&]() -> std::string {
                  setenv("KORVANE_KITS_DIR", (dir_ / "no-kits").c_str(), 1);
                  setenv("KORVANE_PACKS_URL", "https://127.0.0.1:1/", 1);  // nothing answers
                  std::shared_ptr<host::Module> module;
                  if (const std::string wrong = scan(KORVANE_EVERY_ROW_CLAP, module); !wrong.empty()) return wrong;
                  std::string error;
                  if (render_hit(module, &error) < 0.0f) return error;
                  if (!testing::eventually([] { return mapped(kClient); }))
                      return "a pack fetch left " + std::string(kClient) + " unmapped";
                  return "";
              }),
              "");
}

TEST_F(ModuleLibraries, WithoutThemTheModuleListsPlaysAndKeepsItsState) {
    EXPECT_EQ(testing::run_in_child([&]() -> std::string {
                  std::shared_ptr<host::Module> every, without;
                  if (const std::string wrong = scan(KORVANE_EVERY_ROW_CLAP, every); !wrong.empty()) return wrong;
                  if (const std::string wrong = scan(KORVANE_EVERY_ROW_WITHOUT_LIBRARIES_CLAP, without); !wrong.empty())
                      return wrong;
                  return every->plugins() == without->plugins() ? "" : "the modules list different plug-ins";
              }),
              "");
    // A kit that cannot be decoded plays silence; a pack that cannot be fetched leaves the
    // sampler as it was.
    for (const char* kits : {"kits", "no-kits"}) {
        EXPECT_EQ(testing::run_in_child([&]() -> std::string {
                      setenv("KORVANE_KITS_DIR", (dir_ / kits).c_str(), 1);
                      setenv("KORVANE_PACKS_URL", "https://127.0.0.1:1/", 1);
                      std::shared_ptr<host::Module> module;
                      if (const std::string wrong = scan(KORVANE_EVERY_ROW_WITHOUT_LIBRARIES_CLAP, module);
                          !wrong.empty())
                          return wrong;
                      std::string error;
                      const float loudest = render_hit(module, &error);
                      if (loudest < 0.0f) return error;
                      if (loudest != 0.0f) return "a kit that cannot be decoded sounded";
                      if (const std::string found = decoder_and_client_mapped(); !found.empty())
                          return "mapped " + found + " from no file";
                      return "";
                  }),
                  "")
            << kits;
    }
}

}  // namespace
}  // namespace korvane
