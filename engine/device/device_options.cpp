/*
 * Derives option maps: default_options copies a catalogue row's parameter defaults, and
 * options_or_defaults updates an existing map in place when its names match the given pairs, or
 * replaces the map otherwise.
 */
#include "engine/device/device_options.h"

#include <string>

#include "engine/catalogue/find_row.h"

namespace korvane {

Options default_options(std::string_view key) {
    Options options;
    if (key == "lumo") return options;
    const catalogue::BuiltinRow* row = catalogue::find_row(key);
    if (row == nullptr) return options;
    for (const catalogue::ParamRow& p : row->params)
        options.emplace(std::string(p.name), p.default_value);
    return options;
}

Options& options_or_defaults(Options& map, std::span<const OptionPair> pairs) {
    // Checks equal size and that each pair's name is already a key; only then does the in-place
    // loop below run, so its find never meets end.
    bool same_names = map.size() == pairs.size();
    for (std::size_t i = 0; same_names && i < pairs.size(); ++i)
        same_names = map.find(pairs[i].first) != map.end();
    if (!same_names) {
        Options rebuilt;
        // insert_or_assign keeps the last value of a repeated name.
        for (const OptionPair& p : pairs) rebuilt.insert_or_assign(std::string(p.first), p.second);
        map = std::move(rebuilt);
        return map;
    }
    for (const OptionPair& p : pairs) map.find(p.first)->second = p.second;
    return map;
}

}  // namespace korvane
