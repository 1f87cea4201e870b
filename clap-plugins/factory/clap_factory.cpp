/*
 * Implements the CLAP entry's factories over the table of plugin rows, with a process-wide choice
 * of which rows are listed: every row, only rows whose device the factory tables can create, or
 * one pinned row. listed_count, row_of_index and is_listed all read the same two atomics in the
 * same order, pin first and then the built-only flag, so counting, lookup by host position and
 * creation by id agree. The plug-in, VST3 and AUv2 callbacks turn a host position into a row
 * through row_of_index, then read that row's descriptor, VST3 info or AUv2 codes. pin_factory_row
 * and list_built_rows_only change the listing after clap_init.
 */
#include "clap-plugins/factory/clap_factory.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clap-plugins/abi/host_call.h"
#include "clap-plugins/plugin/plugin_instance.h"
#include "clap-plugins/rows/descriptors.h"
#include "clap-plugins/rows/plugin_rows.h"
#include "clap-plugins/text/utf8.h"
#include "engine/device/create_device.h"

namespace korvane::factory {
namespace {

constexpr std::uint32_t kUnpinned = UINT32_MAX;
// Holds a row index or kUnpinned; it leaves kUnpinned at most once, through the compare-exchange
// in pin_factory_row.
std::atomic<std::uint32_t> g_pin{kUnpinned};
std::atomic<bool> g_built_only{false};

// Row numbers (into plugin_rows) of the rows whose device can be created, in row order. The
// function-local static is set up on the first call, and the vector is never freed, so the
// reference returned stays valid for the process.
const std::vector<std::size_t>& built_rows() {
    static const std::vector<std::size_t>* built = [] {
        auto out = std::make_unique<std::vector<std::size_t>>();  // kept for the process once whole
        const auto rows_list = rows::plugin_rows();
        // Asked of the factory's tables: building every row's device here would make a scan of the
        // module hold what all of them allocate.
        for (std::size_t i = 0; i < rows_list.size(); ++i)
            if (creates_device(rows_list[i].key)) out->push_back(i);
        return out.release();
    }();
    return *built;
}

std::size_t listed_count() {
    if (g_pin.load(std::memory_order_acquire) != kUnpinned) return 1;
    if (g_built_only.load(std::memory_order_acquire)) return built_rows().size();
    return rows::plugin_rows().size();
}

// Maps a host position to a row number. A pin exposes only position 0; built-only mode goes
// through built_rows; otherwise the position is the row. For example, with built rows {0, 3, 7},
// position 2 gives row 7 and position 3 gives nullopt.
std::optional<std::size_t> row_of_index(std::uint32_t index) {
    const std::uint32_t pin = g_pin.load(std::memory_order_acquire);
    if (pin != kUnpinned) {
        if (index != 0) return std::nullopt;
        return pin;
    }
    if (g_built_only.load(std::memory_order_acquire)) {
        const std::vector<std::size_t>& built = built_rows();
        if (index >= built.size()) return std::nullopt;
        return built[index];
    }
    if (index >= rows::plugin_rows().size()) return std::nullopt;
    return index;
}

// Serves the create path, where the host names a row by id rather than by position, so membership
// is checked by value instead of through row_of_index.
bool is_listed(std::size_t row) {
    const std::uint32_t pin = g_pin.load(std::memory_order_acquire);
    if (pin != kUnpinned) return pin == row;
    if (!g_built_only.load(std::memory_order_acquire)) return true;
    const std::vector<std::size_t>& built = built_rows();
    return std::find(built.begin(), built.end(), row) != built.end();
}

const clap_plugin_descriptor* descriptor_of(std::size_t row) {
    return &rows::build_descriptors().descriptors[row];
}

// One VST3 info per category from vst3_categories, each with the shared vendor and a null URL;
// get_vst3_info indexes it by row number.
const std::vector<clap_plugin_info_as_vst3>& vst3_infos() {
    static const std::vector<clap_plugin_info_as_vst3>* infos = [] {
        auto built = std::make_unique<std::vector<clap_plugin_info_as_vst3>>();  // kept for the process once whole
        const char* vendor = rows::intern_c_string(rows::kVendor);
        for (const char* category : rows::vst3_categories()) built->push_back({vendor, nullptr, category});
        return built.release();
    }();
    return *infos;
}

uint32_t factory_get_plugin_count(const clap_plugin_factory*) { return static_cast<uint32_t>(listed_count()); }

const clap_plugin_descriptor* factory_get_plugin_descriptor(const clap_plugin_factory*, uint32_t index) {
    const std::optional<std::size_t> row = row_of_index(index);
    return row ? descriptor_of(*row) : nullptr;
}

// Refuses a null host or an id that does not read as text, then takes the first row whose plugin
// id matches. A row that exists but is hidden by the pin or by built-only mode is refused as well,
// so a host cannot create rows it was not shown.
const clap_plugin* factory_create_plugin(const clap_plugin_factory*, const clap_host* host, const char* plugin_id) {
    std::string_view id;
    if (host == nullptr || !text::read_c_text(plugin_id, id)) return nullptr;
    const auto rows_list = rows::plugin_rows();
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < rows_list.size() && !found; ++i)
        if (rows::plugin_id(rows_list[i]) == id) found = i;
    if (!found || !is_listed(*found)) return nullptr;
    return plugin::create_instance(*found, descriptor_of(*found), host);
}

const clap_plugin_info_as_vst3* get_vst3_info(const clap_plugin_factory_as_vst3*, uint32_t index) {
    const std::optional<std::size_t> row = row_of_index(index);
    return row ? &vst3_infos()[*row] : nullptr;
}

bool get_auv2_info(const clap_plugin_factory_as_auv2*, uint32_t index, clap_plugin_info_as_auv2* info) {
    const std::optional<std::size_t> row = row_of_index(index);
    if (!row || info == nullptr) return false;
    const rows::PluginRow& r = rows::plugin_rows()[*row];
    // Instruments report aumu, note effects aumi, and every other kind aufx.
    const char* type = r.kind == rows::kInstrumentRow ? "aumu" : r.kind == rows::kNoteEffectRow ? "aumi" : "aufx";
    std::memcpy(info->au_type, type, 4);
    info->au_type[4] = '\0';
    // The subtype is zeroed first, so a code shorter than four characters is padded with zero
    // bytes; a longer code is cut to its first four.
    std::memset(info->au_subt, 0, sizeof info->au_subt);
    std::memcpy(info->au_subt, r.code.data(), std::min<std::size_t>(r.code.size(), 4));
    return true;
}

}  // namespace

const clap_plugin_factory plugin_factory = {
    host_call<&factory_get_plugin_count>, host_call<&factory_get_plugin_descriptor>, host_call<&factory_create_plugin>};
const clap_plugin_factory_as_vst3 vst3_info_factory = {rows::kVendor, rows::home_page(), nullptr,
                                                       host_call<&get_vst3_info>};
const clap_plugin_factory_as_auv2 auv2_info_factory = {"Kvrn", rows::kVendor, host_call<&get_auv2_info>};

bool clap_init(const char*) {
    (void)rows::build_descriptors();
    return true;
}

const void* clap_get_factory(const char* id) {
    if (id == nullptr) return nullptr;
    if (std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0) return &plugin_factory;
    if (std::strcmp(id, CLAP_PLUGIN_FACTORY_INFO_VST3) == 0) return &vst3_info_factory;
    if (std::strcmp(id, CLAP_PLUGIN_FACTORY_INFO_AUV2) == 0) return &auv2_info_factory;
    return nullptr;
}

// Matches the row key, not the plugin id. The compare-exchange succeeds only from unpinned, and
// the reload reports whether the pin now names this row, so the same key again answers true and a
// different key false. A key that matches no row answers false and leaves the pin alone.
bool pin_factory_row(const char* key) {
    std::string_view wanted;
    if (!text::read_c_text(key, wanted)) return false;
    const auto rows_list = rows::plugin_rows();
    for (std::size_t i = 0; i < rows_list.size(); ++i) {
        if (rows_list[i].key != wanted) continue;
        std::uint32_t expected = kUnpinned;
        g_pin.compare_exchange_strong(expected, static_cast<std::uint32_t>(i), std::memory_order_acq_rel);
        return g_pin.load(std::memory_order_acquire) == i;
    }
    return false;
}

bool list_built_rows_only() {
    (void)built_rows();
    g_built_only.store(true, std::memory_order_release);
    return true;
}

}  // namespace korvane::factory
