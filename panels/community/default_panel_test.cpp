/*
 * Tests default_panel_spec for canvas size, widget order and knob positions over several parameter
 * counts. It also checks the knob captions made from realistic parameter names, and the
 * unit-ending stripping and Unicode upper-casing behind those captions.
 */
#include "panels/community/default_panel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::panels {
namespace {

// One expected layout: the parameter count, the canvas size it should produce, and the column
// count used to predict knob positions.
struct Grid {
  std::size_t params;
  float width, height;
  std::size_t columns;
};

// Names p0, p1, and so on, so each knob can be matched to its index in the list.
std::vector<std::string> numbered(std::size_t n) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < n; ++i) names.push_back("p" + std::to_string(i));
  return names;
}

TEST(DefaultPanel, GridSizeAndKnobPlacesFollowTheCount) {
  // size = (128·columns + 48, 136·rows + 100)
  const Grid grids[] = {
      {0, 128 * 1 + 48, 136 * 1 + 100, 1},   // [176, 236]: the title alone
      {7, 128 * 4 + 48, 136 * 2 + 100, 4},   // [560, 372]
      {9, 128 * 5 + 48, 136 * 2 + 100, 5},   // [688, 372]
      {16, 128 * 8 + 48, 136 * 2 + 100, 8},  // [1072, 372]
  };
  for (const Grid& g : grids) {
    SCOPED_TRACE(g.params);
    const std::vector<std::string> owned = numbered(g.params);
    // These views point into owned, which must stay alive while the spec is built from them.
    const std::vector<std::string_view> names(owned.begin(), owned.end());
    const Spec spec = default_panel_spec("Tolva", names);
    EXPECT_EQ(spec.size, (std::array<float, 2>{g.width, g.height}));
    EXPECT_EQ(spec.color, "#191b1e");
    EXPECT_FALSE(spec.background.has_value());
    EXPECT_FALSE(spec.accent.has_value());
    // One label, then one knob per name, with the label first. Knob i therefore sits at widgets[i
    // + 1].
    ASSERT_EQ(spec.widgets.size(), g.params + 1);
    EXPECT_EQ(std::get<Label>(spec.widgets[0]),
              (Label{.text = "TOLVA", .x = 28, .y = 24, .size = 22, .color = "#d9dce1"}));
    for (std::size_t i = 0; i < g.params; ++i) {
      const Knob& k = std::get<Knob>(spec.widgets[i + 1]);
      EXPECT_EQ(k.param, owned[i]);
      EXPECT_EQ(k.x, 52.0f + 128.0f * static_cast<float>(i % g.columns));
      EXPECT_EQ(k.y, 76.0f + 136.0f * static_cast<float>(i / g.columns));
      EXPECT_EQ(k.size, 72.0f);
      // Knobs on the default panel carry no frame count, image or colour.
      EXPECT_EQ(k.frames, 0u);
      EXPECT_FALSE(k.image || k.color);
    }
  }
}

// Seven names give 4 columns and 2 rows. The fifth knob wraps to column 0 of row 1, at (52, 212).
// Both "sub" and "sub_hz" end up captioned SUB.
TEST(DefaultPanel, TolvaParametersGiveTwoRowsOfFour) {
  const std::vector<std::string_view> names = {"bite_db", "sputter", "gate_db", "mud_hz", "sub", "sub_hz", "out_db"};
  const Spec spec = default_panel_spec("Tolva", names);
  EXPECT_EQ(spec.size, (std::array<float, 2>{560, 372}));
  const float places[7][2] = {{52, 76}, {180, 76}, {308, 76}, {436, 76}, {52, 212}, {180, 212}, {308, 212}};
  const char* captions[] = {"BITE", "SPUTTER", "GATE", "MUD", "SUB", "SUB", "OUT"};
  ASSERT_EQ(spec.widgets.size(), 8u);
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(std::get<Knob>(spec.widgets[i + 1]),
              (Knob{.param = std::string(names[i]), .x = places[i][0], .y = places[i][1], .size = 72,
                    .label = captions[i]}));
  }
}

TEST(DefaultPanel, CaptionsDropUnitEndingsInOrder) {
  const std::pair<const char*, const char*> cases[] = {
      {"gain_db_hz", "GAIN DB"},  // "_hz" goes after "_db" was tried, so the uncovered "_db" stays
      {"attack_ms_db", "ATTACK"},
      {"x_db_db", "X"},
      {"low_freq_hz_hz", "LOW FREQ"},
      {"mix", "MIX"},
      {"_db", ""},
      {"stra\xC3\x9f" "e_gr\xC3\xB6\xC3\x9f" "e", "STRASSE GR\xC3\x96SSE"},  // full upper-casing grows ß
  };
  // Each case shows the order of the three strip steps or an edge such as a name that is nothing
  // but an ending.
  for (const auto& [name, caption] : cases) EXPECT_EQ(param_caption(name), caption) << name;
  // The title goes through the same to_upper, so letters outside ASCII are upper-cased too.
  EXPECT_EQ(std::get<Label>(default_panel_spec("caf\xC3\xA9 d\xC3\xA9lai", {}).widgets[0]).text,
            "CAF\xC3\x89 D\xC3\x89LAI");
}

}  // namespace
}  // namespace korvane::panels
