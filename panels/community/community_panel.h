#pragma once
// The panel state of a community row: its description, the module's images
// by name and the textures decoded from them, each at most once.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "clap-plugins/community/community_registry.h"
#include "engine/json/result.h"
#include "gui/toolkit/context.h"
#include "gui/toolkit/texture.h"
#include "panels/community/panel_spec.h"

namespace korvane::panels {

// The module's built-in files by name, the same map the registry collects.
using PanelImages = decltype(community::CommunityAssets::files);

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct CommunityPanel {
  Spec spec;
  PanelImages images;  // the module's files other than "panel.json"
  // Decoded images by name; none marks a name that failed and is not tried again.
  std::unordered_map<std::string, std::optional<gui::TextureHandle>, NameHash, std::equal_to<>> textures{};
};

inline constexpr std::size_t max_panel_widgets = 256;

// Errors start with "panel.json: "; on one the images are dropped.
Result<CommunityPanel> parse_panel_spec(std::string_view text, PanelImages images);

// The texture of a named image, decoded and loaded into the toolkit on first
// use as "kvn-panel-" + name; none when the name is missing or does not decode.
std::optional<gui::TextureHandle> panel_texture(CommunityPanel& panel, gui::Context& ctx, std::string_view name);

}  // namespace korvane::panels
