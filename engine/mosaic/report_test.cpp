/*
 * Checks reading a Report from JSON objects and arrays: defaults for absent optional fields, the
 * shortest and longest array forms, the error text for refused values, and the nullable form.
 * kRequired supplies the twelve required keys and report_with appends extra members after them.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/mosaic/report.h"

namespace korvane::mosaic {
namespace {

// The twelve keys a report must have, in a scrambled order.
const std::string kRequired =
    R"("source":"mix.wav","score":81.5,"loss":0.25,"confidence":0.9,"fit_seconds":12,"env_err_db":1.5,)"
    R"("used_seconds":30,"dyn_err_db":-2,"isolation":"di","density_err_db":0.5,"fitted_with":"grid",)"
    R"("eq_only_loss":0.75)";

// more must begin with a comma, since kRequired ends without one.
std::string report_with(const std::string& more) { return "{" + kRequired + more + "}"; }

// Fifteen values in declaration order: the shortest array form.
const std::string kShortArray = R"(81.5,0.9,[],[1,2],1.5,-2,0.5,0.75,0.25,"di","grid",["isolation"],30,"mix.wav",12)";

TEST(Report, RequiredKeysAloneTakeTheDefaults) {
    Result<Report> r = read_report(report_with(""));
    ASSERT_TRUE(r.ok()) << r.error();
    const Report& p = r.value();
    EXPECT_EQ(p.score, 81.5);
    EXPECT_EQ(p.confidence, 0.9);
    EXPECT_EQ(p.fit_seconds, 12.0);
    EXPECT_EQ(p.source, "mix.wav");
    EXPECT_EQ(p.eq_only_loss, 0.75);
    EXPECT_TRUE(p.target_env.empty() && p.result_env.empty() && p.limits.empty());
    EXPECT_TRUE(p.engine.empty() && p.learn.empty() && p.closeness.empty() && p.learn_mode.empty());
    // Absent optional numbers default to 0, and scored to true.
    for (double zero :
         {p.score_parametric, p.score_learned, p.learn_seconds, p.heldout_parametric, p.heldout_learned, p.squash_db}) {
        EXPECT_EQ(zero, 0.0);
    }
    EXPECT_EQ(p.learn_steps, 0u);
    EXPECT_TRUE(p.scored);

    // Also checks the largest u64 and that an unknown key is skipped even when its value holds
    // null.
    Result<Report> full = read_report(report_with(
        R"(,"scored":false,"learn_steps":18446744073709551615,"limits":["noise","short"],"target_env":[0.1,-60],)"
        R"("engine":"e2","squash_db":-1.5,"unknown":{"limits":null})"));
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_FALSE(full.value().scored);
    EXPECT_EQ(full.value().learn_steps, 18446744073709551615u);
    EXPECT_EQ(full.value().limits, (std::vector<std::string>{"noise", "short"}));
    EXPECT_EQ(full.value().target_env, (std::vector<float>{0.1f, -60.0f}));
    EXPECT_EQ(full.value().engine, "e2");
    EXPECT_EQ(full.value().squash_db, -1.5);
}

TEST(Report, ArrayFormTakesFifteenToTwentySevenValues) {
    Result<Report> shortest = read_report("[" + kShortArray + "]");
    ASSERT_TRUE(shortest.ok()) << shortest.error();
    EXPECT_EQ(shortest.value().result_env, (std::vector<float>{1, 2}));
    EXPECT_EQ(shortest.value().limits, (std::vector<std::string>{"isolation"}));
    EXPECT_EQ(shortest.value().fit_seconds, 12.0);
    EXPECT_TRUE(shortest.value().scored);

    // Twelve values for engine through squash_db, in declaration order, fill the array to 27.
    const std::string tail = R"(,"e","l",1,false,"close",2,3,4.5,"mode",5,6,-7)";
    Result<Report> longest = read_report("[" + kShortArray + tail + "]");
    ASSERT_TRUE(longest.ok()) << longest.error();
    EXPECT_FALSE(longest.value().scored);
    EXPECT_EQ(longest.value().learn_steps, 3u);
    EXPECT_EQ(longest.value().learn_mode, "mode");
    EXPECT_EQ(longest.value().squash_db, -7.0);

    // Dropping the last value removes fit_seconds, a required field, so fourteen values are
    // refused, as are 28.
    const std::string fourteen = kShortArray.substr(0, kShortArray.rfind(','));
    EXPECT_FALSE(read_report("[" + fourteen + "]").ok());
    EXPECT_FALSE(read_report("[" + kShortArray + tail + ",0]").ok());
}

// Each case appends one bad member to an otherwise valid report and looks for its message as a
// substring.
TEST(Report, RefusedValuesNameTheirPlace) {
    struct Bad {
        std::string more;
        std::string message;
    };
    const Bad cases[] = {
        {R"(,"scored":null)", "invalid type: null, expected a boolean"},
        {R"(,"scored":1)", "invalid type: integer `1`, expected a boolean"},
        {R"(,"engine":null)", "invalid type: null, expected a string"},
        {R"(,"target_env":null)", "invalid type: null, expected a sequence"},
        {R"(,"learn_steps":1.5)", "invalid type: floating point `1.5`, expected u64"},
        {R"(,"learn_steps":-1)", "invalid value: integer `-1`, expected u64"},
        {R"(,"learn_steps":1e3)", "invalid type: floating point `1000.0`, expected u64"},
        {R"(,"learn_steps":18446744073709551616)", "expected u64"},
        {R"(,"limits":["a",1])", "invalid type: integer `1`, expected a string"},
        {R"(,"score":2)", "duplicate field `score`"},
        {R"(,"squash_db":1e400)", "number out of range"},
    };
    for (const Bad& c : cases) {
        Result<Report> r = read_report(report_with(c.more));
        ASSERT_FALSE(r.ok()) << c.more;
        EXPECT_NE(r.error().find(c.message), std::string::npos) << c.more << " gave " << r.error();
        // Every refusal also ends with its position in the text.
        EXPECT_NE(r.error().find(" at line 1 column "), std::string::npos) << r.error();
    }
    EXPECT_EQ(read_report("{}").error(), "missing field `score` at line 1 column 2");
    EXPECT_EQ(read_report(R"("x")").error(), "invalid type: string \"x\", expected struct Report at line 1 column 3");
    // The length message names 27 elements, the full form, though 15 suffice.
    EXPECT_EQ(read_report("[1]").error(),
              "invalid length 1, expected struct Report with 27 elements at line 1 column 3");
}

TEST(Report, OptionalReportIsNullOrAWholeReport) {
    Result<std::optional<Report>> none = read_optional_report(" null ");
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_FALSE(none.value().has_value());
    Result<std::optional<Report>> some = read_optional_report(report_with(""));
    ASSERT_TRUE(some.ok()) << some.error();
    EXPECT_EQ(some.value()->source, "mix.wav");
    // Only the exact literal null gives none; a misspelling or trailing text is refused.
    EXPECT_FALSE(read_optional_report("nul").ok());
    EXPECT_FALSE(read_optional_report("nil").ok());
    EXPECT_FALSE(read_optional_report("null x").ok());
}

}  // namespace
}  // namespace korvane::mosaic
