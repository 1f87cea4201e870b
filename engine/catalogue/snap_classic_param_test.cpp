#include "engine/catalogue/snap_classic_param.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace korvane::catalogue {
namespace {

struct SnapCase {
    const char* key;
    const char* name;
    double value;
    double expected;
};

// Nearest step measured on a log scale: 3 is nearer 4 than 2 (3/2 > 4/3).
constexpr SnapCase kSnapCases[] = {
    {"buscomp", "ratio", 3.0, 4.0},
    {"buscomp", "ratio", 2.8, 2.0},
    {"buscomp", "ratio", 100.0, 10.0},
    {"buscomp", "attack_ms", 0.2, 0.3},
    {"buscomp", "attack_ms", 0.0, 0.1},
    {"buscomp", "attack_ms", -5.0, 0.1},
    {"buscomp", "attack_ms", 1000.0, 30.0},
    {"buscomp", "attack_ms", 5.0, 3.0},
    {"buscomp", "attack_ms", 6.0, 10.0},
    {"buscomp", "release_s", 0.9, 1.2},
    {"buscomp", "release_s", 0.4, 0.3},
    {"fet", "ratio", 10.0, 12.0},
    {"fet", "ratio", 5.6, 4.0},
    {"fet", "ratio", 15.0, 12.0},
    {"fet", "ratio", 16.0, 20.0},
    {"buscomp", "auto_release", 0.5, 1.0},
    {"buscomp", "auto_release", 0.49, 0.0},
    {"fet", "all", 0.7, 1.0},
    {"opto", "limit", 0.2, 0.0},
    {"clipper", "delta", 1.0, 1.0},
    {"compressor", "ratio", 3.3, 3.3},
    {"buscomp", "mix", 0.37, 0.37},
    {"opto", "ratio", 3.3, 3.3},
    {"kvn:tolva", "ratio", 3.0, 3.0},
    {"Buscomp", "ratio", 3.0, 3.0},
    {"fet", "input_db", 7.77, 7.77},
};

TEST(SnapClassicParam, MovesValuesToStepsAndSwitches) {
    for (const SnapCase& c : kSnapCases)
        EXPECT_EQ(snap_classic_param(c.key, c.name, c.value), c.expected)
            << c.key << " " << c.name << " " << c.value;
}

TEST(SnapClassicParam, NotANumberFallsToTheSmallestStep) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(snap_classic_param("fet", "ratio", nan), 4.0);
    EXPECT_EQ(snap_classic_param("fet", "all", nan), 0.0);
}

}  // namespace
}  // namespace korvane::catalogue
