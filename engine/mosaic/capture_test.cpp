/*
 * Tests reading captures in object and array form, the inputs the reader must refuse, and the
 * equality that decides whether a new text replaces the playing model. kCaptureRequired holds the
 * required members out of record order. capture_with wraps it and any extra members into one
 * object. read_ok reports a failed read and returns an empty capture so the test can go on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "engine/json/parse.h"
#include "engine/mosaic/capture.h"

namespace korvane::mosaic {
namespace {

// The members are out of record order, so object reading is shown to go by key.
const std::string kCaptureRequired =
    R"("weights":"AACAPw","name":"Plexi","config":{"layers":[{"channels":16,"dilations":[1,2]}]},)"
    R"("architecture":"WaveNet","sample_rate":48000)";

std::string capture_with(const std::string& more) { return "{" + kCaptureRequired + more + "}"; }

Capture read_ok(const std::string& text) {
    Result<Capture> r = read_capture(text);
    EXPECT_TRUE(r.ok()) << text << ": " << r.error();
    return r.ok() ? r.value() : Capture{};
}

TEST(Capture, RequiredKeysAloneTakeTheDefaults) {
    const Capture c = read_ok(capture_with(""));
    EXPECT_EQ(c.name, "Plexi");
    EXPECT_EQ(c.architecture, "WaveNet");
    EXPECT_EQ(c.weights, "AACAPw");
    EXPECT_EQ(c.sample_rate, 48000.0);
    ASSERT_EQ(c.config.kind, json::Kind::object);
    EXPECT_EQ(c.config.members.at(0).key, "layers");
    EXPECT_TRUE(c.file.empty() && c.version.empty() && c.gear_type.empty() && c.gear.empty() && c.tone_type.empty() &&
                c.modeled_by.empty());
    EXPECT_FALSE(c.loudness.has_value());

    // An unknown member x is accepted, and optional members may come in any order.
    const Capture full = read_ok(capture_with(R"(,"loudness":-18.5,"gear":"amp","file":"a.nam","x":[null])"));
    EXPECT_EQ(full.loudness, std::optional(-18.5));
    EXPECT_EQ(full.gear, "amp");
    EXPECT_EQ(full.file, "a.nam");
    EXPECT_FALSE(read_ok(capture_with(R"(,"loudness":null)")).loudness.has_value());
    // The layout is kept as written, whatever it is; the capture reader judges it.
    EXPECT_EQ(
        read_ok(R"({"name":"n","architecture":"Linear","config":null,"weights":"","sample_rate":44100.5})").config.kind,
        json::Kind::null);
}

TEST(Capture, ArrayFormTakesSixToTwelveValues) {
    const std::string six = R"("n","f.nam","LSTM",{"hidden_size":8},"AACAPw",44100)";
    const Capture c = read_ok("[" + six + "]");
    EXPECT_EQ(c.file, "f.nam");
    EXPECT_EQ(c.architecture, "LSTM");
    EXPECT_EQ(c.sample_rate, 44100.0);
    // Twelve values: version through modeled_by as strings, then loudness as null.
    const Capture full = read_ok("[" + six + R"(,"1","amp","g","hi gain","me",null])");
    EXPECT_EQ(full.modeled_by, "me");
    EXPECT_FALSE(full.loudness.has_value());
    // Five values are one too few and thirteen one too many, so both reads fail.
    EXPECT_FALSE(read_capture(R"(["n","f.nam","LSTM",{},"AACAPw"])").ok());
    EXPECT_FALSE(read_capture("[" + six + R"(,"1","amp","g","hi gain","me",-3,0])").ok());
}

TEST(Capture, RefusedValues) {
    // Refused, in turn: a missing required key, a repeated key, null for an optional string, a
    // string as loudness, a non-string as weights, null or an out-of-range sample_rate, text after
    // the object, and a lone string.
    const std::string cases[] = {
        R"({"name":"n","architecture":"WaveNet","config":{},"sample_rate":48000})",  // no weights
        capture_with(R"(,"name":"again")"),
        capture_with(R"(,"file":null)"),
        capture_with(R"(,"loudness":"-18")"),
        R"({"name":"n","architecture":"A","config":{},"weights":[1,2],"sample_rate":48000})",
        R"({"name":"n","architecture":"A","config":{},"weights":"","sample_rate":null})",
        R"({"name":"n","architecture":"A","config":{},"weights":"","sample_rate":1e999})",
        capture_with("} "),
        R"("WaveNet")",
    };
    for (const std::string& text : cases) {
        Result<Capture> r = read_capture(text);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_NE(r.error().find(" at line 1 column "), std::string::npos) << r.error();
    }
    Result<std::optional<Capture>> none = read_optional_capture("null");
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none.value().has_value());
    // nulll is refused, so null has to match the whole text, not just its start.
    EXPECT_FALSE(read_optional_capture("nulll").ok());
}

// Equality decides whether a new text keeps the playing model, so a text the
// reader would take differently must never compare equal.
TEST(Capture, EqualityComparesConfigAsWritten) {
    auto with_config = [](const std::string& config) {
        return read_ok(R"({"name":"n","architecture":"WaveNet","weights":"AACAPw","sample_rate":48000,"config":)" +
                       config + "}");
    };
    struct Pair {
        std::string a, b;
        bool equal;
    };
    // Member order does not count, but 16, 16.0 and 1.6e1 all differ, and so does an extra member.
    const Pair cases[] = {
        {R"({"channels":16,"layers":[{"gated":false}]})", R"({"layers":[{"gated":false}],"channels":16})", true},
        {R"({"channels":16})", R"({"channels":16.0})", false},
        {R"({"channels":16})", R"({"channels":1.6e1})", false},
        {R"({"channels":16})", R"({"channels":16,"bias":true})", false},
    };
    for (const Pair& c : cases) {
        // Comparing in both orders checks that the result does not depend on which side is which.
        EXPECT_EQ(with_config(c.a) == with_config(c.b), c.equal) << c.a << " vs " << c.b;
        EXPECT_EQ(with_config(c.b) == with_config(c.a), c.equal) << c.b << " vs " << c.a;
    }
}

TEST(Capture, EqualityComparesEveryOtherField) {
    // base carries a loudness of -12 so that the null case below differs from it.
    const Capture base = read_ok(capture_with(R"(,"loudness":-12)"));
    EXPECT_TRUE(base == base);
    const std::string differing[] = {
        R"(,"loudness":-12,"file":"b.nam")",
        R"(,"loudness":-12,"version":"0.5.2")",
        R"(,"loudness":-12,"gear_type":"amp")",
        R"(,"loudness":-12,"gear":"x")",
        R"(,"loudness":-12,"tone_type":"clean")",
        R"(,"loudness":-12,"modeled_by":"y")",
        R"(,"loudness":-12.5)",
        R"(,"loudness":null)",
    };
    for (const std::string& more : differing) EXPECT_FALSE(base == read_ok(capture_with(more))) << more;

    // Weights, sample_rate and architecture are changed directly; the architecture differs only in
    // letter case.
    Capture other = base;
    other.weights = "AACAQA";
    EXPECT_FALSE(base == other);
    other = base;
    other.sample_rate = 44100;
    EXPECT_FALSE(base == other);
    other = base;
    other.architecture = "wavenet";
    EXPECT_FALSE(base == other);

    // A missing loudness equals only a missing one; a NaN equals nothing.
    Capture quiet = base, silent = base;
    quiet.loudness.reset();
    silent.loudness = 0.0;
    EXPECT_FALSE(quiet == silent);
    silent.loudness.reset();
    EXPECT_TRUE(quiet == silent);
    Capture odd = base;
    odd.sample_rate = std::numeric_limits<double>::quiet_NaN();
    // A NaN sample_rate makes a capture unequal even to itself, so such a text never keeps the
    // playing model.
    EXPECT_FALSE(odd == odd);
    odd = base;
    odd.loudness = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(odd == odd);
}

}  // namespace
}  // namespace korvane::mosaic
