/*
 * Tests read_instrument_manifest by turning each result into one line of text, either a summary of
 * the inspected fields or the reader's exact error message, and comparing it with a table of
 * expected lines. opt, pair and joined format optionals, note pairs and lists for that summary.
 * with_zone wraps a zone in a single sustain articulation so that zone cases stay short and their
 * error columns stay comparable. Two further tests check that the nesting limit applies even
 * inside skipped unknown values, and that sample fields keep their exact types and float rounding.
 */
#include "engine/dsp/sampled/instrument_manifest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace korvane::sampled {
namespace {

// Prints "-" when the value is empty. Strings are printed as they are, and numbers go through
// to_string, so a u8 keyswitch of 24 prints "24" and not a character.
template <class T>
std::string opt(const std::optional<T>& v) {
    if (!v) return "-";
    if constexpr (std::is_same_v<T, std::string>) {
        return *v;
    } else {
        return std::to_string(*v);
    }
}

// to_string promotes the u8 notes to int, so they print as numbers in the form "lo..hi".
std::string pair(const NotePair& p) { return std::to_string(p[0]) + ".." + std::to_string(p[1]); }

// Puts a comma only between items, so an empty list prints nothing, as in the "outputs=" case.
std::string joined(const std::vector<std::string>& list) {
    std::string out;
    for (const std::string& s : list) out += (out.empty() ? "" : ",") + s;
    return out;
}

// Every field the table rows look at, in one line.
std::string summary(const InstrumentManifest& m) {
    // level_db is truncated to int, so -6 prints "-6" and any fraction is dropped from the
    // summary.
    std::string s = "format=" + std::to_string(m.format) + " id=" + m.id + " name=" + m.name + " profile=" + m.profile +
                    " outputs=" + joined(m.outputs) + " range=" + pair(m.range) +
                    " level=" + std::to_string(static_cast<int>(m.level_db)) + " fretted=";
    // A fretted block prints as the number of strings times frets, for example "2x24"; frets
    // defaults to 24 when omitted.
    if (m.fretted) {
        s += std::to_string(m.fretted->strings.size()) + "x" + std::to_string(m.fretted->frets);
    } else {
        s += "-";
    }
    s += " thumb=" + (m.art ? m.art->thumb : std::string("-"));
    // Each articulation follows " | " as id:name:kind:mode, so an unnamed one shows two colons in
    // a row, as in "a::sustain".
    for (const Articulation& a : m.articulations) {
        s += " | " + a.id + ":" + a.name + ":" + a.kind + ":" + a.mode + " ks=" + opt(a.keyswitch) +
             " for=" + opt(a.for_id);
        for (const Zone& z : a.zones) {
            // Each zone goes in brackets with its root, keys, string/fret position and from note,
            // printing "-" for each absent one.
            s += " [" + std::to_string(z.root) + " keys=" + (z.keys ? pair(*z.keys) : "-") + " pos=" +
                 (z.position ? std::to_string(z.position->string) + "/" + std::to_string(z.position->fret) : "-") +
                 " from=" + opt(z.from);
            for (const Layer& l : z.layers) {
                // Each layer prints as its velocity range times its round-robin count, then every
                // file of every sample in key order, since files is a std::map.
                s += " " + pair(l.vel) + "x" + std::to_string(l.rr.size());
                for (const Sample& r : l.rr) {
                    for (const auto& [output, file] : r.files) s += " " + output + "=" + file;
                }
            }
            s += "]";
        }
    }
    return s;
}

std::string outcome(const std::string& text) {
    Result<InstrumentManifest> m = read_instrument_manifest(text);
    // An error comes back as the message alone, so each expected string in the table must be
    // either a whole summary or a whole message.
    return m.ok() ? summary(m.value()) : m.error();
}

// What `{}` reads as: the struct defaults, with outputs "main" taken from default_outputs.
const std::string kDefault = "format=1 id= name= profile=generic outputs=main range=0..127 level=0 fretted=- thumb=-";

// One articulation "a" of kind sustain with one zone given as `zone`.
std::string with_zone(const std::string& zone) {
    // The prefix before the zone is 55 characters, so the zone text starts at column 56 and the
    // column numbers in the expected messages count from that point.
    return R"({"articulations":[{"id":"a","kind":"sustain","zones":[)" + zone + "]}]}";
}
const std::string kLayer = R"({"vel":[1,127],"rr":[{"files":{"main":"a.wav"}}]})";
// The summary prefix for every successful with_zone document: one unnamed sustain articulation
// with mode switch and no keyswitch or for.
const std::string kArt = kDefault + " | a::sustain:switch ks=- for=-";

struct ManifestCase {
    std::string text;
    std::string expected;  // the summary, or the whole message
};

TEST(InstrumentManifest, DocumentsReadAsTheirSummaryOrTheirExactMessage) {
    const ManifestCase cases[] = {
        {"{}", kDefault},
        {" \t\r\n{}\n ", kDefault},
        {"[]", kDefault},
        {R"({"format":3,"id":"grand","name":"Grand","profile":"keys","outputs":["close","room","far"],)"
         R"("range":[21,108],"level_db":-6,"art":{"thumb":"t.png"}})",
         "format=3 id=grand name=Grand profile=keys outputs=close,room,far range=21..108 level=-6 fretted=- "
         "thumb=t.png"},
        {R"({"range":[108,21]})",
         "format=1 id= name= profile=generic outputs=main range=108..21 level=0 fretted=- thumb=-"},
        {R"({"outputs":[]})", "format=1 id= name= profile=generic outputs= range=0..127 level=0 fretted=- thumb=-"},
        // records in array form, trailing fields left out
        {R"([1,"i","n","fretted","",[],"","","","",["m"],[40,90],0,[[["E",40],["A",45]]]])",
         "format=1 id=i name=n profile=fretted outputs=m range=40..90 level=0 fretted=2x24 thumb=-"},
        {R"({"fretted":{"strings":[{"name":"E","open":40}],"frets":19}})",
         "format=1 id= name= profile=generic outputs=main range=0..127 level=0 fretted=1x19 thumb=-"},
        {R"({"fretted":{"frets":19}})", "missing field `strings` at line 1 column 23"},
        {R"({"articulations":[{"id":"sus","kind":"sustain"}]})", kDefault + " | sus::sustain:switch ks=- for=-"},
        {R"({"articulations":[{"id":"sus","mode":"stack"}]})", "missing field `kind` at line 1 column 45"},
        {R"({"articulations":[{"id":"sus","kind":"sustain","keyswitch":null,"for":null}]})",
         kDefault + " | sus::sustain:switch ks=- for=-"},
        {R"({"articulations":[{"id":"l","name":"Legato","kind":"legato","keyswitch":24,"for":"sus"}]})",
         kDefault + " | l:Legato:legato:switch ks=24 for=sus"},
        {R"({"articulations":[["sus"]]})",
         "invalid length 2, expected struct Articulation with 9 elements at line 1 column 25"},
        {R"({"outputs":null})", "invalid type: null, expected a sequence at line 1 column 15"},
        {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
        {with_zone(R"({"root":60,"layers":[{"vel":[1,127],"rr":null}]})"),
         "invalid type: null, expected a sequence at line 1 column 99"},
        // notes are whole numbers 0..255 written without fraction or exponent
        {with_zone(R"({"root":60,"layers":[]})"), kArt + " [60 keys=- pos=- from=-]"},
        {with_zone(R"({"root":255,"layers":[]})"), kArt + " [255 keys=- pos=- from=-]"},
        {with_zone(R"({"root":60.0,"layers":[]})"),
         "invalid type: floating point `60.0`, expected u8 at line 1 column 67"},
        {with_zone(R"({"root":1e2,"layers":[]})"),
         "invalid type: floating point `100.0`, expected u8 at line 1 column 66"},
        {with_zone(R"({"root":300,"layers":[]})"), "invalid value: integer `300`, expected u8 at line 1 column 66"},
        {with_zone(R"({"root":-1,"layers":[]})"), "invalid value: integer `-1`, expected u8 at line 1 column 65"},
        {with_zone(R"({"root":"C4","layers":[]})"), "invalid type: string \"C4\", expected u8 at line 1 column 66"},
        {with_zone(R"({"layers":[]})"), "missing field `root` at line 1 column 67"},
        {with_zone(R"({"Root":60,"layers":[]})"), "missing field `root` at line 1 column 77"},
        {with_zone(R"({"root":60,"root":61,"layers":[]})"), "duplicate field `root` at line 1 column 71"},
        {with_zone(R"({"root":60})"), "missing field `layers` at line 1 column 65"},
        {with_zone("{}"), "missing field `root` at line 1 column 56"},
        // pairs
        {R"({"range":[21]})", "invalid length 1, expected an array of length 2 at line 1 column 13"},
        {R"({"range":[21,108,0]})", "trailing characters at line 1 column 19"},
        {R"({"range":null})", "invalid type: null, expected an array of length 2 at line 1 column 13"},
        {with_zone(R"({"root":60,"keys":null,"position":null,"layers":[]})"), kArt + " [60 keys=- pos=- from=-]"},
        {with_zone(R"({"root":60,"keys":[55,65],"position":{"string":2,"fret":5},"from":58,"layers":[]})"),
         kArt + " [60 keys=55..65 pos=2/5 from=58]"},
        {with_zone(R"({"root":60,"position":[3],"layers":[]})"),
         "invalid length 1, expected struct Position with 2 elements at line 1 column 79"},
        // a zone in array form: root, keys, position, pedal, from, layers
        {with_zone(R"([60,null,null,null,null,[[[1,127],[{"files":{"main":"a.wav"}}]]]])"),
         kArt + " [60 keys=- pos=- from=- 1..127x1 main=a.wav]"},
        {with_zone("[60]"), "invalid length 5, expected struct Zone with 6 elements at line 1 column 58"},
        {with_zone("[60,null,null]"), "invalid length 5, expected struct Zone with 6 elements at line 1 column 68"},
        // maps keep the last of a repeated key; unknown keys are skipped at every level
        {with_zone(R"({"root":60,"layers":[{"vel":[1,127],"rr":[{"files":{"main":"a.wav","main":"b.wav"}}]}]})"),
         kArt + " [60 keys=- pos=- from=- 1..127x1 main=b.wav]"},
        {with_zone(R"({"root":60,"x":{"y":[1,{"z":null}]},"layers":[{"vel":[1,127],"Vel":"?","rr":[]}]})"),
         kArt + " [60 keys=- pos=- from=- 1..127x0]"},
        {R"({"extra":[1,2,{"a":"b"}],"articulations":[{"id":"a","kind":"x","unknown":true}],"z":{}})",
         kDefault + " | a::x:switch ks=- for=-"},
        {with_zone(R"({"root":60,"layers":[{"vel":[1,127],"rr":[{"files":{"elsewhere":"a.wav"}}]}]})"),
         kArt + " [60 keys=- pos=- from=- 1..127x1 elsewhere=a.wav]"},
        {with_zone(R"({"root":60,"layers":[{"vel":[1,127],"rr":[{"gain_db":1}]}]})"),
         "missing field `files` at line 1 column 109"},
        // frames are whole numbers 0..2^64-1
        {with_zone(R"({"root":60,"layers":[{"vel":[1,127],"rr":[{"files":{},"offset":18446744073709551615}]}]})"),
         kArt + " [60 keys=- pos=- from=- 1..127x1]"},
        {with_zone(R"({"root":60,"layers":[{"vel":[1,127],"rr":[{"files":{},"loop_frames":[-1,5]}]}]})"),
         "invalid value: integer `-1`, expected u64 at line 1 column 126"},
        {with_zone(R"({"root":60,"layers":[{"vel":[1,127],"rr":[{"files":{},"end":1.5}]}]})"),
         "invalid type: floating point `1.5`, expected u64 at line 1 column 118"},
        // after the manifest only white space
        {"{} {}", "trailing characters at line 1 column 4"},
        {"{}x", "trailing characters at line 1 column 3"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {R"([1,"","","","",[],"","","","",["main"],[0,127],0,null,[],{},{},null,1])",
         "trailing characters at line 1 column 70"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"null", "invalid type: null, expected struct Manifest at line 1 column 4"},
        {"{\"id\":\"a\"", "EOF while parsing an object at line 1 column 9"},
        {R"({"articulations":[{"id":"a","kind":"sustain","zones":[{"root":60,"layers":[]},{"root":60,"layers":[]}]},)"
         R"({"id":"b","kind":"release","zones":[]}]})",
         kArt + " [60 keys=- pos=- from=-] [60 keys=- pos=- from=-] | b::release:switch ks=- for=-"},
    };
    // Streams the input text on a failure so the failing case can be found in the table.
    for (const ManifestCase& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;
}

TEST(InstrumentManifest, NestingBeyondTheReadersLimitIsRefusedEvenInSkippedValues) {
    // Builds depth opening brackets followed by depth closing brackets.
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The manifest object itself is one level.
    EXPECT_EQ(outcome(R"({"x":)" + nested(126) + "}"), kDefault);
    // With the outer object counted, a total depth of 127 reads and 128 is refused, even though
    // "x" is an unknown key whose value would otherwise be skipped. Only the start of the message
    // is compared.
    const std::string deep = outcome(R"({"x":)" + nested(127) + "}");
    EXPECT_EQ(deep.rfind("recursion limit exceeded at line 1 column ", 0), 0u) << deep;
}

TEST(InstrumentManifest, SampleFieldsKeepTheirTypesAndDecibelsRoundToFloat) {
    const std::string text = with_zone(
        R"({"root":60,"layers":[{"vel":[1,127],"rr":[)"
        R"({"files":{"main":"s.wav","room":"r.wav"},"gain_db":0.1,"tune_cents":-12.5,"loop_frames":[100,900],)"
        R"("peak_db":-0.3,"heard_vel":90,"root":59,"offset":7,"end":18446744073709551615},)"
        R"([{"main":"t.wav"},1e39,-1e39,null,null,null,null,null,null]]}]})");
    Result<InstrumentManifest> m = read_instrument_manifest(text);
    ASSERT_TRUE(m.ok()) << m.error();
    // Both samples are the round robins of the only layer of the only zone of the only
    // articulation.
    const auto& rr = m.value().articulations[0].zones[0].layers[0].rr;
    ASSERT_EQ(rr.size(), 2u);
    const Sample& s = rr[0];
    EXPECT_EQ(s.files.size(), 2u);
    EXPECT_EQ(s.files.at("room"), "r.wav");
    // The nearest float to the double nearest 0.1.
    EXPECT_EQ(s.gain_db, static_cast<float>(0.1));
    EXPECT_EQ(s.tune_cents, -12.5f);
    ASSERT_TRUE(s.loop_frames.has_value());
    EXPECT_EQ((*s.loop_frames)[0], 100u);
    EXPECT_EQ((*s.loop_frames)[1], 900u);
    EXPECT_EQ(s.peak_db, static_cast<float>(-0.3));
    EXPECT_EQ(s.heard_vel, 90);
    EXPECT_EQ(s.root, 59);
    EXPECT_EQ(s.offset, 7u);
    // The largest u64 is accepted as an end frame.
    EXPECT_EQ(s.end, std::numeric_limits<std::uint64_t>::max());
    // Any JSON number is a dB value; past the float range it is infinite.
    const Sample& t = rr[1];
    EXPECT_EQ(t.gain_db, std::numeric_limits<float>::infinity());
    EXPECT_EQ(t.tune_cents, -std::numeric_limits<float>::infinity());
    // Every nullable or optional field given as null reads as absent.
    EXPECT_FALSE(t.loop_frames || t.peak_db || t.heard_vel || t.root || t.offset || t.end);
}

}  // namespace
}  // namespace korvane::sampled
