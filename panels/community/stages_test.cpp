#include "panels/community/stages.h"

#include <gtest/gtest.h>

#include <limits>

namespace korvane::panels {
namespace {

struct Case {
  double normal;
  std::size_t count;
  StageLayers layers;
};

TEST(PanelStages, PositionPicksTheImagesAndTheirBlend) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      // bite_db 24 on 0..40: 0.6 × 3 = 1.8 in floats gives 1.8000001, and
      // 0.8000001 × 255 truncates to 204 (in doubles it would be 203).
      {24.0 / 40.0, 4, {1, true, 204}},
      {0.5, 4, {1, true, 127}},  // 0.5 × 255 = 127.5
      {1.0, 4, {3, false, 0}},
      {0.0, 4, {0, false, 0}},
      {1.0 / 3.0, 4, {1, false, 0}},  // a stage position: one image
      {0.001, 4, {0, false, 0}},      // frac 0.003 stays under 0.004
      {0.002, 4, {0, true, 1}},       // frac 0.006: 1.53 truncates to 1
      {-3.0, 4, {0, false, 0}},
      {7.0, 4, {3, false, 0}},
      {nan, 4, {0, false, 0}},
      {0.7, 1, {0, false, 0}},
      {0.75, 2, {0, true, 191}},  // 0.75 × 255 = 191.25
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.normal << " over " << c.count);
    const StageLayers got = stage_layers(c.normal, c.count);
    EXPECT_EQ(got.base, c.layers.base);
    EXPECT_EQ(got.has_top, c.layers.has_top);
    if (c.layers.has_top) {
      EXPECT_EQ(got.alpha, c.layers.alpha);
    }
  }
}

}  // namespace
}  // namespace korvane::panels
