// A host's scan of each module, in a fresh process every time (scan_module.c: load, init, the
// factory, every descriptor, deinit; for a VST3 bundle its factory's classes): the time is the
// scan's, and beside it the shared objects it brought into the process, the resident memory and
// the address space it added. In the same process, a module that lists the drum sampler then
// plays one: its first decode (a kit of a WAV this bench writes) and its first fetch (a pack from
// the local pack server over HTTPS), each with what it added since the stage before. The table at
// the end sets them beside the goals, then lists each stage's added objects by what of them is
// resident. Every folder the modules read (home, kits, instruments) is one of the bench's own.
// Usage: module_scan_bench [benchmark flags] [[NAME=]MODULE.clap | [NAME=]BUNDLE.vst3 ...];
// without modules, the tree's Tolva.clap, EveryRow.clap and Tolva.vst3. Given others (a build to
// compare with), one run measures them all, each shown as NAME/file (its folder's name/file
// without a NAME).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bench/mono_wav.h"
#include "engine/dsp/rollick/pack_server_fixture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The pack the first fetch installs, one of make_packs.py's.
constexpr const char* kFetchedKit = "thud-hall";

// What one stage (the scan, a first decode, a first fetch) added to the process.
struct Stage {
    bool ran = false;
    double seconds = 0.0;
    int objects = 0;
    long resident_kib = 0;
    long address_kib = 0;
    std::vector<std::pair<long, std::string>> added;  // resident KiB, path
};

struct Scan {
    std::string error;  // empty when every stage ran
    int plugins = 0;
    Stage scan, decode, fetch;
};

Scan failed(std::string why) {
    Scan scan;
    scan.error = std::move(why);
    return scan;
}

// The bench's folders and the local pack server, made once.
class Fixture {
public:
    Fixture() : root_(fs::temp_directory_path() / ("korvane-module-scan-" + std::to_string(getpid()))) {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
        fs::create_directories(root_ / "packs");
        const std::string python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        const std::string make =
            python + " '" + KORVANE_MAKE_PACKS + "' '" + (root_ / "packs").string() + "' >/dev/null";
        if (std::system(make.c_str()) == 0)
            server_ = std::make_unique<korvane::rollick::testing::PackServer>(KORVANE_PACK_SERVER, root_ / "packs",
                                                                              root_ / "certs");
    }
    ~Fixture() {
        server_.reset();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    bool serving() const { return server_ && server_->running(); }
    const fs::path& root() const { return root_; }
    std::string packs_url() const {
        return serving() ? server_->trusted() : "file://" + (root_ / "no-packs").string() + "/";
    }
    fs::path authority() const { return root_ / "certs" / "ca.pem"; }

private:
    fs::path root_;
    std::unique_ptr<korvane::rollick::testing::PackServer> server_;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// A work folder for one scan: a home, a kits folder with one kit of a WAV, an empty kits folder
// for the fetch, an instruments folder.
struct Work {
    fs::path folder, kit, fetch_kits;
    std::vector<std::string> environment;
};

std::optional<Work> make_work(int run) {
    Work w;
    w.folder = fixture().root() / ("run-" + std::to_string(run));
    w.kit = w.folder / "kits" / "beta";
    w.fetch_kits = w.folder / "fetched";
    std::error_code error;
    for (const fs::path& f : {w.kit, w.fetch_kits, w.folder / "instruments", w.folder / "home" / "config",
                              w.folder / "home" / "music", w.folder / "home" / "cache", w.folder / "home" / "data"})
        fs::create_directories(f, error);
    if (error) return std::nullopt;
    korvane::bench::write_pcm_wav(w.kit / "kick.wav", 48000, 4800, 1, 16, [](int, double t) {
        return 0.5 * std::exp(-t / 0.02) * std::sin(2.0 * 3.141592653589793 * 220.0 * t);
    });
    std::ofstream(w.kit / "kit.json")
        << R"({"id":"beta","name":"Beta","category":"electronic","mics":["main"],"pads":[{"note":36,"name":"Kick",)"
           R"("layers":[{"vel":[1,127],"rr":[{"files":{"main":"kick.wav"}}]}]}]})";
    const std::vector<std::pair<std::string, fs::path>> ours = {
        {"HOME", w.folder / "home"},
        {"XDG_CONFIG_HOME", w.folder / "home" / "config"},
        {"XDG_CACHE_HOME", w.folder / "home" / "cache"},
        {"XDG_DATA_HOME", w.folder / "home" / "data"},
        {"XDG_MUSIC_DIR", w.folder / "home" / "music"},
        {"KORVANE_KITS_DIR", w.folder / "kits"},
        {"KORVANE_INSTRUMENTS_DIR", w.folder / "instruments"},
        {"SSL_CERT_FILE", fixture().authority()},
    };
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        const bool replaced = name == "KORVANE_PACKS_URL" || name == "SSL_CERT_DIR" ||
                              std::any_of(ours.begin(), ours.end(), [&](const auto& o) { return o.first == name; });
        if (!replaced) w.environment.push_back(entry);
    }
    for (const auto& [name, path] : ours) w.environment.push_back(name + "=" + path.string());
    w.environment.push_back("KORVANE_PACKS_URL=" + fixture().packs_url());
    return w;
}

// Reads "STAGE_field value" lines into the stage.
bool read_stage_line(const std::string& key, std::istream& lines, const char* name, Stage& stage) {
    const std::string prefix = std::string(name) + "_";
    if (key.rfind(prefix, 0) != 0) return false;
    const std::string field = key.substr(prefix.size());
    stage.ran = true;
    if (field == "seconds")
        lines >> stage.seconds;
    else if (field == "objects")
        lines >> stage.objects;
    else if (field == "resident_kib")
        lines >> stage.resident_kib;
    else if (field == "address_kib")
        lines >> stage.address_kib;
    else if (field == "added") {
        long kib = 0;
        std::string path;
        lines >> kib;
        std::getline(lines >> std::ws, path);
        stage.added.emplace_back(kib, path);
    }
    return true;
}

// The scanner's report, from a process of its own.
Scan run_scan(const std::string& module, int run) {
    const std::optional<Work> work = make_work(run);
    if (!work) return failed("cannot make the work folder");
    int out[2];
    if (pipe(out) != 0) return failed("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> arguments = {KORVANE_SCAN_MODULE, module, work->kit.string()};
    if (fixture().serving()) {
        arguments.push_back(work->fetch_kits.string());
        arguments.push_back(kFetchedKit);
    }
    std::vector<char*> argv, envp;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = work->environment;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    std::error_code ignored;
    fs::remove_all(work->folder, ignored);
    if (spawned != 0) return failed(std::string("cannot run ") + KORVANE_SCAN_MODULE);
    int status = 0;
    waitpid(child, &status, 0);
    Scan scan;
    std::istringstream lines(text);
    for (std::string key; lines >> key;) {
        if (key == "plugins")
            lines >> scan.plugins;
        else if (key == "wrong")
            std::getline(lines >> std::ws, scan.error);
        else if (!read_stage_line(key, lines, "scan", scan.scan) && !read_stage_line(key, lines, "decode", scan.decode))
            read_stage_line(key, lines, "fetch", scan.fetch);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return failed(module + ": " + (scan.error.empty() ? "the scan failed" : scan.error));
    return scan;
}

// The goals, by the module's file name. A first decode or fetch adds no shared object, whichever
// module makes it.
struct Goal {
    int objects;
    double resident_mib;
};
constexpr int kPlayingObjectsGoal = 0;
std::optional<Goal> goal_of(const std::string& module) {
    const std::string name = fs::path(module).filename().string();
    if (name == "Tolva.clap") return Goal{30, 8.0};
    if (name == "EveryRow.clap") return Goal{30, 16.0};
    return std::nullopt;
}

struct Module {
    std::string path;
    std::string label;
};

Module module_of(const std::string& argument) {
    const std::size_t equals = argument.find('=');
    const std::string given = equals == std::string::npos ? argument : argument.substr(equals + 1);
    const fs::path path = fs::absolute(given).lexically_normal();
    const std::string name =
        equals == std::string::npos ? path.parent_path().filename().string() : argument.substr(0, equals);
    return {path.string(), name + "/" + path.filename().string()};
}

std::map<std::string, Scan>& last_scans() {
    static std::map<std::string, Scan> scans;
    return scans;
}
std::vector<Module>& modules_in_order() {
    static std::vector<Module> modules;
    return modules;
}

// Sums of a stage over the iterations, then their means.
struct StageSums {
    double seconds = 0, objects = 0, resident_mib = 0, address_mib = 0;
    void add(const Stage& s) {
        seconds += s.seconds;
        objects += s.objects;
        resident_mib += static_cast<double>(s.resident_kib) / 1024.0;
        address_mib += static_cast<double>(s.address_kib) / 1024.0;
    }
    // The means, beside the last iteration's objects.
    void mean_into(Stage& s, double n) const {
        s.seconds = seconds / n;
        s.objects = static_cast<int>(objects / n + 0.5);
        s.resident_kib = static_cast<long>(resident_mib * 1024.0 / n + 0.5);
        s.address_kib = static_cast<long>(address_mib * 1024.0 / n + 0.5);
    }
};

void scan_module(benchmark::State& state, const std::string& module) {
    StageSums scan_sums, decode_sums, fetch_sums;
    Scan scan;
    static int runs = 0;
    for (auto _ : state) {
        scan = run_scan(module, ++runs);
        if (!scan.error.empty()) {
            state.SkipWithError(scan.error.c_str());
            return;
        }
        state.SetIterationTime(scan.scan.seconds);
        scan_sums.add(scan.scan);
        decode_sums.add(scan.decode);
        fetch_sums.add(scan.fetch);
    }
    const auto n = static_cast<double>(state.iterations());
    scan_sums.mean_into(scan.scan, n);
    decode_sums.mean_into(scan.decode, n);
    fetch_sums.mean_into(scan.fetch, n);
    state.counters["plugins"] = scan.plugins;
    state.counters["objects"] = scan_sums.objects / n;
    state.counters["resident_mib"] = scan_sums.resident_mib / n;
    state.counters["address_mib"] = scan_sums.address_mib / n;
    if (const auto goal = goal_of(module)) {
        state.counters["objects_goal"] = goal->objects;
        state.counters["resident_goal_mib"] = goal->resident_mib;
    }
    for (const auto& [name, stage, sums] :
         {std::tuple{"decode", &scan.decode, &decode_sums}, std::tuple{"fetch", &scan.fetch, &fetch_sums}}) {
        if (!stage->ran) continue;
        const std::string prefix = name;
        state.counters[prefix + "_objects"] = sums->objects / n;
        state.counters[prefix + "_objects_goal"] = kPlayingObjectsGoal;
        state.counters[prefix + "_resident_mib"] = sums->resident_mib / n;
        state.counters[prefix + "_address_mib"] = sums->address_mib / n;
        state.counters[prefix + "_ms"] = 1e3 * sums->seconds / n;
    }
    last_scans()[module] = std::move(scan);
}

// The title centred in a rule as wide as its columns.
std::string banner(const std::string& title, std::size_t width) {
    const std::size_t left = (width - title.size() - 2) / 2;
    return std::string(left, '-') + " " + title + " " + std::string(width - left - title.size() - 2, '-');
}

std::string mib(long kib) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(kib) / 1024.0);
    return text;
}

// Each goal apart: the scan's objects and resident memory, then the objects of a first decode and
// of a first fetch; "-" where a module has no goal or no drum sampler.
void print_table(std::FILE* out) {
    std::fprintf(out, "\n%-28s  %s  %s  %s\n", "", banner("scan", 59).c_str(), banner("first decode", 27).c_str(),
                 banner("first fetch", 27).c_str());
    std::fprintf(out, "%-28s  %7s %4s %3s %10s %6s %3s %10s %9s  %7s %4s %3s %10s  %7s %4s %3s %10s\n", "module",
                 "objects", "goal", "met", "resident", "goal", "met", "address", "time", "objects", "goal", "met",
                 "resident", "objects", "goal", "met", "resident");
    int met = 0, missed = 0;
    const auto verdict = [&](bool ok) -> std::string {
        (ok ? met : missed)++;
        return ok ? "yes" : "NO";
    };
    for (const auto& [module, label] : modules_in_order()) {
        const auto found = last_scans().find(module);
        if (found == last_scans().end()) continue;
        const Scan& s = found->second;
        const double resident = static_cast<double>(s.scan.resident_kib) / 1024.0;
        const auto goal = goal_of(module);
        char time[32];
        std::snprintf(time, sizeof time, "%.1f ms", 1e3 * s.scan.seconds);
        std::fprintf(out, "%-28s  %7d %4s %3s %10s %6s %3s %10s %9s", label.c_str(), s.scan.objects,
                     goal ? std::to_string(goal->objects).c_str() : "-",
                     goal ? verdict(s.scan.objects <= goal->objects).c_str() : "-", mib(s.scan.resident_kib).c_str(),
                     goal ? (std::to_string(static_cast<int>(goal->resident_mib)) + " MiB").c_str() : "-",
                     goal ? verdict(resident <= goal->resident_mib).c_str() : "-", mib(s.scan.address_kib).c_str(),
                     time);
        for (const Stage* stage : {&s.decode, &s.fetch}) {
            if (stage->ran)
                std::fprintf(out, "  %7d %4d %3s %10s", stage->objects, kPlayingObjectsGoal,
                             verdict(stage->objects <= kPlayingObjectsGoal).c_str(), mib(stage->resident_kib).c_str());
            else
                std::fprintf(out, "  %7s %4s %3s %10s", "-", "-", "-", "-");
        }
        std::fprintf(out, "\n");
    }
    std::fprintf(out, "%d goals met, %d missed\n", met, missed);
    if (!fixture().serving()) std::fprintf(out, "the local pack server did not start: no first fetch was measured\n");
    for (const auto& [module, label] : modules_in_order()) {
        const auto found = last_scans().find(module);
        if (found == last_scans().end()) continue;
        for (const auto& [what, stage] :
             {std::pair{"the scan", &found->second.scan}, std::pair{"the first decode", &found->second.decode},
              std::pair{"the first fetch", &found->second.fetch}}) {
            if (!stage->ran) continue;
            std::vector<std::pair<long, std::string>> added = stage->added;
            std::sort(added.begin(), added.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
            std::fprintf(out, "\nobjects %s of %s added, by resident KiB:%s\n", what, label.c_str(),
                         added.empty() ? " none" : "");
            for (const auto& [kib, path] : added) std::fprintf(out, "%8ld  %s\n", kib, path.c_str());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::vector<Module>& modules = modules_in_order();
    for (int i = 1; i < argc; ++i) modules.push_back(module_of(argv[i]));
    if (modules.empty())
        for (const char* path : {KORVANE_TOLVA_CLAP, KORVANE_EVERY_ROW_CLAP, KORVANE_TOLVA_VST3})
            modules.push_back(module_of(path));
    for (const auto& [module, label] : modules) {
        benchmark::RegisterBenchmark(("scan/" + label).c_str(), scan_module, module)
            ->UseManualTime()
            ->Iterations(5)
            ->Unit(benchmark::kMillisecond);
    }
    (void)fixture();
    benchmark::RunSpecifiedBenchmarks();
    print_table(stdout);
    benchmark::Shutdown();
    return 0;
}
