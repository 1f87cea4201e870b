/*
 * Tests read_rig against hand-built rig texts. rig_text builds the object form from the ten
 * required keys, with single values swapped or dropped and extra members appended. kEleven and the
 * nested record texts build the array form. Each test checks either the fields read back or, for
 * refused texts, that the error names the fault and where it lies.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/mosaic/rig.h"

namespace korvane::mosaic {
namespace {

// The ten keys a rig must have, scrambled.
const std::pair<std::string, std::string> kRigRequired[] = {
    {"cab_db", "[-3,0.1,12]"}, {"name", R"("Amp")"},     {"level_db", "-2.5"}, {"instrument", R"("bass")"},
    {"format", "1"},           {"voicing", R"("grit")"}, {"gain_db", "12"},    {"sag", "0.25"},
    {"tight_hz", "80"},        {"push_db", "4"},
};

// The required keys with some values replaced (an empty value drops the key), then more members.
std::string rig_text(const std::map<std::string, std::string>& replaced, const std::string& more = "") {
    // The opening brace is counted, so text.size() > 1 means a member is already written and the
    // next one needs a leading comma; the first pair gives {"cab_db":[-3,0.1,12] and the second
    // adds ,"name":"Amp".
    std::string text = "{";
    for (const auto& [key, value] : kRigRequired) {
        const auto it = replaced.find(key);
        const std::string& v = it == replaced.end() ? value : it->second;
        // An empty replacement drops the key, which is how the missing-field cases are built; keys
        // always come out in kRigRequired order, whatever the map holds.
        if (v.empty()) continue;
        text += (text.size() > 1 ? ",\"" : "\"") + key + "\":" + v;
    }
    // more is pasted before the closing brace as it stands, so callers start it with a comma.
    return text + more + "}";
}

std::string rig_with(const std::string& more) { return rig_text({}, more); }

// The eleven values the array form needs.
const std::string kEleven = R"(7,"Amp","guitar","crunch",30,95,5,0.3,0.5,[1,2],-4)";

// Nested texts that read as a Report, a Learned and a Capture; the tests only check that they land
// in the optional members.
const std::string kReport =
    R"({"score":1,"confidence":1,"env_err_db":0,"dyn_err_db":0,"density_err_db":0,"eq_only_loss":0,"loss":0,)"
    R"("isolation":"i","fitted_with":"f","used_seconds":1,"source":"s","fit_seconds":1})";
const std::string kLearned = R"({"arch":{"kind":"gru","inputs":1,"width":1},"in_gain":[1],"cab_taps":16,"weights":""})";
const std::string kCapture = R"({"name":"c","architecture":"Linear","config":{},"weights":"","sample_rate":48000})";

// A failed read is recorded with its text and message but does not stop the test; the default Rig
// returned then makes the later expectations fail instead of touching an empty result.
Rig read_rig_ok(const std::string& text) {
    Result<Rig> r = read_rig(text);
    EXPECT_TRUE(r.ok()) << text << ": " << r.error();
    return r.ok() ? r.value() : Rig{};
}

// low_clean and target_rms are not among the required keys: when absent they take 0, and the four
// optional members stay empty.
TEST(Rig, RequiredKeysAloneTakeTheDefaults) {
    const Rig rig = read_rig_ok(rig_with(""));
    EXPECT_EQ(rig.format, 1u);
    EXPECT_EQ(rig.name, "Amp");
    EXPECT_EQ(rig.instrument, RigInstrument::bass);
    EXPECT_EQ(rig.voicing, "grit");
    EXPECT_EQ(rig.gain_db, 12.0);
    EXPECT_EQ(rig.tight_hz, 80.0);
    EXPECT_EQ(rig.push_db, 4.0);
    EXPECT_EQ(rig.sag, 0.25);
    EXPECT_EQ(rig.cab_db, (std::vector<float>{-3, 0.1f, 12}));
    EXPECT_EQ(rig.level_db, -2.5);
    EXPECT_EQ(rig.low_clean, 0.0);
    EXPECT_EQ(rig.target_rms, 0.0);
    EXPECT_FALSE(rig.report || rig.target || rig.learned || rig.nam);
}

TEST(Rig, OptionalFieldsNullsAndNestedRecords) {
    // An explicit null for each optional member reads as empty, the same as leaving it out.
    const Rig nulls = read_rig_ok(rig_with(R"(,"report":null,"target":null,"learned":null,"nam":null)"));
    EXPECT_FALSE(nulls.report || nulls.target || nulls.learned || nulls.nam);

    // Unknown keys are skipped whatever they hold, even a nested one named like a real member. Key
    // names are case-sensitive, so Format neither clashes with format nor replaces it.
    const Rig full = read_rig_ok(rig_with(R"(,"low_clean":0.5,"target_rms":0.125,"target":"verse 2","report":)" + kReport +
                                      R"(,"learned":)" + kLearned + R"(,"nam":)" + kCapture +
                                      R"(,"Format":"x","zz":{"nam":[null]})"));
    EXPECT_EQ(full.low_clean, 0.5);
    EXPECT_EQ(full.target_rms, 0.125);
    EXPECT_EQ(full.target, std::optional<std::string>("verse 2"));
    ASSERT_TRUE(full.report && full.learned && full.nam);
    EXPECT_EQ(full.report->source, "s");
    EXPECT_EQ(full.learned->arch.kind, ArchKind::gru);
    EXPECT_EQ(full.nam->architecture, "Linear");

    // The one-key object form reads the same as the text form, with white space around and inside
    // it.
    EXPECT_EQ(read_rig_ok(rig_text({{"instrument", R"( {"bass" : null} )"}})).instrument, RigInstrument::bass);
    EXPECT_EQ(read_rig_ok(rig_text({{"instrument", R"({"guitar":null})"}})).instrument, RigInstrument::guitar);
}

TEST(Rig, ArrayFormTakesElevenToSixteenValues) {
    // Array positions follow the Rig members in order, so the ninth value, 0.5, is low_clean and
    // the eleventh, -4, is level_db.
    const Rig eleven = read_rig_ok("[" + kEleven + "]");
    EXPECT_EQ(eleven.format, 7u);
    EXPECT_EQ(eleven.instrument, RigInstrument::guitar);
    EXPECT_EQ(eleven.low_clean, 0.5);
    EXPECT_EQ(eleven.cab_db, (std::vector<float>{1, 2}));
    EXPECT_EQ(eleven.level_db, -4.0);
    EXPECT_FALSE(eleven.report || eleven.target || eleven.learned || eleven.nam);

    // All sixteen: report, target, target_rms, learned and nam follow the eleven in that order.
    const Rig sixteen = read_rig_ok("[" + kEleven + "," + kReport + R"(,"chorus",0.5,)" + kLearned + "," + kCapture + "]");
    EXPECT_EQ(sixteen.target, std::optional<std::string>("chorus"));
    EXPECT_EQ(sixteen.target_rms, 0.5);
    EXPECT_TRUE(sixteen.report && sixteen.learned && sixteen.nam);
    // The optional slots may be null, but target_rms takes a number, 0 here, since only report,
    // target, learned and nam accept null.
    const Rig gaps = read_rig_ok("[" + kEleven + R"(,null,null,0,null,null])");
    EXPECT_FALSE(gaps.report || gaps.target || gaps.learned || gaps.nam);

    // Cutting at the last comma drops level_db's -4, leaving ten values, one short of the least
    // the array form takes.
    const std::string ten = kEleven.substr(0, kEleven.rfind(','));
    Result<Rig> short_rig = read_rig("[" + ten + "]");
    ASSERT_FALSE(short_rig.ok());
    EXPECT_NE(short_rig.error().find("expected struct Rig with 16 elements"), std::string::npos) << short_rig.error();
    EXPECT_FALSE(read_rig("[" + kEleven + R"(,null,null,0,null,null,1])").ok());
}

TEST(Rig, NumbersKeepTheirMeaningAndCabinetLengthIsNotJudged) {
    // Edge values that must read unchanged: the largest u32, an empty name, a huge double, an
    // exponent form, a negative sag and a negative zero level.
    const Rig rig = read_rig_ok(rig_text({{"format", "4294967295"},
                                      {"name", R"("")"},
                                      {"voicing", R"("x")"},
                                      {"gain_db", "1e300"},
                                      {"sag", "-1"},
                                      {"push_db", "1.5e2"},
                                      {"level_db", "-0.0"},
                                      {"cab_db", "[0.1,1e-50,-3.4028235e38,16777217,-60]"}}));
    EXPECT_EQ(rig.format, 4294967295u);
    EXPECT_EQ(rig.voicing, "x");
    EXPECT_EQ(rig.gain_db, 1e300);
    EXPECT_EQ(rig.push_db, 150.0);
    EXPECT_EQ(rig.sag, -1.0);
    // Only signbit tells -0.0 from 0.0, since the two compare equal.
    EXPECT_TRUE(std::signbit(rig.level_db));
    // The nearest 32-bit float of each written value.
    EXPECT_EQ(rig.cab_db, (std::vector<float>{0.1f, 0.0f, -3.4028235e38f, 16777216.0f, -60.0f}));
    // No points, and counts one either side of kCabPoints, all read as written: the reader does
    // not check that a rig is playable.
    for (std::size_t n : {0u, 59u, 61u}) {
        std::string list;
        // n copies of -1.5, comma-separated; an empty list when n is 0.
        for (std::size_t i = 0; i < n; ++i) list += (i ? ",-1.5" : "-1.5");
        EXPECT_EQ(read_rig_ok(rig_text({{"cab_db", "[" + list + "]"}})).cab_db.size(), n);
    }
}

TEST(Rig, AnyFaultRefusesTheWholeText) {
    struct Bad {
        std::string text;
        std::string message;
    };
    // Each text carries one fault and its message is matched as a substring. 1e0 is reported as
    // floating point 1.0 because any exponent makes a float, which a u32 refuses. A duplicate is
    // refused even when its first value was null. 1e400 fails even under the unknown key zz,
    // because skipped values are still parsed.
    const Bad cases[] = {
        {rig_with(R"(,"low_clean":null)"), "invalid type: null, expected f64"},
        {rig_with(R"(,"target_rms":null)"), "invalid type: null, expected f64"},
        {rig_with(R"(,"report":null,"report":)" + kReport), "duplicate field `report`"},
        {rig_with(R"(,"nam":null,"nam":null)"), "duplicate field `nam`"},
        {rig_text({{"instrument", R"("Bass")"}}), "unknown variant \"Bass\", expected `guitar` or `bass`"},
        {rig_text({{"instrument", "{}"}}), "invalid length 0, expected a map with a single key"},
        {rig_text({{"instrument", R"({"bass":null,"x":1})"}}), "a map with a single key"},
        {rig_text({{"instrument", R"({"bass":{}})"}}), "invalid type: map, expected unit variant"},
        {rig_text({{"instrument", "null"}}), "invalid type: null, expected enum RigInstrument"},
        {rig_text({{"instrument", "0"}}), "invalid type: integer `0`, expected enum RigInstrument"},
        {rig_text({{"format", ""}}, R"(,"Format":1)"), "missing field `format`"},
        {rig_text({{"name", ""}}), "missing field `name`"},
        {rig_text({{"level_db", ""}}), "missing field `level_db`"},
        {rig_text({{"format", "1.0"}}), "invalid type: floating point `1.0`, expected u32"},
        {rig_text({{"format", "1e0"}}), "invalid type: floating point `1.0`, expected u32"},
        {rig_text({{"format", "-1"}}), "invalid value: integer `-1`, expected u32"},
        {rig_text({{"format", "4294967296"}}), "invalid value: integer `4294967296`, expected u32"},
        {rig_text({{"format", "null"}}), "invalid type: null, expected u32"},
        {rig_text({{"gain_db", "1e400"}}), "number out of range"},
        {rig_text({{"gain_db", "\"12\""}}), "invalid type: string \"12\", expected f64"},
        {rig_text({{"cab_db", "[1,1e39]"}}), "invalid value: floating point `1e39`, expected f32"},
        {rig_text({{"cab_db", "[1,null]"}}), "invalid type: null, expected f32"},
        {rig_with(R"(,"gain_db":1)"), "duplicate field `gain_db`"},
        {rig_with(R"(,"target":7)"), "invalid type: integer `7`, expected a string"},
        {rig_with(R"(,"report":{})"), "missing field `score`"},
        {rig_with(R"(,"report":"x")"), "expected struct Report"},
        {rig_with(R"(,"learned":{"arch":{"kind":"lstm","inputs":1,"width":1}})"), "unknown variant \"lstm\""},
        {rig_with(R"(,"nam":{"name":"c"})"), "missing field `architecture`"},
        {rig_with(R"(,"zz":1e400)"), "number out of range"},
        {rig_with("") + " {}", "trailing characters"},
        {rig_with("") + "\n x", "trailing characters at line 2 column 2"},
        {"[" + kEleven + "]]", "trailing characters"},
        {R"("rig")", "invalid type: string \"rig\", expected struct Rig at line 1 column 5"},
        {"", "EOF while parsing a value"},
    };
    for (const Bad& c : cases) {
        Result<Rig> r = read_rig(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_NE(r.error().find(c.message), std::string::npos) << c.text << "\n gave " << r.error();
        // Every refusal, whatever its kind, must carry the reader's position.
        EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
    }
    // Trailing tab, carriage return and newline count as white space, not as trailing characters.
    EXPECT_TRUE(read_rig(rig_with("") + " \t\r\n").ok());
}

}  // namespace
}  // namespace korvane::mosaic
