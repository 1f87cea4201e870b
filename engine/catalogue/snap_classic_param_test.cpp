/*
 * Tests snap_classic_param with a table of fixed cases, a sweep around the midpoints between
 * neighbouring steps, and NaN. The cases show that the nearest step is judged by ratio rather than
 * difference and decided in single precision. Out-of-range values go to the end steps, and unknown
 * keys or names pass through unchanged.
 */
#include "engine/catalogue/snap_classic_param.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::catalogue {
namespace {

// One expectation: the value passed for key and name, and the exact double that must come back.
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
    {"buscomp", "attack_ms", 2.0, 3.0},
    {"buscomp", "attack_ms", 0.5, 0.3},
    {"fet", "ratio", 6.0, 8.0},
    {"buscomp", "ratio", 7.0, 10.0},
    {"buscomp", "ratio", 1.0, 2.0},
    {"fet", "ratio", 5.65, 4.0},
    {"fet", "ratio", 5.66, 8.0},
    // Single precision decides these: in double both lie above the geometric midpoint.
    {"fet", "ratio", 5.6568543, 4.0},
    {"buscomp", "ratio", 6.3245554, 4.0},
    {"buscomp", "release_s", 0.1, 0.1},
    {"buscomp", "attack_ms", 0.3, 0.3},
    {"buscomp", "release_s", 1.2, 1.2},
    {"buscomp", "ratio", 1e300, 10.0},
    {"fet", "ratio", std::numeric_limits<double>::infinity(), 20.0},
    {"fet", "ratio", -std::numeric_limits<double>::infinity(), 4.0},
    {"clipper", "delta", 0.5, 1.0},
    {"clipper", "delta", 0.49999, 0.0},
    {"clipper", "delta", std::numeric_limits<double>::quiet_NaN(), 0.0},
    {"compressor", "ratio", 3.7, 3.7},
    {"buscomp", "threshold_db", -13.3, -13.3},
    {"compressor", "key_listen", 0.7, 0.7},
};

// Exact double comparison holds because the snapped step is rounded to four decimals, so 0.3 comes
// back as 0.3 and not as the float's widened value.
TEST(SnapClassicParam, MovesValuesToStepsAndSwitches) {
    for (const SnapCase& c : kSnapCases)
        EXPECT_EQ(snap_classic_param(c.key, c.name, c.value), c.expected) << c.key << " " << c.name << " " << c.value;
}

// Every neighbouring pair of every stepped parameter, a few single-precision
// steps either side of its geometric midpoint: the expected side comes from
// the two log distances evaluated in single precision.
TEST(SnapClassicParam, NearTiesAreDecidedInSinglePrecision) {
    struct Stepped {
        const char* key;
        const char* name;
        std::vector<double> steps;
    };
    // These lists must match the device step tables, because the expected results are taken from
    // them.
    const Stepped params[] = {
        {"fet", "ratio", {4, 8, 12, 20}},
        {"buscomp", "ratio", {2, 4, 10}},
        {"buscomp", "attack_ms", {0.1, 0.3, 1, 3, 10, 30}},
        {"buscomp", "release_s", {0.1, 0.3, 0.6, 1.2}},
    };
    // Counts the probes where float and double give different answers.
    int decided_by_precision = 0;
    for (const Stepped& p : params)
        for (std::size_t i = 0; i + 1 < p.steps.size(); ++i) {
            const double lower = p.steps[i], upper = p.steps[i + 1];
            const float lower_f = static_cast<float>(lower), upper_f = static_cast<float>(upper);
            // Starts one float below the geometric midpoint sqrt(lower * upper), where both log
            // distances are equal; for 4 and 8, that midpoint is about 5.657.
            float v = std::nextafter(static_cast<float>(std::sqrt(lower * upper)), 0.0f);
            // Eight upward float steps cover values just under, at and just over the midpoint.
            for (int k = 0; k < 8; ++k, v = std::nextafter(v, 1e9f)) {
                SCOPED_TRACE(::testing::Message() << p.key << " " << p.name << " " << v);
                // Float operands give the expected answer, so it follows the single-precision
                // comparison.
                const bool upper_nearer = std::fabs(std::log(v / upper_f)) < std::fabs(std::log(v / lower_f));
                EXPECT_EQ(snap_classic_param(p.key, p.name, v), upper_nearer ? upper : lower);
                // The same comparison in double serves only to count disagreements, not to check
                // results.
                const bool upper_nearer_in_double = std::fabs(std::log(v / upper)) < std::fabs(std::log(v / lower));
                decided_by_precision += upper_nearer != upper_nearer_in_double;
            }
        }
    // The sweep reaches values where the two precisions part.
    EXPECT_GT(decided_by_precision, 0);
}

// For a stepped parameter NaN gives the first step (4 for fet ratio), and for a switch it gives 0,
// because NaN >= 0.5 is false.
TEST(SnapClassicParam, NotANumberFallsToTheSmallestStep) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(snap_classic_param("fet", "ratio", nan), 4.0);
    EXPECT_EQ(snap_classic_param("fet", "all", nan), 0.0);
}

}  // namespace
}  // namespace korvane::catalogue
