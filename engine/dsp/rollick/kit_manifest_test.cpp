/*
 * Tests kit.json reading through temporary folders and Assign encoding. The kit tests cover
 * defaults, ids taken from folder names, normalisation of pads, layers and microphones, and the
 * last-wins rule for repeated map keys. They also check exact fault messages with line and column,
 * the entry and byte limits, a throw when memory runs out, and files that are not regular.
 * pads_summary and joined turn a parsed kit into short strings so that each table case compares
 * one expected text. The Assign tests check defaults, compact output with every key, round trips
 * and field-by-field equality.
 */
#include "engine/dsp/rollick/kit_manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <new>
#include <string>
#include <vector>

#include "engine/dsp/rollick/test_folder.h"
#include "engine/testing/realtime_counter.h"

namespace korvane::rollick {
namespace {

using testing::TestFolder;

// "36 Kick [1-127 x2]; 38 Pad 38 [1-99 x1] [100-127 x1]"
std::string pads_summary(const KitManifest& kit) {
    // Each pad prints as note and name, and each layer as [low-high xN], where N is its
    // round-robin count.
    std::string s;
    for (const PadDef& pad : kit.pads) {
        if (!s.empty()) s += "; ";
        s += std::to_string(pad.note) + " " + pad.name;
        for (const LayerDef& layer : pad.layers) {
            s += " [" + std::to_string(layer.vel[0]) + "-" + std::to_string(layer.vel[1]) + " x" +
                 std::to_string(layer.rr.size()) + "]";
        }
    }
    return s;
}

std::string joined(const std::vector<std::string>& names) {
    std::string s;
    // The separator comes from whether s is still empty, so no comma leads the list.
    for (const std::string& n : names) s += (s.empty() ? "" : ",") + n;
    return s;
}

// Overwrites kit.json in the folder and reads it through the full path, so size, UTF-8 and
// file-type checks all run.
Result<KitManifest> read_text(const TestFolder& folder, std::string_view text) {
    folder.write("kit.json", text);
    return read_kit_manifest(folder.path());
}

TEST(KitManifest, AFolderWithoutKitJsonCannotBeRead) {
    TestFolder folder;
    const Result<KitManifest> kit = read_kit_manifest(folder.path());
    ASSERT_FALSE(kit.ok());
    // The reason is the operating system's own message text.
    EXPECT_EQ(kit.error(), "cannot read " + (folder / "kit.json").string() + ": No such file or directory");
}

TEST(KitManifest, AnEmptyObjectTakesEveryDefault) {
    TestFolder folder;
    const Result<KitManifest> read = read_text(folder, "{}");
    ASSERT_TRUE(read.ok()) << read.error();
    const KitManifest& kit = read.value();
    EXPECT_EQ(kit.format, 1u);
    // With no id given, the id is the folder's final name.
    EXPECT_EQ(kit.id, folder.path().filename().string());
    EXPECT_EQ(kit.name, kit.id);
    EXPECT_EQ(kit.mics, std::vector<std::string>{"main"});
    EXPECT_EQ(kit.category + kit.about + kit.license + kit.credit + kit.source, "");
    EXPECT_TRUE(kit.tags.empty() && kit.pads.empty() && kit.mix.empty() && kit.mixes.empty());
    EXPECT_EQ(kit.level_db, 0.0f);
}

TEST(KitManifest, TheFolderNameIsTheDefaultIdAndName) {
    const struct {
        const char* folder;  // below a fresh folder, as the reader is given it
        const char* json;
        const char* id;
        const char* name;
    } cases[] = {
        {"Vintage Kit", "{}", "Vintage Kit", "Vintage Kit"},
        {"Vintage Kit/", "{}", "Vintage Kit", "Vintage Kit"},
        {"Vintage Kit/.", "{}", "Vintage Kit", "Vintage Kit"},
        {"kit\xff", "{}", "kit\xEF\xBF\xBD", "kit\xEF\xBF\xBD"},
        {"a/..", "{}", "", ""},
        {"x", R"({"name":"Shown"})", "x", "Shown"},
        {"x", R"({"id":"vk","format":7})", "vk", "vk"},
    };
    // Each case gets a fresh parent so that folders like "x" from different cases never share a
    // kit.json.
    for (const auto& c : cases) {
        TestFolder parent;
        // Built by string concatenation so that a trailing "/" or "/." reaches the reader
        // unchanged.
        const std::filesystem::path folder = parent.path().string() + "/" + c.folder;
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "kit.json") << c.json;
        const Result<KitManifest> read = read_kit_manifest(folder);
        ASSERT_TRUE(read.ok()) << c.folder << ": " << read.error();
        EXPECT_EQ(read.value().id, c.id) << c.folder;
        EXPECT_EQ(read.value().name, c.name) << c.folder;
    }
}

struct Normalised {
    const char* what;
    const char* json;
    const char* pads;
    const char* mics;
};

TEST(KitManifest, ReadingNormalisesPadsLayersAndMicrophones) {
    const Normalised cases[] = {
        {"pads by note, first of a note kept, notes above 127 removed",
         R"({"pads":[{"note":38,"name":"Snare"},{"note":36,"name":"Kick"},{"note":128},{"note":36,"name":"Kick 2"},
            {"note":127,"name":"Top"}]})",
         "36 Kick; 38 Snare; 127 Top", "main"},
        {"unnamed and empty-named pads", R"({"pads":[{"note":36},{"note":0,"name":""}]})", "0 Pad 0; 36 Pad 36",
         "main"},
        {"velocity ends clamped and ordered, empty layers removed, layers by low velocity (stable)",
         R"({"pads":[{"note":36,"layers":[
            {"vel":[0,200],"rr":[{}]},{"vel":[100,20],"rr":[{},{}]},{"vel":[1,5]},{"vel":[3,4],"rr":[]},
            {"vel":[1,60],"rr":[{},{},{}]}]}]})",
         "36 Pad 36 [1-127 x1] [1-60 x3] [20-100 x2]", "main"},
        {"an empty microphone list", R"({"mics":[]})", "", "main"},
        {"ten microphones keep the first eight", R"({"mics":["a","b","c","d","e","f","g","h","i","j"]})", "",
         "a,b,c,d,e,f,g,h"},
        {"a pad and a layer as arrays", R"({"pads":[[36,"Kick"],[38],[40,"T","g",null,[[[1,127],[{}]]]]]})",
         "36 Kick; 38 Pad 38; 40 T [1-127 x1]", "main"},
        {"unknown keys at every level, whatever their values",
         R"({"x":[1,{"y":null}],"pads":[{"note":36,"z":{"a":[]},"layers":[{"vel":[1,2],"q":1e300,"rr":[{"w":"v"}]}]}],
            "mixes":[{"name":"m","extra":[[[]]]}]})",
         "36 Pad 36 [1-2 x1]", "main"},
        {"a choke given as null", R"({"pads":[{"note":36,"choke":null}]})", "36 Pad 36", "main"},
        {"white space after the object", "{}\n\t \r\n", "", "main"},
    };
    // Every case must parse; its pads summary and microphone list are then compared as text.
    for (const Normalised& c : cases) {
        TestFolder folder;
        const Result<KitManifest> kit = read_text(folder, c.json);
        ASSERT_TRUE(kit.ok()) << c.what << ": " << kit.error();
        EXPECT_EQ(pads_summary(kit.value()), c.pads) << c.what;
        EXPECT_EQ(joined(kit.value().mics), c.mics) << c.what;
    }
}

// Applies to every map level: settings, files in a round robin, and mix values. Struct fields
// repeated in an object are refused instead, as the next test shows.
TEST(KitManifest, MapsKeepTheLastOfARepeatedKey) {
    TestFolder folder;
    const Result<KitManifest> kit =
        read_text(folder, R"({"pads":[{"note":36,"settings":{"pan":1,"pan":-0.5},"layers":[{"vel":[1,127],"rr":[
                    {"files":{"close":"a.wav","room":"r.wav","close":"b.wav"},"gain_db":-3.5}]}]}],
                    "mix":{"room":{"level_db":-6,"level_db":-12}},
                    "mixes":[{"name":"Tight","pads":{"kick":{"decay_ms":300}},"bus":{"glue":0.25}}]})");
    ASSERT_TRUE(kit.ok()) << kit.error();
    // "close" appears twice and "b.wav" wins, while "room" is kept.
    const RrDef& rr = kit.value().pads[0].layers[0].rr[0];
    EXPECT_EQ(rr.files, (std::map<std::string, std::string>{{"close", "b.wav"}, {"room", "r.wav"}}));
    EXPECT_EQ(rr.gain_db, -3.5f);
    EXPECT_EQ(kit.value().pads[0].settings, (ValueMap{{"pan", -0.5}}));
    EXPECT_EQ(kit.value().mix.at("room"), (ValueMap{{"level_db", -12.0}}));
    const MixDef& mix = kit.value().mixes.at(0);
    EXPECT_EQ(mix.name, "Tight");
    EXPECT_EQ(mix.pads.at("kick"), (ValueMap{{"decay_ms", 300.0}}));
    EXPECT_EQ(mix.bus, (ValueMap{{"glue", 0.25}}));
}

struct Invalid {
    const char* json;
    const char* fault;
};

// Each fault message is compared exactly, including its line and column. A single fault anywhere
// rejects the file even when the faulty part would be dropped by normalisation.
TEST(KitManifest, AFaultAnywhereMakesTheWholeFileInvalid) {
    const Invalid cases[] = {
        {R"({"pads":[{"note":36,"layers":[{"rr":[]}]}]})", "missing field `vel` at line 1 column 39"},
        {R"({"pads":[{"name":"x"}]})", "missing field `note` at line 1 column 21"},
        {R"({"mixes":[{"about":"x"}]})", "missing field `name` at line 1 column 23"},
        {R"({"pads":[{"note":36.0}]})", "invalid type: floating point `36.0`, expected u8 at line 1 column 22"},
        {R"({"pads":[{"note":3.6e1}]})", "invalid type: floating point `36.0`, expected u8 at line 1 column 23"},
        {R"({"pads":[{"note":256}]})", "invalid value: integer `256`, expected u8 at line 1 column 21"},
        {R"({"pads":[{"note":-1}]})", "invalid value: integer `-1`, expected u8 at line 1 column 20"},
        {R"({"format":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
        {R"({"pads":[{"note":1,"layers":[{"vel":[1,2,3]}]}]})", "trailing characters at line 1 column 43"},
        {R"({"pads":[{"note":1,"layers":[{"vel":[1]}]}]})",
         "invalid length 1, expected an array of length 2 at line 1 column 39"},
        {R"({"pads":[{"note":1,"layers":[{"vel":5}]}]})",
         "invalid type: integer `5`, expected an array of length 2 at line 1 column 38"},
        {R"({"pads":[{"note":1,"note":2}]})", "duplicate field `note` at line 1 column 25"},
        // A pad dropped as the second of its note is checked all the same.
        {R"({"pads":[{"note":36},{"note":36,"name":5}]})", "invalid type: integer `5`, expected a string at line 1 column 41"},
        {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
        {R"({"pads":[[]]})", "invalid length 0, expected struct PadDef with 6 elements at line 1 column 11"},
        {R"({"pads":[[36,"a","g",null,[],{},"extra"]]})", "trailing characters at line 1 column 39"},
        {R"({"pads":[[36,"a"]],"mixes":[[]]})",
         "invalid length 0, expected struct MixDef with 5 elements at line 1 column 30"},
        {R"({"pads":[{"note":1,"layers":[[]]}]})",
         "invalid length 0, expected struct LayerDef with 2 elements at line 1 column 31"},
        {R"({"pads":"kick"})", "invalid type: string \"kick\", expected a sequence at line 1 column 14"},
        {R"({"pads":[7]})", "invalid type: integer `7`, expected struct PadDef at line 1 column 11"},
        {R"({"pads":[{"note":1,"layers":[{"vel":[1,2],"rr":[true]}]}]})",
         "invalid type: boolean `true`, expected struct RrDef at line 1 column 52"},
        {R"({"mixes":[null]})", "invalid type: null, expected struct MixDef at line 1 column 14"},
        {R"({"mix":{"room":{"pan":"left"}}})", "invalid type: string \"left\", expected f64 at line 1 column 28"},
        {R"({"mics":"main"})", "invalid type: string \"main\", expected a sequence at line 1 column 14"},
        {R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
        {R"({"pads":[{"note":1,"settings":[]}]})", "invalid type: sequence, expected a map at line 1 column 32"},
        {"[1,2]x", "trailing characters at line 1 column 6"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"17", "invalid type: integer `17`, expected struct Manifest at line 1 column 2"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\n  \"pads\": [\n    {\"note\": true}\n  ]\n}",
         "invalid type: boolean `true`, expected u8 at line 3 column 17"},
    };
    // The same fault text must follow the file path prefix that read_kit_manifest_text adds.
    for (const Invalid& c : cases) {
        TestFolder folder;
        const Result<KitManifest> kit = read_text(folder, c.json);
        ASSERT_FALSE(kit.ok()) << c.json;
        EXPECT_EQ(kit.error(), (folder / "kit.json").string() + " is not a valid kit: " + c.fault) << c.json;
    }
}

TEST(KitManifest, HoldsNoMoreEntriesThanAnyKitNeeds) {
    // Entries cost far more as records than as text: an empty round robin is
    // three bytes. Past the bound the kit is refused, whatever the entries are.
    std::string rr = R"({"pads":[{"note":36,"layers":[{"vel":[1,127],"rr":[{})";
    // Starting with one {} and adding kMaxKitJsonEntries - 1 more gives kMaxKitJsonEntries round
    // robins, which together with the pad and layer entries is past the bound.
    for (std::size_t i = 1; i < kMaxKitJsonEntries; ++i) rr += ",{}";
    TestFolder folder;
    const Result<KitManifest> kit = read_text(folder, rr + "]}]}]}");
    ASSERT_FALSE(kit.ok());
    EXPECT_NE(kit.error().find(" is not a valid kit: too many entries, expected at most 262144 at line 1 column "),
              std::string::npos)
        << kit.error();
    // A thousand pads of one note hold one pad.
    std::string pads = R"({"pads":[{"note":36,"name":"first"})";
    // The extra pads are dropped while parsing, so they never accumulate; the first pad's name and
    // empty layers survive.
    for (int i = 0; i < 1000; ++i) pads += R"(,{"note":36,"layers":[{"vel":[1,127],"rr":[{},{}]}]})";
    const Result<KitManifest> one = read_text(folder, pads + "]}");
    ASSERT_TRUE(one.ok()) << one.error();
    EXPECT_EQ(pads_summary(one.value()), "36 first");
}

// A kit memory cannot hold is no invalid kit: reading it throws, and it reads once memory is back.
TEST(KitManifest, AKitMemoryCannotHoldThrowsAndIsNoInvalidKit) {
    std::string rr = R"({"pads":[{"note":36,"layers":[{"vel":[1,127],"rr":[{})";
    for (int i = 1; i < 20000; ++i) rr += ",{}";
    rr += "]}]}]}";
    {
        // While limit is in scope, reading 20000 round robins must throw std::bad_alloc and not
        // return a Result error.
        korvane::testing::LargeAllocationsFail limit(64 * 1024);
        EXPECT_THROW((void)read_kit_manifest_text(rr, "kit.json", "/kits/big"), std::bad_alloc);
    }
    // The same text, read after limit has gone out of scope, succeeds, so the earlier failure came
    // from memory and not from the kit.
    EXPECT_TRUE(read_kit_manifest_text(rr, "kit.json", "/kits/big").ok());
}

TEST(KitManifest, FilesThatCannotBeReadSayWhy) {
    TestFolder folder;
    const std::string path = (folder / "kit.json").string();

    // A lone 0xE9 byte is not valid UTF-8, so the file is refused before parsing.
    folder.write("kit.json", "{\"name\":\"caf\xE9\"}");
    EXPECT_EQ(read_kit_manifest(folder.path()).error(), "cannot read " + path + ": stream did not contain valid UTF-8");

    // Refused before reading: the size alone decides.
    folder.write("kit.json", "{}");
    // resize_file pads with zero bytes. One byte over the limit is refused by size alone, without
    // reading.
    std::filesystem::resize_file(path, kMaxKitJsonBytes + 1);
    EXPECT_EQ(read_kit_manifest(folder.path()).error(), "cannot read " + path + ": larger than 16 MiB");
    // At exactly the limit the file is read; the trailing zero bytes then make it invalid JSON,
    // which gives a parse error instead of a size error.
    std::filesystem::resize_file(path, kMaxKitJsonBytes);
    const Result<KitManifest> padded = read_kit_manifest(folder.path());
    ASSERT_FALSE(padded.ok());
    EXPECT_NE(padded.error().find(" is not a valid kit: "), std::string::npos) << padded.error();

    // A FIFO would block a plain read until something writes into it.
    std::filesystem::remove(path);
    // A FIFO is refused as not a regular file before any read could block.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(read_kit_manifest(folder.path()).error(), "cannot read " + path + ": not a regular file");
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    // A directory reports the operating system's message.
    EXPECT_EQ(read_kit_manifest(folder.path()).error(), "cannot read " + path + ": Is a directory");
}

TEST(Assign, AShortAssignReadsWithDefaultsAndWritesEveryKey) {
    // Unknown keys such as "other" are ignored, and omitted optionals take their defaults.
    const Result<Assign> read = json::read(R"({"file":"k.wav","note":36,"other":[1]})", assign_record());
    ASSERT_TRUE(read.ok()) << read.error();
    const Assign& a = read.value();
    EXPECT_EQ(a.note, 36);
    EXPECT_EQ(a.file, "k.wav");
    EXPECT_EQ(a.mode, "replace");
    EXPECT_FALSE(a.layer || a.vel || a.mic || a.name);
    std::string text;
    write_assign(a, text);
    // Keys come out in record order, not in the order they were read.
    EXPECT_EQ(text, R"({"note":36,"file":"k.wav","mode":"replace","layer":null,"vel":null,"mic":null,"name":null})");
    const Result<Assign> back = json::read(text, assign_record());
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_TRUE(assigns_equal({back.value()}, {a}));
}

TEST(Assign, ListsWriteCompactAndReadBackEqual) {
    // The file's backslashes and quotes and the name's newline must be escaped on output and
    // restored on reading back.
    Assign full{38,       "C:\\Samples\\sn \"1\".wav", "add_layer", 2, std::array<std::uint8_t, 2>{90, 127}, "room",
                "Snare\n"};
    Assign plain{36, "kick.wav", "replace", {}, {}, {}, {}};
    std::string text;
    // An empty list writes just the brackets.
    write_assigns({}, text);
    EXPECT_EQ(text, "[]");
    text.clear();
    write_assigns({full, plain}, text);
    EXPECT_EQ(text, R"([{"note":38,"file":"C:\\Samples\\sn \"1\".wav","mode":"add_layer","layer":2,"vel":[90,127],)"
                    R"("mic":"room","name":"Snare\n"},{"note":36,"file":"kick.wav","mode":"replace","layer":null,)"
                    R"("vel":null,"mic":null,"name":null}])");
    const Result<std::vector<Assign>> back = json::read(text, assign_list_codec());
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_TRUE(assigns_equal(back.value(), {full, plain}));
    // The same entries in another order are unequal.
    EXPECT_FALSE(assigns_equal(back.value(), {plain, full}));
    Assign renamed = full;
    renamed.name.reset();
    // An absent name differs from a present one.
    EXPECT_FALSE(assigns_equal({full}, {renamed}));
}

TEST(Assign, ListsAreEqualOnlyWhenEveryFieldOfEveryEntryIs) {
    // Every field is set, so each change below alters exactly one field from a known value.
    const Assign base{36, "k.wav", "rr", 0, std::array<std::uint8_t, 2>{1, 127}, "room", "Kick"};
    const std::pair<const char*, void (*)(Assign&)> changes[] = {
        {"note", [](Assign& a) { a.note = 37; }},
        {"file case", [](Assign& a) { a.file = "K.wav"; }},
        {"mode case", [](Assign& a) { a.mode = "RR"; }},
        {"layer absent", [](Assign& a) { a.layer.reset(); }},
        {"layer", [](Assign& a) { a.layer = 1; }},
        {"vel absent", [](Assign& a) { a.vel.reset(); }},
        {"vel high",
         [](Assign& a) {
             a.vel = std::array<std::uint8_t, 2>{1, 126};
         }},
        {"mic absent", [](Assign& a) { a.mic.reset(); }},
        {"mic case", [](Assign& a) { a.mic = "Room"; }},
        {"name absent", [](Assign& a) { a.name.reset(); }},
        {"name empty", [](Assign& a) { a.name = ""; }},
    };
    // Each change must make the lists unequal, whether it is the only entry or the first of two.
    for (const auto& [what, change] : changes) {
        Assign other = base;
        change(other);
        EXPECT_FALSE(assigns_equal({base}, {other})) << what;
        EXPECT_FALSE(assigns_equal({other, base}, {base, base})) << what;
    }
    EXPECT_TRUE(assigns_equal({}, {}));
    // A copy compares equal.
    EXPECT_TRUE(assigns_equal({base, base}, {Assign(base), base}));
    // Lists of different lengths are unequal even when they share a prefix.
    EXPECT_FALSE(assigns_equal({base}, {base, base}));
    EXPECT_FALSE(assigns_equal({}, {base}));
}

TEST(Assign, ItsFaultsNameTheRecord) {
    const Invalid cases[] = {
        {R"({"file":"k.wav"})", "missing field `note` at line 1 column 16"},
        {R"({})", "missing field `note` at line 1 column 2"},
        {R"({"note":36})", "missing field `file` at line 1 column 11"},
        {R"([36])", "invalid length 1, expected struct Assign with 7 elements at line 1 column 4"},
        {R"([36,"k.wav","rr",null,null,null,null,0])", "trailing characters at line 1 column 39"},
        {R"({"note":36,"file":"k","layer":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 33"},
        {R"({"note":36,"file":"k","vel":[1,300]})", "invalid value: integer `300`, expected u8 at line 1 column 35"},
        {R"("k.wav")", "invalid type: string \"k.wav\", expected struct Assign at line 1 column 7"},
    };
    for (const Invalid& c : cases) {
        const Result<Assign> a = json::read(c.json, assign_record());
        ASSERT_FALSE(a.ok()) << c.json;
        EXPECT_EQ(a.error(), c.fault) << c.json;
    }
    // A positional array may end early once the required note and file are given; name, not
    // listed, stays absent.
    const Result<Assign> array = json::read(R"([36,"k.wav","rr",1,[5,6],"room"])", assign_record());
    ASSERT_TRUE(array.ok()) << array.error();
    EXPECT_EQ(array.value(), (Assign{36, "k.wav", "rr", 1, std::array<std::uint8_t, 2>{5, 6}, "room", {}}));
}

}  // namespace
}  // namespace korvane::rollick
