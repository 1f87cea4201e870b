#include "panels/params/panel_state.h"

#include <gtest/gtest.h>

#include <variant>

#include "clap-plugins/community/community_registry.h"
#include "modules/tolva/tolva_routines.h"

namespace korvane::panels {
namespace {

std::string title_of(const CommunityPanel& panel) {
    for (const auto& w : panel.spec.widgets)
        if (const auto* label = std::get_if<Label>(&w)) return label->text;
    return {};
}

std::size_t knob_count(const CommunityPanel& panel) {
    std::size_t n = 0;
    for (const auto& w : panel.spec.widgets) n += std::holds_alternative<Knob>(w) ? 1 : 0;
    return n;
}

// The registry is process-wide: the unregistered cases run before the module is.
TEST(PanelState, OrderedCasesAroundRegistration) {
    EXPECT_FALSE(panel_state_for_plugin("compressor").has_value());
    EXPECT_FALSE(panel_state_for_plugin("kvn").has_value());
    EXPECT_FALSE(initial_editor_size("vocoder").has_value());

    const auto unknown = panel_state_for_plugin("kvn:nothing");
    ASSERT_TRUE(unknown.has_value());
    EXPECT_EQ(knob_count(*unknown), 0u);
    EXPECT_EQ(title_of(*unknown), "PLUGIN");
    EXPECT_TRUE(unknown->textures.empty());

    ASSERT_TRUE(community::register_community_plugin(tolva_routines(), "tolva", "Xwin"));
    const auto tolva = panel_state_for_plugin("kvn:tolva");
    ASSERT_TRUE(tolva.has_value());
    EXPECT_EQ(tolva->spec.size, (std::array<float, 2>{960, 540}));
    EXPECT_FALSE(tolva->images.empty());
    EXPECT_TRUE(tolva->textures.empty());
    // 960 wide stays; 960 x 540 / 960 + the 22-pixel footer.
    EXPECT_EQ(initial_editor_size("kvn:tolva"), std::make_pair(960u, 562u));

    // Without a description, or with one that does not read: the default grid
    // over the row's seven parameters.
    for (const std::optional<std::string>& text : {std::optional<std::string>{}, std::optional<std::string>{"{"}}) {
        const auto fallback = panel_state_from("kvn:tolva", text, {});
        ASSERT_TRUE(fallback.has_value());
        EXPECT_EQ(knob_count(*fallback), 7u);
        EXPECT_EQ(title_of(*fallback), "TOLVA");  // the row's display name
    }
}

}  // namespace
}  // namespace korvane::panels
