// A host's scan of each module, in a fresh process every time (scan_module.c: load, init, the
// factory, every descriptor, deinit; for a VST3 bundle its factory's classes): the time is the
// scan's, and beside it the shared objects it brought into the process, the resident memory and
// the address space it added. The table at the end sets them beside the goals, then lists each
// module's added objects by what of them is resident.
// Usage: module_scan_bench [benchmark flags] [[NAME=]MODULE.clap | [NAME=]BUNDLE.vst3 ...];
// without modules, the tree's Tolva.clap, EveryRow.clap and Tolva.vst3. Given others (a build to
// compare with), one run measures them all, each shown as NAME/file (its folder's name/file
// without a NAME).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

struct Scan {
    std::string error;  // empty when the scan ran
    int plugins = 0;
    double seconds = 0.0;
    int objects = 0;  // shared objects added
    long resident_kib = 0;
    long address_kib = 0;
    std::vector<std::pair<long, std::string>> added;  // resident KiB, path
};

Scan failed(std::string why) {
    Scan scan;
    scan.error = std::move(why);
    return scan;
}

// The scanner's report, from a process of its own.
Scan run_scan(const std::string& module) {
    Scan scan;
    int out[2];
    if (pipe(out) != 0) return failed("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = KORVANE_SCAN_MODULE;
    std::string argument = module;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    if (spawned != 0) return failed("cannot run " + program);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return failed("the scan of " + module + " failed");
    std::istringstream lines(text);
    int before = 0, after = 0;
    for (std::string key; lines >> key;) {
        if (key == "plugins")
            lines >> scan.plugins;
        else if (key == "seconds")
            lines >> scan.seconds;
        else if (key == "objects_before")
            lines >> before;
        else if (key == "objects_after")
            lines >> after;
        else if (key == "resident_kib")
            lines >> scan.resident_kib;
        else if (key == "address_kib")
            lines >> scan.address_kib;
        else if (key == "added") {
            long kib = 0;
            std::string path;
            lines >> kib;
            std::getline(lines >> std::ws, path);
            scan.added.emplace_back(kib, path);
        }
    }
    scan.objects = after - before;
    return scan;
}

// The goals, by the module's file name.
struct Goal {
    int objects;
    double resident_mib;
};
std::optional<Goal> goal_of(const std::string& module) {
    const std::string name = std::filesystem::path(module).filename().string();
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
    const std::filesystem::path path = std::filesystem::absolute(given).lexically_normal();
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

void scan_module(benchmark::State& state, const std::string& module) {
    double objects = 0, resident = 0, address = 0, seconds = 0;
    Scan scan;
    for (auto _ : state) {
        scan = run_scan(module);
        if (!scan.error.empty()) {
            state.SkipWithError(scan.error.c_str());
            return;
        }
        state.SetIterationTime(scan.seconds);
        seconds += scan.seconds;
        objects += scan.objects;
        resident += static_cast<double>(scan.resident_kib) / 1024.0;
        address += static_cast<double>(scan.address_kib) / 1024.0;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["plugins"] = scan.plugins;
    state.counters["objects"] = objects / n;
    state.counters["resident_mib"] = resident / n;
    state.counters["address_mib"] = address / n;
    if (const auto goal = goal_of(module)) {
        state.counters["objects_goal"] = goal->objects;
        state.counters["resident_goal_mib"] = goal->resident_mib;
    }
    // The table shows the means, beside the last scan's objects.
    scan.seconds = seconds / n;
    scan.objects = static_cast<int>(objects / n + 0.5);
    scan.resident_kib = static_cast<long>(resident * 1024.0 / n + 0.5);
    scan.address_kib = static_cast<long>(address * 1024.0 / n + 0.5);
    last_scans()[module] = std::move(scan);
}

// Each goal apart: the objects, then the resident memory.
void print_table(std::FILE* out) {
    std::fprintf(out, "\n%-28s %8s %6s %4s %10s %7s %4s %11s %9s\n", "module", "objects", "goal", "met", "resident",
                 "goal", "met", "address", "scan");
    int met = 0, missed = 0;
    const auto verdict = [&](bool ok) {
        (ok ? met : missed)++;
        return ok ? "yes" : "NO";
    };
    for (const auto& [module, label] : modules_in_order()) {
        const auto found = last_scans().find(module);
        if (found == last_scans().end()) continue;
        const Scan& s = found->second;
        const double resident = static_cast<double>(s.resident_kib) / 1024.0;
        const auto goal = goal_of(module);
        std::fprintf(out, "%-28s %8d %6s %4s %6.1f MiB %7s %4s %7.1f MiB %6.1f ms\n", label.c_str(), s.objects,
                     goal ? std::to_string(goal->objects).c_str() : "-",
                     goal ? verdict(s.objects <= goal->objects) : "-", resident,
                     goal ? (std::to_string(static_cast<int>(goal->resident_mib)) + " MiB").c_str() : "-",
                     goal ? verdict(resident <= goal->resident_mib) : "-", static_cast<double>(s.address_kib) / 1024.0,
                     1e3 * s.seconds);
    }
    std::fprintf(out, "%d goals met, %d missed\n", met, missed);
    for (const auto& [module, label] : modules_in_order()) {
        const auto found = last_scans().find(module);
        if (found == last_scans().end()) continue;
        std::vector<std::pair<long, std::string>> added = found->second.added;
        std::sort(added.begin(), added.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        std::fprintf(out, "\nobjects the scan of %s added, by resident KiB:\n", label.c_str());
        for (const auto& [kib, path] : added) std::fprintf(out, "%8ld  %s\n", kib, path.c_str());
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
    benchmark::RunSpecifiedBenchmarks();
    print_table(stdout);
    benchmark::Shutdown();
    return 0;
}
