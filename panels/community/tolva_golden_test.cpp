#include <gtest/gtest.h>

#include "gui/gpu/testing/offscreen_golden.h"
#include "panels/community/testing/tolva_panel_fixture.h"

namespace korvane::panels {
namespace {

constexpr std::uint32_t width = 960, height = 540;

// The golden is testdata/tolva_panel.png, the whole Tolva panel at its defaults (the
// editor's picture too). To write it anew after an intended change:
//   KORVANE_UPDATE_GOLDENS=1 ctest --test-dir build/release -R TolvaGolden
TEST(TolvaGolden, ThePanelAtItsDefaultsMatchesTheGolden) {
  gpu::testing::Offscreen gpu(width, height, "tolva-panel");
  ASSERT_TRUE(gpu.error.empty()) << gpu.error;
  testing::TolvaInstance tolva;
  CommunityPanel panel = *panel_state_for_plugin("kvn:tolva");
  testing::PanelFrames frames;
  gui::FullOutput out = frames.frame(panel, *tolva.params);
  const auto px = gpu.draw(out, frames.ctx);
  ASSERT_EQ(px.size(), std::size_t{width} * height * 4);

  gpu::testing::expect_matches_golden(px, width, height, "testdata/tolva_panel.png");
}

}  // namespace
}  // namespace korvane::panels
