// Any bytes as a saved state, loaded into every row of the test module of all
// rows in turn, the way a host loads one: the state's plug-in id is made each
// row's own, so every row reads every input, device text included. The rows
// with a device text are active (each load builds a device from its text and
// plays one short block); the others load while inactive. Oracles: a refused
// load changes nothing; what loads has its values in range, saves again, and
// that loads to the same values and saves to the same bytes.
//
// The rows only read files inside the fuzz folder: inputs whose texts name a
// path anywhere else are passed over.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/json.h"
#include "host/clap_host/plugin_instance.h"
#include "modules/every_row/fuzz_home.h"

namespace {

using namespace korvane;
using namespace korvane::host;

void check(bool ok) {
    if (!ok) std::abort();
}

const std::string& home() {
    static const std::string path = std::filesystem::path(KORVANE_FUZZ_HOME).lexically_normal().string();
    return path;
}

// Rows whose device reads the state's text.
bool reads_text(std::string_view id) {
    for (std::string_view key : {"lumo", "verdant", "mosaic", "rollick", "chop", "sampled"})
        if (id == "com.korvane." + std::string(key)) return true;
    return false;
}

struct Row {
    std::string id;
    std::unique_ptr<Instance> instance;
    std::vector<ParamInfo> params;
    AudioBuffers audio = AudioBuffers::stereo(1);
};

std::vector<Row>& rows() {
    static std::vector<Row> all = [] {
        fuzzing::keep_folders_in(home());
        std::filesystem::current_path(home());
        std::string error;
        auto module = Module::load(KORVANE_EVERY_ROW_CLAP, &error);
        check(module != nullptr);
        std::vector<Row> made;
        for (const PluginDescription& d : module->plugins()) {
            Row row;
            row.id = d.id;
            row.instance = Instance::create(module, d.id, &error);
            check(row.instance != nullptr && row.instance->init());
            if (reads_text(d.id)) {
                check(row.instance->activate(48000.0, 1, 64) && row.instance->start_processing());
                row.audio = row.instance->make_buffers(64);
            }
            row.params = row.instance->params();
            made.push_back(std::move(row));
        }
        return made;
    }();
    return all;
}

// Whether every text in the value, and in the texts that are JSON themselves,
// keeps to the fuzz folder when read as a path.
bool stays_home(const json::Value& v, int depth) {
    switch (v.kind) {
        case json::Kind::string: {
            const std::string& s = v.text;
            if (s.find("..") != std::string::npos) return false;
            if (s.find_first_of("/\\") != std::string::npos || (!s.empty() && s[0] == '~')) {
                if (s.rfind(home() + "/", 0) != 0) return false;
            }
            if (depth < 4 && (s.find('{') != std::string::npos || s.find('[') != std::string::npos)) {
                Result<json::Value> inner = json::parse(s);
                if (inner.ok() && !stays_home(inner.value(), depth + 1)) return false;
            }
            return true;
        }
        case json::Kind::array:
            for (const json::Value& item : v.items)
                if (!stays_home(item, depth)) return false;
            return true;
        case json::Kind::object:
            for (const json::Member& m : v.members)
                if (!stays_home(m.value, depth)) return false;
            return true;
        default: return true;
    }
}

std::vector<double> values_of(const Row& row) {
    std::vector<double> out;
    for (const ParamInfo& p : row.params) out.push_back(*row.instance->param_value(p.id));
    return out;
}

void play(Row& row) {
    if (!row.instance->active()) return;
    row.audio.clear_inputs();
    row.instance->process(row.audio, 64);
    row.instance->pump_all();
}

void load_into(Row& row, std::span<const std::uint8_t> bytes) {
    Instance& instance = *row.instance;
    const std::optional<std::vector<std::uint8_t>> before = instance.save_state();
    check(before.has_value());
    if (!instance.load_state(bytes)) {
        check(instance.save_state() == before);
        return;
    }
    const std::vector<double> values = values_of(row);
    for (std::size_t i = 0; i < values.size(); ++i)
        check(values[i] >= row.params[i].min_value && values[i] <= row.params[i].max_value);
    play(row);
    const std::optional<std::vector<std::uint8_t>> saved = instance.save_state();
    check(saved.has_value() && instance.load_state(*saved));
    check(values_of(row) == values);
    check(instance.save_state() == saved);
    play(row);
}

// Where the input names its plug-in, as raw bytes with the quotes.
std::optional<std::string> quoted_plugin(const json::Value& state) {
    const json::Value* plugin = nullptr;
    if (state.kind == json::Kind::object) plugin = state.find("plugin");
    if (state.kind == json::Kind::array && state.items.size() > 2) plugin = &state.items[2];
    if (plugin == nullptr || plugin->kind != json::Kind::string) return std::nullopt;
    return "\"" + plugin->text + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<Row>& all = rows();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Result<json::Value> state = json::parse(text);
    if (state.ok() && !stays_home(state.value(), 0)) return -1;
    std::optional<std::string> plugin;
    std::size_t at = std::string::npos;
    if (state.ok()) plugin = quoted_plugin(state.value());
    if (plugin) at = text.find(*plugin);
    for (Row& row : all) {
        std::string bytes = text;
        if (at != std::string::npos) bytes.replace(at, plugin->size(), "\"" + row.id + "\"");
        load_into(row, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
    return 0;
}
