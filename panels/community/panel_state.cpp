/*
 * Builds the editor panel for a community plug-in row. The panel is the module's own description
 * when its panel text parses, otherwise a default knob grid made from the row's name and parameter
 * names. The keyed entry point accepts only "kvn:" keys and fetches both inputs before delegating.
 */
#include "panels/community/panel_state.h"

#include <string>
#include <vector>

#include "engine/catalogue/find_row.h"
#include "panels/community/default_panel.h"

namespace korvane::panels {

CommunityPanel community_panel_state(const community::CommunityAssets* assets, const catalogue::BuiltinRow* row) {
  // Without panel text, or when parsing fails, control falls through to the grid, which carries no
  // images.
  if (assets != nullptr && assets->panel_text) {
    Result<CommunityPanel> described = parse_panel_spec(*assets->panel_text, assets->files);
    if (described.ok()) return std::move(described).value();
  }
  std::vector<std::string_view> names;
  if (row != nullptr) {
    for (const catalogue::ParamRow& param : row->params) names.push_back(param.name);
  }
  return CommunityPanel{.spec = default_panel_spec(row != nullptr ? row->display_name : "Plugin", names),
                        .images = {}};
}

std::optional<CommunityPanel> panel_state_for_plugin(std::string_view row_key) {
  if (!row_key.starts_with("kvn:")) return std::nullopt;
  return community_panel_state(community::community_assets(), catalogue::find_row(row_key));
}

}  // namespace korvane::panels
