/*
 * Tests the panel choice against a live Tolva module registered by the fixture. Its own
 * description comes with its images. Several unreadable descriptions fall back to the grid. Null
 * inputs give an empty "Plugin" grid. SetUp copies the registered assets so each case can damage
 * its own copy.
 */
#include "panels/community/panel_state.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/catalogue/find_row.h"
#include "panels/community/default_panel.h"
#include "panels/community/testing/tolva_panel_fixture.h"

namespace korvane::panels {
namespace {

const std::string_view tolva_names[] = {"bite_db", "sputter", "gate_db", "mud_hz", "sub", "sub_hz", "out_db"};

class PanelStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    row = catalogue::find_row("kvn:tolva");
    ASSERT_NE(row, nullptr);
    assets = *community::community_assets();
  }

  // This member is built with the fixture, so registration happens before SetUp looks up the row
  // and the assets.
  testing::TolvaInstance tolva;  // registers the module
  const catalogue::BuiltinRow* row = nullptr;
  community::CommunityAssets assets;
};

TEST_F(PanelStateTest, TheModulesDescriptionComesWithItsImages) {
  std::optional<CommunityPanel> panel = panel_state_for_plugin("kvn:tolva");
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->spec.size, (std::array<float, 2>{960, 540}));
  EXPECT_EQ(panel->spec.widgets.size(), 24u);
  // The images are the module's files unchanged, seven of them, and no textures exist yet.
  EXPECT_EQ(panel->images, assets.files);
  EXPECT_EQ(panel->images.size(), 7u);
  EXPECT_TRUE(panel->textures.empty());
  // Only community rows have this kind of panel.
  EXPECT_FALSE(panel_state_for_plugin("vocoder"));
  // "kvn" without the colon fails the prefix test too.
  EXPECT_FALSE(panel_state_for_plugin("kvn"));
}

TEST_F(PanelStateTest, DescriptionsThatDoNotReadGiveTheKnobGrid) {
  std::string too_many = R"({"size":[400,300],"widgets":[)";
  // This adds 257 label widgets, a count the test expects to make an otherwise well-formed
  // description unreadable.
  for (int i = 0; i < 257; ++i) too_many += std::string(i ? "," : "") + R"({"type":"label","text":"x","x":0,"y":0})";
  too_many += "]}";
  const Spec grid = default_panel_spec("Tolva", tolva_names);
  // Seven parameter names give a 560 by 372 grid.
  ASSERT_EQ(grid.size, (std::array<float, 2>{560, 372}));
  for (const std::optional<std::string>& text :
       {std::optional<std::string>{}, std::optional<std::string>{"{\"size\": [960]}"},
        std::optional<std::string>{"not json"}, std::optional<std::string>{too_many}}) {
    // Only the first 24 characters are traced, so the long widget list stays short in failure
    // output.
    SCOPED_TRACE(text.value_or("(none)").substr(0, 24));
    community::CommunityAssets damaged = assets;
    damaged.panel_text = text;
    const CommunityPanel panel = community_panel_state(&damaged, row);
    EXPECT_EQ(panel.spec, grid);
    // The fallback has no images even though the damaged assets still hold the module's files.
    EXPECT_TRUE(panel.images.empty());
  }
}

TEST_F(PanelStateTest, WithoutModuleOrRowTheGridIsAnEmptyPlugin) {
  const CommunityPanel no_row = community_panel_state(nullptr, nullptr);
  // With no row the title is "Plugin", and an empty name list gives a 176 by 236 grid.
  EXPECT_EQ(no_row.spec, default_panel_spec("Plugin", {}));
  EXPECT_EQ(no_row.spec.size, (std::array<float, 2>{176, 236}));
  // Null assets with a row still take the row's name and its seven parameters.
  EXPECT_EQ(community_panel_state(nullptr, row).spec, default_panel_spec("Tolva", tolva_names));
}

}  // namespace
}  // namespace korvane::panels
