/*
 * Reads and writes the device's state text, a JSON object of three optional strings. It also
 * builds a default state from the first scanned instrument and resolves a state to an instrument
 * folder. Reading goes through one shared record. Writing emits the present fields in a fixed
 * order, so writing and then reading gives back the same state.
 */
#include "engine/dsp/sampled/sampled_state.h"

#include <system_error>

#include "engine/dsp/sampled/instrument_library.h"
#include "engine/dsp/sampled/instrument_reading.h"
#include "engine/json/json.h"
#include "engine/json/utf8.h"
#include "engine/platform/files.h"

namespace korvane::sampled {
namespace {

const json::Record<SampledState>& sampled_state_record() {
    // A function-local static, built once on first use. Every field is optional.
    static const json::Record<SampledState> r("SampledState", json::optional("instrument", &SampledState::instrument),
                                              json::optional("id", &SampledState::id),
                                              json::optional("articulation", &SampledState::articulation));
    return r;
}

}  // namespace

SampledState read_sampled_state(const std::optional<std::string>& text) {
    if (!text) return {};
    Result<SampledState> state = json::read(*text, sampled_state_record());
    // Any read failure gives the all-absent state rather than an error.
    return state.ok() ? std::move(state.value()) : SampledState{};
}

std::optional<std::string> write_sampled_state(const SampledState& state) {
    // An all-absent state writes no text, which reads back as the all-absent state.
    if (!state.instrument && !state.id && !state.articulation) return std::nullopt;
    json::Writer w;
    w.begin_object();
    // The order is fixed: instrument, id, articulation. Present but empty strings are still
    // written.
    const std::pair<const char*, const std::optional<std::string>*> fields[] = {
        {"instrument", &state.instrument}, {"id", &state.id}, {"articulation", &state.articulation}};
    for (const auto& [key, value] : fields) {
        if (!*value) continue;
        w.key(key);
        w.text(**value);
    }
    w.end_object();
    return w.take();
}

std::optional<std::string> default_sampled_state() {
    const std::vector<InstrumentInfo> all = scan_instruments(instruments_root());
    if (all.empty()) return std::nullopt;
    SampledState state;
    // The folder path becomes UTF-8 text through a lossy conversion.
    state.instrument = json::lossy_utf8(platform::path_utf8(all.front().folder));
    state.id = all.front().id;
    return write_sampled_state(state);
}

std::optional<std::filesystem::path> resolve_sampled_instrument(const SampledState& state) {
    if (!state.instrument && !state.id) return std::nullopt;
    // An empty folder text names no folder (it would be the working folder).
    if (state.instrument && !state.instrument->empty()) {
        const std::filesystem::path folder = platform::utf8_path(*state.instrument);
        std::error_code ec;
        if (std::filesystem::is_regular_file(folder / "instrument.json", ec)) return folder;
    }
    // The stored id is preferred. Without one, the last component of the folder text is used; the
    // guard above ensures the folder text is present in that case.
    std::optional<std::string> key = state.id;
    if (!key) key = last_component(*state.instrument);
    // last_component can yield nothing, as for a bare drive root, and then nothing resolves.
    if (!key) return std::nullopt;
    std::optional<InstrumentInfo> found = find_instrument(instruments_root(), *key);
    if (!found) return std::nullopt;
    return std::move(found->folder);
}

}  // namespace korvane::sampled
