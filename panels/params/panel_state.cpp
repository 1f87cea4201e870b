/*
 * Chooses the panel for a plugin row, and only rows keyed "kvn:" get one. When community assets
 * are registered, their panel text is parsed with their files as images. A missing or unreadable
 * description falls back to a generated knob grid over the catalogue row's parameters.
 * initial_editor_size sizes the editor from the chosen panel's design size.
 */
#include "panels/params/panel_state.h"

#include <vector>

#include "clap-plugins/community/community_registry.h"
#include "engine/catalogue/find_row.h"
#include "panels/community/default_panel.h"
#include "panels/params/editor_size.h"

namespace korvane::panels {
namespace {

// An unknown row gives a grid with no parameter names under the title "Plugin".
CommunityPanel default_panel(std::string_view row_key) {
    const catalogue::BuiltinRow* row = catalogue::find_row(row_key);
    std::vector<std::string_view> names;
    if (row)
        for (const auto& param : row->params) names.push_back(param.name);
    return CommunityPanel{default_panel_spec(row ? row->display_name : "Plugin", names), {}};
}

}  // namespace

std::optional<CommunityPanel> panel_state_from(std::string_view row_key, const std::optional<std::string>& panel_text,
                                               const PanelImages& images) {
    if (!row_key.starts_with("kvn:")) return std::nullopt;
    if (panel_text) {
        // A failed parse falls through to the default grid instead of returning nothing.
        if (auto read = parse_panel_spec(*panel_text, images)) return std::move(read).value();
    }
    return default_panel(row_key);
}

std::optional<CommunityPanel> panel_state_for_plugin(std::string_view row_key) {
    const community::CommunityAssets* assets = community::community_assets();
    // With no registered assets, a "kvn:" row still gets the default grid.
    if (!assets) return panel_state_from(row_key, std::nullopt, {});
    const PanelImages images(assets->files.begin(), assets->files.end());
    return panel_state_from(row_key, assets->panel_text, images);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> initial_editor_size(std::string_view row_key) {
    const auto panel = panel_state_for_plugin(row_key);
    if (!panel) return std::nullopt;
    return editor_size_for_design(panel->spec.size[0], panel->spec.size[1]);
}

}  // namespace korvane::panels
