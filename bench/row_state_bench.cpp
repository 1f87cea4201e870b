// Hostile saved states of about 20 MB loaded into every row of the test
// module of all rows, each through an active instance rendering offline (so
// that a row's loaders finish inside the load's measure). Cases:
//   params    the row's own state whose "params" also holds unknown names
//   unknown   the row's own state with one unknown key holding [0,0,...]
//   text      a device text that holds many entries the device cannot use:
//             Lumo "user" nulls, Verdant "custom" nulls, chop slices, Mosaic
//             cabinet points, a 13 MB instrument.json of round robins named by
//             a Keel text, and a 13 MB kit.json (pads, then round robins) named
//             by a Rollick text
//   control   the row's own state whose "engine" text runs on for 20 MB and
//             ends in a raw control character
//   digits_*  one number of 20 MB of digits standing as a "params" value,
//             the "version", inside the device's own JSON text (rows whose
//             text is JSON) or as the whole state; fraction_* the same
//             number as 0.<digits>, in range
// "peak_MiB" is how far the resident memory rose above where it was before
// the load; "per_text" is that over the state's (or kit.json's) size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/peak_memory.h"
#include "host/clap_host/plugin_instance.h"

namespace {

using namespace korvane;

constexpr std::size_t kStateBytes = std::size_t{20} << 20;
constexpr std::size_t kKitBytes = std::size_t{13} << 20;

std::filesystem::path scratch() {
    static const std::filesystem::path dir = [] {
        std::filesystem::path d = std::filesystem::temp_directory_path() / ("row-state-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d / "kits");
        std::filesystem::create_directories(d / "instruments");
        // Nothing reaches the user's folders or the network.
        ::setenv("KORVANE_KITS_DIR", (d / "kits").c_str(), 1);
        ::setenv("KORVANE_INSTRUMENTS_DIR", (d / "instruments").c_str(), 1);
        ::setenv("KORVANE_PACKS_URL", "https://127.0.0.1:9/", 1);
        return d;
    }();
    return dir;
}

std::string escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// "[" first then item repeated until the whole is about `bytes` long "]".
std::string repeated(std::string head, const std::string& item, std::size_t bytes, std::string tail) {
    head.reserve(bytes + tail.size() + item.size());
    bool first = true;
    while (head.size() + item.size() + tail.size() < bytes) {
        if (!first) head += ',';
        head += item;
        first = false;
    }
    return head + tail;
}

struct Row {
    std::string id;
    std::string key;
    std::string saved;  // the row's default state
};

std::shared_ptr<host::Module> every_row_module() {
    static std::shared_ptr<host::Module> module = [] {
        scratch();
        std::string error;
        return host::Module::load(KORVANE_EVERY_ROW_CLAP, &error);
    }();
    return module;
}

std::unique_ptr<host::Instance> start(const std::string& id) {
    std::string error;
    auto instance = host::Instance::create(every_row_module(), id, &error);
    if (!instance || !instance->init() || !instance->activate(48000.0, 1, 256)) return nullptr;
    if (const auto* render = instance->extension<clap_plugin_render>(CLAP_EXT_RENDER))
        render->set(instance->plugin(), CLAP_RENDER_OFFLINE);
    if (!instance->start_processing()) return nullptr;
    return instance;
}

void settle(host::Instance& instance, host::AudioBuffers& audio) {
    for (int i = 0; i < 2; ++i) {
        audio.clear_inputs();
        instance.process(audio, 64);
        instance.pump_all();
    }
}

// The state with `params` entries added before the row's own, or with one
// extra top-level key, or with another device text.
std::string with_unknown_params(const std::string& saved) {
    const std::size_t at = saved.find("\"params\":{") + 10;
    std::string names = repeated("", "\"x0000000\":0.0", kStateBytes - saved.size(), "");
    // Distinct names, as a map of them would be built.
    for (std::size_t i = 0, n = 0; i + 10 < names.size(); i += 15, ++n) {
        const std::string digits = std::to_string(n);
        names.replace(i + 9 - digits.size(), digits.size(), digits);
    }
    const bool empty = saved[at] == '}';
    return saved.substr(0, at) + names + (empty ? "" : ",") + saved.substr(at);
}

std::string with_unknown_key(const std::string& saved) {
    return saved.substr(0, saved.size() - 1) + repeated(",\"unknown\":[", "0", kStateBytes - saved.size(), "]}");
}

std::string with_text(const std::string& saved, const std::string& text) {
    const std::size_t at = saved.rfind(",\"state\":");
    return saved.substr(0, at) + ",\"state\":\"" + escaped(text) + "\"}";
}

// A number of about `bytes`: whole digits, or a fraction of them.
std::string long_number(bool fraction, std::size_t bytes) {
    std::string digits = fraction ? "0." : "";
    digits.reserve(bytes);
    while (digits.size() < bytes) digits += static_cast<char>('1' + digits.size() % 9);
    return digits;
}

// The state with its first "params" value, or its "version", replaced by number.
std::string with_param_number(const std::string& saved, const std::string& number) {
    const std::size_t at = saved.find("\"params\":{") + 10;
    if (saved[at] == '}') return saved.substr(0, at) + "\"x\":" + number + saved.substr(at);
    const std::size_t value = saved.find(':', at) + 1;
    return saved.substr(0, value) + number + saved.substr(saved.find_first_of(",}", value));
}

std::string with_version_number(const std::string& saved, const std::string& number) {
    const std::size_t value = saved.find("\"version\":") + 10;
    return saved.substr(0, value) + number + saved.substr(saved.find(',', value));
}

// The state whose "engine" text is a long run ending in a raw control
// character, which the reader refuses where it stands.
std::string with_bad_engine_text(const std::string& saved) {
    const std::size_t at = saved.find("\"engine\":\"") + 10;
    return saved.substr(0, at) + std::string(kStateBytes - saved.size(), 'a') + '\x01' + saved.substr(at);
}

// A device text for the row, in JSON, with `number` where the device reads a value.
std::optional<std::string> number_text(const std::string& key, const std::string& number) {
    if (key == "lumo") return "{\"user\":[" + number + "]}";
    if (key == "verdant") return "{\"set\":\"deep-house\",\"custom\":[" + number + "]}";
    if (key == "chop") return "{\"slices\":[{\"s\":" + number + ",\"e\":1}]}";
    if (key == "mosaic") return "{\"format\":1,\"name\":\"Amp\",\"gain_db\":" + number + "}";
    if (key == "sampled") return "{\"articulation\":" + number + "}";
    if (key == "rollick") return "{\"mics\":{\"kick\":{\"close\":" + number + "}}}";
    return std::nullopt;
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A device text for the row that holds many entries it cannot use, and the
// size the figure is taken against; none for rows without such a text.
std::optional<std::pair<std::string, std::size_t>> hostile_text(const std::string& key, const std::string& kind) {
    if (key == "lumo") return std::pair{repeated("{\"user\":[", "null", kStateBytes, "]}"), kStateBytes};
    if (key == "verdant")
        return std::pair{repeated("{\"set\":\"deep-house\",\"custom\":[", "null", kStateBytes, "]}"), kStateBytes};
    if (key == "chop") return std::pair{repeated("{\"slices\":[", "{\"s\":0,\"e\":1}", kStateBytes, "]}"), kStateBytes};
    if (key == "mosaic")
        return std::pair{repeated(R"({"format":1,"name":"Amp","instrument":"bass","voicing":"grit","gain_db":12,)"
                                  R"("tight_hz":80,"push_db":4,"sag":0.25,"level_db":-2.5,"cab_db":[)",
                                  "0", kStateBytes, "]}"),
                         kStateBytes};
    if (key == "sampled") {
        const std::filesystem::path folder = scratch() / "instruments" / "hostile";
        const std::string manifest =
            repeated(R"({"id":"h","name":"H","articulations":[{"id":"s","kind":"sustain","zones":[{"root":60,)"
                     R"("layers":[{"vel":[1,127],"rr":[)",
                     "{}", kKitBytes, "]}]}]}]}");
        write_file(folder / "instrument.json", manifest);
        return std::pair{"{\"instrument\":\"" + escaped(folder.string()) + "\"}", manifest.size()};
    }
    if (key == "rollick") {
        const std::filesystem::path kit = scratch() / "kits" / ("hostile-" + kind);
        std::string manifest;
        if (kind == "pads")
            manifest = repeated("{\"pads\":[", "{\"note\":36}", kKitBytes, "]}");
        else
            manifest = repeated("{\"pads\":[{\"note\":36,\"layers\":[{\"vel\":[1,127],\"rr\":[", "{}", kKitBytes, "]}]}]}");
        write_file(kit / "kit.json", manifest);
        return std::pair{"{\"kit\":\"" + escaped(kit.string()) + "\"}", manifest.size()};
    }
    return std::nullopt;
}

void BM_LoadHostileRowState(benchmark::State& state, const Row& row, const std::string& kind) {
    auto instance = start(row.id);
    if (!instance) {
        state.SkipWithError("the row did not start");
        return;
    }
    host::AudioBuffers audio = instance->make_buffers(256);
    std::string bytes;
    std::size_t measure = 0;
    if (kind.find('_') != std::string::npos) {
        const std::string place = kind.substr(kind.find('_') + 1);
        const std::string number = long_number(kind.rfind("fraction", 0) == 0, kStateBytes);
        if (place == "params") {
            bytes = with_param_number(row.saved, number);
        } else if (place == "version") {
            bytes = with_version_number(row.saved, number);
        } else if (place == "whole") {
            bytes = number;
        } else if (auto text = number_text(row.key, number)) {
            bytes = with_text(row.saved, *text);
        } else {
            state.SkipWithError("no such text");
            return;
        }
    } else if (kind == "control") {
        bytes = with_bad_engine_text(row.saved);
    } else if (kind == "params") {
        bytes = with_unknown_params(row.saved);
    } else if (kind == "unknown") {
        bytes = with_unknown_key(row.saved);
    } else {
        auto text = hostile_text(row.key, kind);
        if (!text) {
            state.SkipWithError("no such text");
            return;
        }
        bytes = with_text(row.saved, text->first);
        measure = text->second;
    }
    if (measure == 0) measure = bytes.size();
    const std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    bytes.clear();
    bytes.shrink_to_fit();
    settle(*instance, audio);
    double peak = 0.0;
    bool loaded = true;
    for (auto _ : state) {
        state.PauseTiming();
        bench::reset_peak();
        const std::int64_t resident = bench::status_kib("VmRSS");
        state.ResumeTiming();
        loaded = instance->load_state(data) && loaded;
        settle(*instance, audio);
        state.PauseTiming();
        peak = std::max(peak, bench::peak_growth_mib(resident));
        state.ResumeTiming();
    }
    state.counters["peak_MiB"] = peak;
    state.counters["per_text"] = peak * 1048576.0 / static_cast<double>(measure);
    state.counters["loaded"] = loaded ? 1.0 : 0.0;
}

std::vector<Row> rows() {
    std::vector<Row> out;
    auto module = every_row_module();
    if (!module) return out;
    for (const host::PluginDescription& d : module->plugins()) {
        std::string error;
        auto instance = host::Instance::create(module, d.id, &error);
        if (!instance || !instance->init()) continue;
        const auto saved = instance->save_state();
        if (!saved) continue;
        const std::string prefix = d.id.rfind("com.korvane.community.", 0) == 0 ? "com.korvane.community." : "com.korvane.";
        out.push_back(Row{d.id, d.id.substr(prefix.size()), std::string(saved->begin(), saved->end())});
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    static const std::vector<Row> all = rows();
    for (const Row& row : all) {
        std::vector<std::string> kinds{"params", "unknown", "control"};
        if (row.key == "rollick") {
            kinds.push_back("pads");
            kinds.push_back("rr");
        } else if (hostile_text(row.key, "text")) {
            kinds.push_back("text");
        }
        for (const char* form : {"digits", "fraction"}) {
            for (const char* place : {"params", "version", "state", "whole"}) {
                if (std::string(place) == "state" && !number_text(row.key, "0")) continue;
                kinds.push_back(std::string(form) + "_" + place);
            }
        }
        for (const std::string& kind : kinds)
            benchmark::RegisterBenchmark(("BM_LoadHostileRowState/" + row.key + "/" + kind).c_str(),
                                         [&row, kind](benchmark::State& s) { BM_LoadHostileRowState(s, row, kind); })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(2);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(scratch());
    return 0;
}
