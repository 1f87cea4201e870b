#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "panels/community/community_panel.h"

namespace korvane::panels {

// The panel a row's editor shows: for "kvn:" rows the module's description
// when it reads, else the default knob grid; none for other rows.
std::optional<CommunityPanel> panel_state_for_plugin(std::string_view row_key);

// The same from the module's "panel.json" text and images, given apart.
std::optional<CommunityPanel> panel_state_from(std::string_view row_key, const std::optional<std::string>& panel_text,
                                               const PanelImages& images);

// The editor's first size in pixels for the row's panel; none without one.
std::optional<std::pair<std::uint32_t, std::uint32_t>> initial_editor_size(std::string_view row_key);

}  // namespace korvane::panels
