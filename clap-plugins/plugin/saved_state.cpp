/*
 * Turns a plugin instance's parameter values and device text into a JSON record and back, and
 * offers both directions to the host as the CLAP state extension. Saving runs on the main thread:
 * it collects values by parameter name, writes the record, and pushes it through the host's stream
 * until every byte is taken. Loading reads the whole stream up to a size cap, then parses and
 * checks it with a filter that keeps only the names the instance's parameter list knows. It then
 * stores the values, hands a new device to an active instance, and asks the host to rescan values.
 * Writer and reader share one record layout.
 */
#include "clap-plugins/plugin/saved_state.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "clap-plugins/abi/host_call.h"
#include "clap-plugins/plugin/plugin_instance.h"
#include "engine/json/json.h"

namespace korvane::plugin {
namespace {

// Builds the record layout for Saved. format, version, plugin and params are required, while
// engine and state are optional; params is read as a map of numbers, keeping only the names that
// pass keep.
json::Record<Saved> saved_record(const ParamNameFilter& keep) {
    return json::Record<Saved>(
        "Saved", json::required("format", &Saved::format), json::required("version", &Saved::version),
        json::required("plugin", &Saved::plugin), json::optional("engine", &Saved::engine),
        json::required("params", &Saved::params, json::MapOf<json::F64>{{}, keep}),
        json::optional("state", &Saved::state));
}

// The layout with the empty filter is built once and reused by every writer and unfiltered reader.
const json::Record<Saved>& saved_record() {
    static const json::Record<Saved> record = saved_record(ParamNameFilter{});
    return record;
}

std::map<std::string, double> values_by_name(const PluginInstance& self) {
    std::map<std::string, double> values;
    // emplace keeps the first value if two parameters share a name.
    for (std::size_t i = 0; i < self.params->size(); ++i)
        values.emplace(std::string(self.params->infos[i].name), self.shared.value(i));
    return values;
}

bool save_state(const clap_plugin* plugin, const clap_ostream* stream) {
    PluginInstance* self = instance_of(plugin);
    // Refuses a call off the main thread, or without a writable stream, before any bytes are
    // built.
    if (self == nullptr || !self->on_main_thread() || stream == nullptr || stream->write == nullptr) return false;
    const std::string bytes = write_saved_state(new_saved(self->clap_id, values_by_name(*self), self->device_text));
    std::size_t written = 0;
    // Hosts may take fewer bytes than offered, so the write repeats from where it stopped: 100
    // bytes taken as 60 then 40 finish in two calls.
    while (written < bytes.size()) {
        const std::int64_t n = stream->write(stream, bytes.data() + written, bytes.size() - written);
        // A call that takes nothing, reports an error, or claims more than was left ends the save
        // as a failure instead of looping or running past the end.
        if (n < 1 || static_cast<std::uint64_t>(n) > bytes.size() - written) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

Result<std::string> read_all(const clap_istream* stream) {
    std::string bytes;
    std::vector<char> chunk(kStateChunk);
    while (true) {
        // Zero marks the end of the stream and a negative count a failure.
        const std::int64_t n = stream->read(stream, chunk.data(), chunk.size());
        if (n == 0) return bytes;
        if (n < 0) return Error{"the host's stream failed"};
        if (static_cast<std::uint64_t>(n) > chunk.size()) return Error{"the host's stream overran its buffer"};
        bytes.append(chunk.data(), static_cast<std::size_t>(n));
        // The cap is checked after each chunk, so the text may pass 268435456 bytes by less than
        // one chunk before it is refused.
        if (bytes.size() > kStateMaxBytes) return Error{"the state is too large"};
    }
}

// Loads and reports why not; nothing changes unless the whole load succeeds.
Status load(PluginInstance& self, const clap_istream* stream) {
    Result<std::string> bytes = read_all(stream);
    if (!bytes.ok()) return Error{bytes.error()};
    const params::ParamList& list = *self.params;
    // Names this row has no parameter for are only checked, never kept.
    Result<Saved> checked = check_saved_state(
        bytes.value(), [&list](std::string_view name) { return list.position_of_name(name).has_value(); });
    // The raw text is released once the parsed record holds what is needed, before any device is
    // built.
    std::string().swap(bytes.value());
    if (!checked.ok()) return Error{checked.error()};
    Saved& saved = checked.value();
    // A state saved for another plugin id is refused, with both ids in the message.
    if (saved.plugin != self.clap_id) return Error{"state is for " + saved.plugin + ", not " + self.clap_id};

    std::vector<double> values(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Each listed parameter is looked up by name, so saved order and extra names do not
        // matter; a missing one takes its default and a present one passes through checked_value.
        auto it = saved.params.find(std::string(list.infos[i].name));
        values[i] = it == saved.params.end() ? list.infos[i].default_value : list.checked_value(i, it->second);
    }
    // The replacement is built before anything is kept, so a load that runs
    // out of memory changes nothing. Values are stored before the hand-over so
    // that the audio thread, which re-applies the stored values to a new
    // device, never applies stale ones.
    ActiveDeviceHandle device;
    // Only an active instance gets a replacement device.
    if (self.active()) device = build_active_device(self, values, saved.state, self.sample_rate);
    for (std::size_t i = 0; i < values.size(); ++i) self.shared.store(i, values[i]);
    if (device) hand_over_device(self, std::move(device));
    self.device_text = std::move(saved.state);
    // The host is asked to reread values only if it offers the params extension with a rescan
    // call.
    if (self.host_params != nullptr && self.host_params->rescan != nullptr)
        self.host_params->rescan(self.host, CLAP_PARAM_RESCAN_VALUES);
    return {};
}

bool load_state(const clap_plugin* plugin, const clap_istream* stream) {
    PluginInstance* self = instance_of(plugin);
    if (self == nullptr || !self->on_main_thread() || stream == nullptr || stream->read == nullptr) return false;
    // The host sees only true or false; the reason from load is dropped.
    return load(*self, stream).ok();
}

}  // namespace

// Fills in the fixed format, version and engine text around the given id, values and device text.
Saved new_saved(std::string clap_id, std::map<std::string, double> values, std::optional<std::string> device_text) {
    Saved saved;
    saved.format = std::string(kStateFormat);
    saved.version = kStateVersion;
    saved.plugin = std::move(clap_id);
    saved.engine = "0.9.2";
    saved.params = std::move(values);
    saved.state = std::move(device_text);
    return saved;
}

std::string write_saved_state(const Saved& saved) { return json::write(saved, saved_record()); }

Result<Saved> read_saved(std::string_view bytes, const ParamNameFilter& keep) {
    // An empty filter keeps every name, so the shared layout serves; otherwise a layout is built
    // for this call.
    if (!keep) return json::read(bytes, saved_record());
    return json::read(bytes, saved_record(keep));
}

Result<Saved> check_saved_state(std::string_view bytes, const ParamNameFilter& keep) {
    Result<Saved> read = read_saved(bytes, keep);
    if (!read.ok()) return Error{"not an Korvane plugin state: " + read.error()};
    Saved& saved = read.value();
    if (saved.format != kStateFormat) return Error{"unknown state format '" + saved.format + "'"};
    // Versions up to kStateVersion are accepted; only a newer one is refused, and the message
    // gives both numbers.
    if (saved.version > kStateVersion)
        return Error{"state version " + std::to_string(saved.version) + " is newer than this plugin (" +
                     std::to_string(kStateVersion) + ")"};
    return std::move(read).value();
}

// Save comes first and load second, in the field order of clap_plugin_state.
const clap_plugin_state state_extension = {host_call<&save_state>, host_call<&load_state>};

}  // namespace korvane::plugin
