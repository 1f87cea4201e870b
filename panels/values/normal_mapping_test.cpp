/*
 * Checks the position mapping on fixed catalogue rows. These are a log Hz row, the same unit
 * starting at 0 (which makes it linear), a log ms row, a linear dB row, and a row whose range is a
 * single point.
 */
#include "panels/values/normal_mapping.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvane::panels {
namespace {

using catalogue::ParamRow;

const ParamRow kHz{"freq_hz", "Hz", "", 20.0, 20000.0, 1000.0};
const ParamRow kHzFromZero{"freq_hz", "Hz", "", 0.0, 20000.0, 1000.0};
const ParamRow kMs{"time_ms", "ms", "", 1.0, 1000.0, 10.0};
const ParamRow kDb{"gain_db", "dB", "", -24.0, 24.0, 0.0};
const ParamRow kFlat{"fixed", "", "", 3.0, 3.0, 3.0};

TEST(ParamToNormal, LogarithmicRowsMapTheGeometricMiddleToHalf) {
    // 632.46 is a rounded geometric mean of 20 and 20000, hence the looser tolerance than for the
    // exact sqrt on the next line.
    EXPECT_NEAR(param_to_normal(kHz, 632.46), 0.5, 1e-5);
    EXPECT_NEAR(param_to_normal(kHz, std::sqrt(20.0 * 20000.0)), 0.5, 1e-12);
    EXPECT_NEAR(param_to_normal(kHz, 200.0), 1.0 / 3.0, 1e-12);
    EXPECT_EQ(param_to_normal(kHz, 20.0), 0.0);
    EXPECT_EQ(param_to_normal(kHz, 20000.0), 1.0);
    // Values outside the range are clamped before the log, so 1 Hz gives 0 and 1e9 gives 1.
    EXPECT_EQ(param_to_normal(kHz, 1.0), 0.0);
    EXPECT_EQ(param_to_normal(kHz, 1e9), 1.0);
    EXPECT_TRUE(maps_logarithmically(kHz));
    EXPECT_FALSE(maps_logarithmically(kHzFromZero));
    EXPECT_FALSE(maps_logarithmically(kDb));
}

TEST(ParamToNormal, LinearRows) {
    // A minimum of 0 makes the Hz row linear, so the position is simply value / 20000.
    EXPECT_NEAR(param_to_normal(kHzFromZero, 632.46), 632.46 / 20000.0, 1e-15);
    EXPECT_EQ(param_to_normal(kDb, 0.0), 0.5);
    EXPECT_EQ(param_to_normal(kDb, -30.0), 0.0);
    EXPECT_EQ(param_to_normal(kDb, 12.0), 0.75);
    // A single-point range gives 0 whatever the value.
    for (double v : {-10.0, 3.0, 10.0}) EXPECT_EQ(param_to_normal(kFlat, v), 0.0);
}

TEST(ParamToNormal, NanAndMalformedRanges) {
    EXPECT_TRUE(std::isnan(param_to_normal(kHz, std::nan(""))));
    EXPECT_TRUE(std::isnan(param_to_normal(kDb, std::nan(""))));
    const ParamRow reversed{"r", "", "", 1.0, 0.0, 0.5};
    EXPECT_EQ(param_to_normal(reversed, 0.5), 0.0);
    const ParamRow flat_log{"q", "Q", "", 2.0, 2.0, 2.0};
    // An equal Q range stops at the !(a < b) test, before a log of 1 could give 0/0.
    EXPECT_EQ(param_to_normal(flat_log, 2.0), 0.0);
}

TEST(NormalToParam, MapsPositionsBackIntoTheRange) {
    // The log midpoint of 1..1000 ms is sqrt(1000), about 31.62.
    EXPECT_NEAR(normal_to_param(kMs, 0.5), 31.6227766016838, 1e-12);
    EXPECT_NEAR(normal_to_param(kHz, 0.5), 632.455532033676, 1e-9);
    EXPECT_EQ(normal_to_param(kHz, 0.0), 20.0);
    EXPECT_EQ(normal_to_param(kHz, 1.0), 20000.0);
    EXPECT_EQ(normal_to_param(kHz, -0.5), 20.0);
    EXPECT_EQ(normal_to_param(kHz, 7.0), 20000.0);
    EXPECT_EQ(normal_to_param(kDb, 0.5), 0.0);
    EXPECT_EQ(normal_to_param(kDb, 0.25), -12.0);
    EXPECT_TRUE(std::isnan(normal_to_param(kDb, std::nan(""))));
    // A round trip through both functions returns each position to within 1e-12.
    for (double p : {0.1, 0.37, 0.9}) EXPECT_NEAR(param_to_normal(kHz, normal_to_param(kHz, p)), p, 1e-12);
}

}  // namespace
}  // namespace korvane::panels
