/*
 * Builds the parameter table a VST3 controller lists from the CLAP params extension. read queries
 * each parameter and sanitises its name, unit, range, default and step count. The constructor then
 * gives every entry an id that fits 31 bits, keeps a single bypass and builds two sorted key
 * arrays for binary-search lookup by VST3 id or CLAP id. ParamEntry maps between normalised and
 * plain values and from CLAP flags to VST3 flags, and fill_info writes one entry as a
 * ParameterInfo.
 */
#include "clap-plugins/vst3/param_table.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "clap-plugins/vst3/utf16.h"

namespace korvane::vst3 {

double ParamEntry::to_plain(double normalized) const {
    // Out-of-range input is clamped to 0..1, with the negated comparison also sending NaN to 0.
    if (!(normalized >= 0.0)) normalized = 0.0;  // NaN too
    if (normalized > 1.0) normalized = 1.0;
    if (step_count > 0)
        return min + std::min<double>(step_count, std::floor(normalized * (step_count + 1)));
    return min + normalized * (max - min);
}

double ParamEntry::to_normalized(double plain) const {
    // An empty or inverted range gives 0 for any input.
    if (!(max > min)) return 0.0;
    if (std::isnan(plain)) plain = default_value;
    plain = std::clamp(plain, min, max);
    // Inverse of the step rule: with 3 steps, plain 2 gives 2/3, and to_plain turns that back into
    // floor(2.67) = 2.
    if (step_count > 0) return (plain - min) / step_count;
    return (plain - min) / (max - min);
}

int32 ParamEntry::vst3_flags() const {
    int32 flags = kNoFlags;
    // Read-only wins over automatable, so an entry is never both.
    if (clap_flags & CLAP_PARAM_IS_READONLY)
        flags |= kIsReadOnly;
    else if (clap_flags & CLAP_PARAM_IS_AUTOMATABLE)
        flags |= kCanAutomate;
    if (clap_flags & CLAP_PARAM_IS_HIDDEN) flags |= kIsHidden;
    if (clap_flags & CLAP_PARAM_IS_PERIODIC) flags |= kIsWrapAround;
    // A list needs at least one step.
    if ((clap_flags & CLAP_PARAM_IS_ENUM) && step_count > 0) flags |= kIsList;
    // A bypass only counts as a toggle with exactly one step, and then every flag except
    // kCanAutomate is replaced by kIsBypass.
    if ((clap_flags & CLAP_PARAM_IS_BYPASS) && step_count == 1) flags = (flags & kCanAutomate) | kIsBypass;
    return flags;
}

ParamTable::ParamTable(std::vector<ParamEntry> entries) : entries_(std::move(entries)) {
    // Ids that already fit are collected first, so a moved id never takes one that a later entry
    // keeps.
    std::set<ParamID> taken;
    for (const ParamEntry& e : entries_)
        if (e.clap <= kMaxParamId) taken.insert(e.clap);
    bool bypass_taken = false;
    for (ParamEntry& e : entries_) {
        // Hosts want exactly one bypass: the first one listed.
        if ((e.clap_flags & CLAP_PARAM_IS_BYPASS) && e.step_count == 1) {
            // A later bypass toggle loses its CLAP bypass flag, so vst3_flags marks only the
            // first.
            if (bypass_taken) e.clap_flags &= ~uint32{CLAP_PARAM_IS_BYPASS};
            bypass_taken = true;
        }
        if (e.clap <= kMaxParamId) {
            e.id = e.clap;
            continue;
        }
        ParamID id = e.clap & kMaxParamId;
        while (taken.count(id) != 0) id = (id + 1) & kMaxParamId;
        taken.insert(id);
        e.id = id;
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        by_id_.push_back({entries_[i].id, static_cast<uint32>(i)});
        by_clap_.push_back({entries_[i].clap, static_cast<uint32>(i)});
    }
    // Both key arrays are sorted by id for the binary search in find.
    auto by_key = [](const Key& a, const Key& b) { return a.id < b.id; };
    std::sort(by_id_.begin(), by_id_.end(), by_key);
    std::sort(by_clap_.begin(), by_clap_.end(), by_key);
}

ParamTable ParamTable::read(const clap_plugin* plugin, const clap_plugin_params* params,
                            const korvane_plugin_param_units* units) {
    std::vector<ParamEntry> entries;
    // Any missing pointer gives an empty table.
    if (plugin == nullptr || params == nullptr || params->count == nullptr || params->get_info == nullptr) return {};
    const uint32_t count = params->count(plugin);
    std::set<clap_id> seen;
    for (uint32_t i = 0; i < count; ++i) {
        clap_param_info info{};
        // A failed get_info skips the entry, and a repeated CLAP id keeps only its first
        // occurrence.
        if (!params->get_info(plugin, i, &info) || !seen.insert(info.id).second) continue;
        ParamEntry e;
        e.clap = info.id;
        e.clap_flags = info.flags;
        e.cookie = info.cookie;
        e.name.assign(info.name, strnlen(info.name, sizeof info.name));
        // An empty name becomes "Parameter " plus the 1-based position in the plug-in's list.
        if (e.name.empty()) e.name = "Parameter " + std::to_string(i + 1);
        char unit[128] = {};
        if (units != nullptr && units->get != nullptr && units->get(plugin, info.id, unit, sizeof unit))
            e.unit.assign(unit, strnlen(unit, sizeof unit));
        e.min = std::isfinite(info.min_value) ? info.min_value : 0.0;
        // A non-finite min becomes 0; a non-finite max, or one below min, collapses the range to
        // min.
        e.max = std::isfinite(info.max_value) && info.max_value >= e.min ? info.max_value : e.min;
        e.default_value = std::isfinite(info.default_value) ? std::clamp(info.default_value, e.min, e.max) : e.min;
        if (info.flags & CLAP_PARAM_IS_STEPPED) {
            const double steps = std::round(e.max - e.min);
            // Steps are kept only in 1..2147483646; 0..3 gives 3, while 0..0.4 rounds to 0 and
            // stays continuous.
            e.step_count = steps >= 1.0 && steps < 2147483647.0 ? static_cast<int32>(steps) : 0;
        }
        entries.push_back(std::move(e));
    }
    return ParamTable(std::move(entries));
}

std::optional<std::size_t> ParamTable::find(const std::vector<Key>& keys, uint32 id) {
    auto it = std::lower_bound(keys.begin(), keys.end(), id, [](const Key& k, uint32 v) { return k.id < v; });
    // Only an exact match counts; a near key from lower_bound gives nullopt.
    if (it == keys.end() || it->id != id) return std::nullopt;
    return it->index;
}

std::optional<std::size_t> ParamTable::index_of_id(ParamID id) const { return find(by_id_, id); }
std::optional<std::size_t> ParamTable::index_of_clap(clap_id id) const { return find(by_clap_, id); }

void ParamTable::fill_info(std::size_t index, ParameterInfo& info) const {
    const ParamEntry& e = entries_[index];
    std::memset(&info, 0, sizeof info);
    info.id = e.id;
    // Title and short title both get the full name, each limited to 128 UTF-16 units.
    to_utf16(e.name, info.title, 128);
    to_utf16(e.name, info.shortTitle, 128);
    to_utf16(e.unit, info.units, 128);
    info.stepCount = e.step_count;
    info.defaultNormalizedValue = e.to_normalized(e.default_value);
    info.unitId = kRootUnitId;
    info.flags = e.vst3_flags();
}

}  // namespace korvane::vst3
