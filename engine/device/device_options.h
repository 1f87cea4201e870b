#pragma once
#include <span>
#include <string_view>
#include <utility>

#include "engine/device/options.h"

namespace korvane {

// Every parameter default of a key's device row; empty for "lumo" and for a
// key that names no row.
Options default_options(std::string_view key);

using OptionPair = std::pair<std::string_view, double>;

// Makes the map hold exactly these pairs. With an unchanged set of names the
// values are overwritten in place and nothing is allocated.
Options& options_or_defaults(Options& map, std::span<const OptionPair> pairs);

}  // namespace korvane
