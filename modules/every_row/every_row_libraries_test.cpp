// The decoder and the HTTP client are the module's own. A scan, a drum sampler's first kit (a
// decode) and its first pack fetch (HTTPS from the local pack server) bring no shared object into
// the host's process beyond what loading the module brought, and a host that has an FFmpeg and a
// libcurl of its own keeps them: the module reaches none of their functions. Each check runs in a
// child process of its own, the host's process before it loads anything.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "clap-plugins/abi/clap_abi.h"
#include "engine/dsp/rollick/pack_server_fixture.h"
#include "engine/testing/eventually.h"
#include "engine/testing/forked_child.h"
#include "engine/testing/python_script.h"
#include "host/clap_host/plugin_instance.h"
#include "host/wav/wav.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// The shared objects mapped into this process.
std::set<std::string> mapped_files() {
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> files;
    for (std::string line; std::getline(maps, line);) {
        const std::size_t slash = line.find('/');
        if (slash != std::string::npos && line.find(".so", slash) != std::string::npos)
            files.insert(line.substr(slash));
    }
    return files;
}

// What is mapped now and was not in `before`, as text for a message; empty when nothing is.
std::string mapped_since(const std::set<std::string>& before) {
    std::string added;
    for (const std::string& file : mapped_files())
        if (!before.contains(file)) added += (added.empty() ? "" : ", ") + file;
    return added;
}

class ModuleLibraries : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        packs_ = fs::temp_directory_path() / ("korvane-libraries-packs-" + std::to_string(getpid()));
        const auto made = testing::run_python(std::string(KORVANE_MAKE_PACKS) + " '" + packs_.string() + "'");
        (void)made;
        server_ = new rollick::testing::PackServer(KORVANE_PACK_SERVER, packs_, packs_ / "certs");
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
        fs::remove_all(packs_);
    }

    void SetUp() override {
        ASSERT_TRUE(server_->running()) << "the local pack server did not start";
        dir_ = fs::temp_directory_path() / ("korvane-libraries-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_ / "kits" / "tick");
        fs::create_directories(dir_ / "installed");
        std::ofstream(dir_ / "kits" / "tick" / "kit.json")
            << R"({"category":"acoustic","pads":[{"note":36,"layers":[{"vel":[1,127],)"
               R"("rr":[{"files":{"main":"k.wav"}}]}]}]})";
        host::Audio level;
        level.sample_rate = 48000.0;
        level.channels.emplace_back(4800, 0.5f);
        ASSERT_EQ(host::write_wav_float((dir_ / "kits" / "tick" / "k.wav").string(), level), "");
        // The server's authority, the one the client trusts.
        setenv("SSL_CERT_FILE", (packs_ / "certs" / "ca.pem").c_str(), 1);
        setenv("KORVANE_PACKS_URL", server_->trusted().c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    static inline fs::path packs_;
    static inline rollick::testing::PackServer* server_ = nullptr;
};

// Loads and scans the module as a host's scanner does; what went wrong, or nothing.
std::string scan(const char* path, std::shared_ptr<host::Module>& module) {
    std::string error;
    module = host::Module::load(path, &error);
    if (!module) return error;
    if (module->plugins().empty()) return std::string(path) + " lists no plug-in";
    return "";
}

// A drum sampler of the module, rendering offline (which waits for its kit), that loads `text`
// as its device text and plays a hit on its first pad; the loudest sample it played, or a
// negative value with the reason in *error.
float render_hit(const std::shared_ptr<host::Module>& module, const std::string& text, std::string* error) {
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
    std::string escaped;
    for (const char c : text) escaped += c == '"' || c == '\\' ? std::string{'\\', c} : std::string{c};
    const std::string saved =
        R"({"format":"korvane-plugin","version":1,"plugin":")" + id + R"(","params":{},"state":")" + escaped + "\"}";
    if (!instance->load_state({reinterpret_cast<const std::uint8_t*>(saved.data()), saved.size()})) {
        *error = "the drum sampler did not load " + saved;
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
    instance->stop_processing();
    instance->deactivate();
    return loudest;
}

bool installed(const fs::path& kits, const std::string& id) { return fs::exists(kits / id / "kit.json"); }

// A drum sampler of the module plays the kit of dir/kits (its first decode), then asks for a pack
// the server has, which gets installed in dir/installed (its first fetch); after each, `then`,
// told "decode" or "fetch", says what is wrong. What went wrong, or nothing.
std::string decode_then_fetch(const std::shared_ptr<host::Module>& module, const fs::path& dir,
                              const std::function<std::string(const std::string& stage)>& then) {
    std::string error;
    const float loudest = render_hit(module, R"({"kit":")" + (dir / "kits" / "tick").string() + "\"}", &error);
    if (loudest < 0.0f) return error;
    if (loudest < 0.1f) return "the kit did not sound";
    if (const std::string wrong = then("decode"); !wrong.empty()) return wrong;
    setenv("KORVANE_KITS_DIR", (dir / "installed").c_str(), 1);
    if (render_hit(module, R"({"kit_id":"thud-hall"})", &error) < 0.0f) return error;
    if (!testing::eventually([&] { return installed(dir / "installed", "thud-hall"); }))
        return "the pack was not fetched and installed";
    return then("fetch");
}

TEST_F(ModuleLibraries, AScanAFirstDecodeAndAFirstFetchMapNothingMore) {
    for (const char* path : {KORVANE_TOLVA_CLAP, KORVANE_EVERY_ROW_CLAP}) {
        EXPECT_EQ(testing::run_in_child([&]() -> std::string {
                      std::shared_ptr<host::Module> module;
                      if (const std::string wrong = scan(path, module); !wrong.empty()) return wrong;
                      for (const std::string_view library : {"libavformat", "libavcodec", "libavutil", "libcurl"})
                          for (const std::string& file : mapped_files())
                              if (file.find(library) != std::string::npos) return "the scan mapped " + file;
                      return "";
                  }),
                  "")
            << path;
    }
    EXPECT_EQ(testing::run_in_child([&]() -> std::string {
                  setenv("KORVANE_KITS_DIR", (dir_ / "kits").c_str(), 1);
                  std::shared_ptr<host::Module> module;
                  if (const std::string wrong = scan(KORVANE_EVERY_ROW_CLAP, module); !wrong.empty()) return wrong;
                  const std::set<std::string> scanned = mapped_files();
                  return decode_then_fetch(module, dir_, [&](const std::string& stage) {
                      const std::string added = mapped_since(scanned);
                      return added.empty() ? "" : "a first " + stage + " mapped " + added;
                  });
              }),
              "");
}

// Every FFmpeg and libcurl function the module calls, in a library of the host's loaded for all to
// see before the module; a call of any of them is counted.
TEST_F(ModuleLibraries, AHostsOwnDecoderAndClientStayItsOwn) {
    EXPECT_EQ(testing::run_in_child([&]() -> std::string {
                  void* hosts = dlopen(KORVANE_HOST_LIBRARIES_STAND_IN, RTLD_NOW | RTLD_GLOBAL);
                  if (hosts == nullptr) return std::string("cannot load the host's libraries: ") + dlerror();
                  const auto calls = reinterpret_cast<long (*)()>(dlsym(hosts, "stand_in_calls"));
                  if (calls == nullptr) return "the stand-in counts no calls";
                  setenv("KORVANE_KITS_DIR", (dir_ / "kits").c_str(), 1);
                  std::shared_ptr<host::Module> module;
                  if (const std::string wrong = scan(KORVANE_EVERY_ROW_CLAP, module); !wrong.empty()) return wrong;
                  return decode_then_fetch(module, dir_, [&](const std::string&) {
                      return calls() == 0
                                 ? ""
                                 : "the module called the host's own functions " + std::to_string(calls()) + " times";
                  });
              }),
              "");
}

}  // namespace
}  // namespace korvane
