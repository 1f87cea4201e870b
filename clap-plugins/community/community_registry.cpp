/*
 * Registers at most one community module per process. It checks the key and code, probes the
 * module's routine table for a usable description, and builds device, catalogue and plugin rows
 * over strings that are never freed. It then keeps the module in g_module. make_community_device
 * builds devices from g_module and aborts while it is empty, so registration must come first.
 * community_assets reads the module's asset files lazily, once, under a lock.
 */
#include "clap-plugins/community/community_registry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>

#include "clap-plugins/community/community_device.h"
#include "clap-plugins/community/once_cell.h"
#include "clap-plugins/rows/plugin_rows.h"
#include "clap-plugins/text/utf8.h"
#include "engine/catalogue/find_row.h"
#include "engine/catalogue/param_id.h"
#include "engine/device/create_device.h"

namespace korvane::community {
namespace {

constexpr std::string_view kEffectFeatures[] = {"stereo"};
constexpr std::string_view kInstrumentFeatures[] = {"synthesizer", "stereo"};

// Everything the registered rows point into; kept for the life of the process.
struct RegisteredRows {
    std::string key;
    std::string code;
    std::string display_name;
    // A deque, so adding a string never moves the earlier ones that rows already refer to.
    std::deque<std::string> texts;
    std::vector<catalogue::ParamRow> params;
    catalogue::BuiltinRow device_row;
    rows::PluginRow plugin_row;
};

OnceCell<CommunityAssets> g_assets;
OnceCell<CommunityModule> g_module;

// Keys are 1 to 64 characters of lowercase ASCII letters, digits and hyphens: "my-delay2" passes,
// "My_Delay" does not.
bool valid_key(std::string_view key) {
    if (key.empty() || key.size() > 64) return false;
    return std::all_of(key.begin(), key.end(),
                       [](char c) { return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

// Exactly four printable ASCII bytes from '!' to '~', so no space or control character.
bool valid_code(std::string_view code) {
    if (code.size() != 4) return false;
    return std::all_of(code.begin(), code.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 33 && b <= 126;
    });
}

// A description the framework can carry: every range ordered and every
// parameter with its own id (a clash would stop the process later).
bool usable(const Desc& desc) {
    if (desc.abi != 1 || desc.params.size() > kMaxParams) return false;
    std::set<std::uint32_t> ids;
    for (const ParamDesc& p : desc.params) {
        // Written as a negation so that a NaN bound, which fails every comparison, is rejected
        // too.
        if (!(p.min <= p.max)) return false;
        // Two names that map to the same id reject the whole description.
        if (!ids.insert(catalogue::param_id(p.name)).second) return false;
    }
    return true;
}

[[noreturn]] void stop(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    // The flush comes first because abort is not required to flush stdio buffers.
    std::abort();
}

}  // namespace

std::optional<Desc> probe_community_module(const CommunityAbi* abi) {
    if (abi == nullptr || abi->create == nullptr || abi->destroy == nullptr || abi->prepare == nullptr ||
        abi->describe == nullptr)
        return std::nullopt;
    // Destroyed however the probe ends, memory that ran out included.
    const auto destroy = [abi](void* h) { abi->destroy(h); };
    const std::unique_ptr<void, decltype(destroy)> handle(abi->create(), destroy);
    // unique_ptr never calls its deleter on a null pointer, so a failed create is never destroyed.
    if (!handle) return std::nullopt;
    if (abi->prepare(handle.get(), 48000.0f, 64) != 0) return std::nullopt;
    std::optional<Desc> desc;
    {
        std::vector<std::uint8_t> buffer(kDescribeCapacity, 0);
        std::uint32_t out_len = 0;
        if (abi->describe(handle.get(), buffer.data(), kDescribeCapacity, &out_len) == 0 &&
            out_len <= kDescribeCapacity) {
            Result<Desc> read = read_desc(std::string_view(reinterpret_cast<const char*>(buffer.data()), out_len));
            if (read.ok()) desc = std::move(read).value();
        }
    }
    if (!desc || !usable(*desc)) return std::nullopt;
    return desc;
}

std::vector<catalogue::ParamRow> param_desc_to_row(const std::vector<ParamDesc>& params) {
    // Allocated and never deleted, so its strings outlive static destruction. The deque keeps
    // earlier strings in place as more are added.
    static auto* texts = new std::deque<std::string>;  // the rows' texts live for the process
    std::vector<catalogue::ParamRow> rows;
    rows.reserve(params.size());
    for (const ParamDesc& p : params) {
        const std::string& name = texts->emplace_back(p.name);
        const std::string& unit = texts->emplace_back(p.unit);
        const std::string& help = texts->emplace_back(p.help);
        // Defaults are pulled into range: min 20, max 200 and default 500 give 200. std::clamp
        // needs min <= max, which usable checks before registration calls this.
        rows.push_back({name, unit, help, p.min, p.max, std::clamp(p.default_value, p.min, p.max)});
    }
    return rows;
}

CommunityAssets collect_community_assets(uint32_t (*asset)(uint32_t, const char**, const uint8_t**, uint32_t*)) {
    CommunityAssets assets;
    if (asset == nullptr) return assets;
    for (std::uint32_t index = 0; index < kMaxAssets; ++index) {
        const char* name = nullptr;
        const std::uint8_t* data = nullptr;
        std::uint32_t len = 0;
        // Indexes are read in order up to kMaxAssets, and the first failing call or null pointer
        // ends the list.
        if (asset(index, &name, &data, &len) != 0 || name == nullptr || data == nullptr) break;
        std::string_view file_name;
        if (!text::read_c_text(name, file_name)) continue;
        std::vector<std::uint8_t> bytes(data, data + len);
        if (file_name == "panel.json") {
            std::string_view panel(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            if (text::is_utf8(panel))
                assets.panel_text = std::string(panel);
            else
                assets.panel_text.reset();
            continue;
        }
        // A repeated name keeps the bytes of its last entry.
        assets.files.insert_or_assign(std::string(file_name), std::move(bytes));
    }
    return assets;
}

bool register_community_plugin(const CommunityAbi* abi, const char* key, const char* code) {
    std::string_view key_text, code_text;
    if (abi == nullptr || !text::read_c_text(key, key_text) || !text::read_c_text(code, code_text)) return false;
    if (!valid_key(key_text) || !valid_code(code_text)) return false;
    const std::string id = "kvn:" + std::string(key_text);
    // A second registration probes nothing and succeeds only if it repeats the key already
    // registered.
    if (const CommunityModule* existing = g_module.get()) return existing->row->key == id;

    std::optional<Desc> desc = probe_community_module(abi);
    if (!desc) return false;
    // Any kind other than "instrument" is treated as an effect.
    const bool instrument = desc->kind == "instrument";

    auto rows_store = std::make_unique<RegisteredRows>();  // kept for the life of the process once registered
    rows_store->key = id;
    rows_store->code = std::string(code_text);
    rows_store->display_name = desc->name;
    rows_store->params = param_desc_to_row(desc->params);
    rows_store->device_row = catalogue::BuiltinRow{
        rows_store->key, rows_store->display_name,
        instrument ? "A community instrument made in the Korvane plugin studio."
                   : "A community effect made in the Korvane plugin studio.",
        rows_store->params, instrument ? catalogue::kInstrument : catalogue::kEffect};

    // Whatever may throw comes before the module is set: a registration that ran
    // out of memory leaves nothing behind and is made again in full.
    auto module = std::make_unique<CommunityModule>(CommunityModule{abi, &rows_store->device_row, desc->latency});
    if (!register_community_device(rows_store->key, [] { return make_community_device(); })) return false;
    if (g_module.set(std::move(module))) return false;
    // Released and never freed, since the registered rows point into it for the rest of the
    // process.
    RegisteredRows* kept = rows_store.release();
    if (!catalogue::register_community_row(&kept->device_row)) return false;

    if (instrument)
        kept->plugin_row =
            rows::PluginRow{kept->key, kept->code, kInstrumentFeatures, "Instrument|Synth", rows::kInstrumentRow};
    else
        kept->plugin_row = rows::PluginRow{kept->key, kept->code, kEffectFeatures, "Fx", rows::kAudioEffectRow};
    return rows::register_community_plugin_row(&kept->plugin_row);
}

// Collected at their first use, the editor's, rather than at registration: a host that only scans
// the module never holds a copy of its images. Memory that runs out fails that call and leaves the
// cell for the next.
const CommunityAssets* community_assets() {
    // Lock-free fast path once assets exist. The check is repeated under the lock so that two
    // threads never both collect.
    if (const CommunityAssets* assets = g_assets.get()) return assets;
    const CommunityModule* module = g_module.get();
    if (module == nullptr) return nullptr;
    static std::mutex collecting;
    const std::lock_guard hold(collecting);
    if (const CommunityAssets* assets = g_assets.get()) return assets;
    g_assets.set(std::make_unique<CommunityAssets>(collect_community_assets(module->abi->asset)));
    return g_assets.get();
}
const CommunityModule* community_module() { return g_module.get(); }

std::unique_ptr<Device> make_community_device() {
    const CommunityModule* module = g_module.get();
    // Aborts with a message, rather than returning null, when no module is registered.
    if (module == nullptr) stop("registered before any processor is made");
    return std::make_unique<CommunityDevice>(module->abi, module->row, module->latency);
}

}  // namespace korvane::community
