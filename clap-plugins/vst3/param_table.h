#pragma once
// The CLAP plug-in's parameters as a VST3 controller lists them: ids that fit
// 31 bits, step counts, flags, and the normalised <-> plain mapping.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "clap-plugins/abi/clap_abi.h"
#include "clap-plugins/abi/param_units.h"
#include "clap-plugins/abi/vst3_abi.h"

namespace korvane::vst3 {

struct ParamEntry {
    clap_id clap = CLAP_INVALID_ID;
    ParamID id = 0;
    uint32 clap_flags = 0;
    void* cookie = nullptr;
    std::string name;
    std::string unit;  // "" when the plug-in gives none
    double min = 0.0;
    double max = 0.0;
    double default_value = 0.0;
    int32 step_count = 0;  // 0 for continuous

    double to_plain(double normalized) const;
    double to_normalized(double plain) const;
    int32 vst3_flags() const;
};

class ParamTable {
public:
    ParamTable() = default;
    // Ids above 0x7FFFFFFF move to the next free id from their low 31 bits.
    explicit ParamTable(std::vector<ParamEntry> entries);
    // Reads every parameter the plug-in lists, with its unit where the plug-in gives units
    // (units may be null); main thread.
    static ParamTable read(const clap_plugin* plugin, const clap_plugin_params* params,
                           const korvane_plugin_param_units* units = nullptr);

    std::size_t size() const { return entries_.size(); }
    const ParamEntry& operator[](std::size_t index) const { return entries_[index]; }
    // Lookups by binary search; they never allocate.
    std::optional<std::size_t> index_of_id(ParamID id) const;
    std::optional<std::size_t> index_of_clap(clap_id id) const;

    void fill_info(std::size_t index, ParameterInfo& info) const;

private:
    struct Key {
        uint32 id;
        uint32 index;
    };
    static std::optional<std::size_t> find(const std::vector<Key>& keys, uint32 id);

    std::vector<ParamEntry> entries_;
    std::vector<Key> by_id_;
    std::vector<Key> by_clap_;
};

}  // namespace korvane::vst3
