#pragma once
// Which community panel a plug-in row gets when its editor opens.

#include <optional>
#include <string_view>

#include "clap-plugins/community/community_registry.h"
#include "engine/catalogue/builtin_row.h"
#include "panels/community/community_panel.h"

namespace korvane::panels {

// Community rows ("kvn:" keys) only: the registered module's "panel.json"
// with its files when it reads, otherwise the knob grid of the row.
std::optional<CommunityPanel> panel_state_for_plugin(std::string_view row_key);

// The same from explicit parts; either may be null. A description that does
// not read is dropped silently for the grid titled with the row's name (or
// "Plugin" without a row).
CommunityPanel community_panel_state(const community::CommunityAssets* assets, const catalogue::BuiltinRow* row);

}  // namespace korvane::panels
