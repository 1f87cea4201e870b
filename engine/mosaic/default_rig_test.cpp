/*
 * Checks the voicing rows and rig_from_voicing against values written out here. Each row must hold
 * exactly the float nearest its tabled decimal, and lookup must fall back by exact bytes to the
 * instrument's third row. Each name must yield its staging, rig name and level, and the cabinet
 * points must agree with an independent double-precision design of the same sections. A change to
 * the voicing, staging or cabinet tables must be mirrored in these tables.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "engine/filters/cookbook_reference.h"
#include "engine/filters/eq_curve.h"
#include "engine/mosaic/default_rig.h"
#include "engine/mosaic/voicing.h"

namespace korvane::mosaic {
namespace {

constexpr RigInstrument G = RigInstrument::guitar;
constexpr RigInstrument B = RigInstrument::bass;

// The voicing rows as tabled, in decimals.
struct Row {
    RigInstrument instrument;
    std::string name, label;
    std::uint64_t stages;
    double split[3], bias[3], hard[3], hp_hz, lp_hz, limit;
};
// Guitar lists six rows and bass three, but the table sizes checked below are five and three:
// linear is one shared row, found for both instruments and counted in neither table.
const Row kRows[] = {
    {G, "linear", "EQ only", 0, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 20, 20000, 0},
    {G, "clean", "Clean", 1, {1, 0, 0}, {0.1, 0, 0}, {0, 0, 0}, 30, 12000, 0.5},
    {G, "edge", "Edge", 1, {1, 0, 0}, {0.22, 0, 0}, {0.2, 0, 0}, 40, 10000, 1},
    {G, "crunch", "Crunch", 2, {0.6, 0.4, 0}, {0.15, -0.1, 0}, {0.1, 0.25, 0}, 120, 7500, 1},
    {G, "high_gain", "High gain", 3, {0.4, 0.35, 0.25}, {0.1, -0.1, 0.05}, {0.1, 0.3, 0.5}, 180, 6500, 0.8},
    {G, "fuzz", "Fuzz", 2, {0.55, 0.45, 0}, {0.35, 0.3, 0}, {0.6, 0.9, 0}, 40, 9000, 0.6},
    {B, "clean", "Clean", 1, {1, 0, 0}, {0.08, 0, 0}, {0, 0, 0}, 20, 9000, 0.6},
    {B, "grit", "Grit", 1, {1, 0, 0}, {0.2, 0, 0}, {0.25, 0, 0}, 25, 7000, 1},
    {B, "driven", "Driven", 2, {0.6, 0.4, 0}, {0.15, -0.12, 0}, {0.15, 0.4, 0}, 60, 6000, 1},
};

TEST(Voicing, RowsHoldTheNearestFloatsOfTheTable) {
    for (const Row& r : kRows) {
        const Voicing& v = find_voicing(r.instrument, r.name);
        SCOPED_TRACE(r.name);
        EXPECT_EQ(v.name, r.name);
        EXPECT_EQ(v.label, r.label);
        EXPECT_FALSE(v.about.empty());
        EXPECT_EQ(v.stages, r.stages);
        for (int i = 0; i < 3; ++i) {
            // Exact equality: a row must store the float conversion of the decimal, so a value
            // reached by arithmetic that rounds differently fails.
            EXPECT_EQ(v.split[i], static_cast<float>(r.split[i]));
            EXPECT_EQ(v.bias[i], static_cast<float>(r.bias[i]));
            EXPECT_EQ(v.hard[i], static_cast<float>(r.hard[i]));
        }
        EXPECT_EQ(v.hp_hz, static_cast<float>(r.hp_hz));
        EXPECT_EQ(v.lp_hz, static_cast<float>(r.lp_hz));
        EXPECT_EQ(v.limit, static_cast<float>(r.limit));
    }
    EXPECT_EQ(voicing_table(G).size(), 5u);
    EXPECT_EQ(voicing_table(B).size(), 3u);
}

TEST(Voicing, LookupIsLinearThenExactBytesThenTheThirdRow) {
    struct Case {
        RigInstrument instrument;
        std::string name, found;
    };
    // Names match case-sensitively and byte for byte ("Crunch" and "clean " miss), and another
    // instrument's name misses ("grit" for guitar). Any miss gives the third row: crunch for
    // guitar, driven for bass. Only lowercase linear is shared.
    const Case cases[] = {
        {G, "linear", "linear"},    {B, "linear", "linear"}, {G, "fuzz", "fuzz"},     {B, "grit", "grit"},
        {G, "Crunch", "crunch"},    {G, "clean ", "crunch"}, {G, "grit", "crunch"},   {B, "edge", "driven"},
        {B, "high_gain", "driven"}, {G, "", "crunch"},       {B, "LINEAR", "driven"},
    };
    for (const Case& c : cases) EXPECT_EQ(find_voicing(c.instrument, c.name).name, c.found) << c.name;
    // One linear row, the same object for both instruments and for linear_voicing.
    EXPECT_EQ(&find_voicing(G, "linear"), &find_voicing(B, "linear"));
    EXPECT_EQ(&find_voicing(G, "linear"), &linear_voicing());
}

TEST(DefaultRig, EveryRowGivesItsStagingNameAndLevel) {
    struct Want {
        RigInstrument instrument;
        std::string asked, voicing, name;
        double gain_db, tight_hz, push_db, sag, low_clean, level_db;
    };
    // A bass rig's low_clean is 0.5 for every row but clean; guitar linear and fuzz take the
    // catch-all staging.
    const Want cases[] = {
        {G, "linear", "linear", "EQ only guitar", 40, 60, 2, 0.1, 0, -4},
        {G, "clean", "clean", "Clean guitar", 10, 70, 1, 0.15, 0, 6},
        {G, "edge", "edge", "Edge guitar", 18, 80, 3, 0.3, 0, 0},
        {G, "crunch", "crunch", "Crunch guitar", 30, 95, 5, 0.3, 0, -4},
        {G, "high_gain", "high_gain", "High gain guitar", 46, 130, 7, 0.2, 0, -4},
        {G, "fuzz", "fuzz", "Fuzz guitar", 40, 60, 2, 0.1, 0, -4},
        {B, "linear", "linear", "EQ only bass", 28, 40, 3, 0.25, 0.5, -4},
        {B, "clean", "clean", "Clean bass", 8, 30, 0, 0.3, 0, 6},
        {B, "grit", "grit", "Grit bass", 18, 35, 2, 0.3, 0.5, 0},
        {B, "driven", "driven", "Driven bass", 28, 40, 3, 0.25, 0.5, -4},
        {G, "no such amp", "crunch", "Crunch guitar", 30, 95, 5, 0.3, 0, -4},
        {B, "fuzz", "driven", "Driven bass", 28, 40, 3, 0.25, 0.5, -4},
    };
    for (const Want& w : cases) {
        SCOPED_TRACE(w.asked);
        const Rig rig = rig_from_voicing(w.instrument, w.asked);
        EXPECT_EQ(rig.format, 1u);
        EXPECT_EQ(rig.instrument, w.instrument);
        EXPECT_EQ(rig.voicing, w.voicing);
        EXPECT_EQ(rig.name, w.name);
        EXPECT_EQ(rig.gain_db, w.gain_db);
        EXPECT_EQ(rig.tight_hz, w.tight_hz);
        EXPECT_EQ(rig.push_db, w.push_db);
        EXPECT_EQ(rig.sag, w.sag);
        EXPECT_EQ(rig.low_clean, w.low_clean);
        EXPECT_EQ(rig.level_db, w.level_db);
        EXPECT_EQ(rig.target_rms, 0.0);
        EXPECT_FALSE(rig.report || rig.target || rig.learned || rig.nam);
        EXPECT_EQ(rig.cab_db.size(), kCabPoints);
    }
}

// The cabinet tables as tabled, redesigned here in double precision.
TEST(DefaultRig, CabinetCurveFollowsTheRbjSectionsInDouble) {
    using dsp::CurveSection;
    const std::vector<CurveSection> guitar = {{85, 0.9f, 1, 0},   {115, 1.2f, 2, 3},  {420, 1.0f, 2, -3.5f},
                                              {2700, 1.3f, 2, 4}, {5200, 0.8f, 0, 0}, {6000, 0.6f, 0, 0}};
    const std::vector<CurveSection> bass = {{38, 0.8f, 1, 0},   {75, 1.0f, 2, 2.5f}, {350, 0.8f, 2, -3},
                                            {1800, 1.0f, 2, 2}, {3800, 0.7f, 0, 0},  {5000, 0.7f, 0, 0}};
    for (RigInstrument instrument : {G, B}) {
        const std::vector<CurveSection>& table = instrument == G ? guitar : bass;
        // The curve depends only on the instrument, so three different names must give the same
        // points.
        for (std::string_view name : {"linear", "clean", "no such amp"}) {
            const Rig rig = rig_from_voicing(instrument, name);
            ASSERT_EQ(rig.cab_db.size(), 60u);
            for (std::size_t i = 0; i < 60; ++i) {
                const double f = 25.0 * std::exp2(static_cast<double>(i) / 6.0);
                const double want = std::clamp(dsp::cookbook::curve_db(table, f), -60.0, 12.0);
                // Allowed gap between the float design and the double reference: 0.2 dB below 400
                // Hz, 0.05 dB above.
                EXPECT_NEAR(rig.cab_db[i], want, f < 400 ? 0.2 : 0.05)
                    << name << " point " << i << " at " << f << " Hz";
                EXPECT_GE(rig.cab_db[i], -60.0f);
                EXPECT_LE(rig.cab_db[i], 12.0f);
            }
        }
    }
    // The first point is 25 Hz, the last about 22807 Hz, far down the two low-passes.
    const Rig crunch = rig_from_voicing(G, "crunch");
    // The first point must match the reference at exactly 25 Hz, fixing where the spacing starts.
    EXPECT_NEAR(crunch.cab_db[0], dsp::cookbook::curve_db(guitar, 25), 0.2);
    EXPECT_NEAR(25.0 * std::exp2(59.0 / 6.0), 22807.0, 1.0);
    EXPECT_LT(crunch.cab_db[59], -40.0f);
}

}  // namespace
}  // namespace korvane::mosaic
