/*
 * Tests the pack index codecs through their text: what the writer emits for sparse and full
 * records, round trips of the index and the cache, reading records by key or by position, and the
 * exact error text, with line and column, for bad records, indexes and caches.
 */
#include "engine/dsp/rollick/pack_index.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane::rollick {
namespace {

// A default record with only the id set, which is the expected result for any input that gives
// just an id.
PackInfo with_id(std::string id) {
    PackInfo p;
    p.id = std::move(id);
    return p;
}

// The writer always emits all nine keys in record order, so a record read with one key comes back
// with nine.
TEST(PackIndex, ARecordWithOnlyAnIdWritesBackAllNineKeys) {
    const Result<std::vector<PackInfo>> index = read_pack_index(R"([{"id":"808-dry"}])");
    ASSERT_TRUE(index.ok()) << index.error();
    ASSERT_EQ(index.value().size(), 1u);
    EXPECT_EQ(index.value()[0], with_id("808-dry"));
    EXPECT_EQ(write_pack_index(index.value()),
              R"([{"id":"808-dry","name":"","category":"","tags":[],"about":"","license":"","credit":"",)"
              R"("bytes":0,"sha256":""}])");
}

TEST(PackIndex, FullRecordsAndTheCacheRoundTrip) {
    // These values need escaping or wide storage: a quote, a backslash, a newline, a two-byte
    // UTF-8 letter, a size above 32 bits, and a digest with spaces that the codec keeps as it is.
    const PackInfo a{
        "acoustic",      "Acoustic \"Live\"", "acoustic",  {"rock", "caf\xC3\xA9"}, "Line 1\nLine 2", "CC-BY",
        "Someone\\Else", 12345678901ULL,      " ABCDEF01 "};
    // An empty id and a digest that is not hex still round-trip, because the codec checks shape
    // and not content.
    const PackInfo b{"", "", "", {}, "", "", "", 0, "not hex"};
    const std::string index = write_pack_index({a, b});
    EXPECT_EQ(index, R"([{"id":"acoustic","name":"Acoustic \"Live\"","category":"acoustic","tags":["rock","café"],)"
                     R"("about":"Line 1\nLine 2","license":"CC-BY","credit":"Someone\\Else","bytes":12345678901,)"
                     R"("sha256":" ABCDEF01 "},{"id":"","name":"","category":"","tags":[],"about":"","license":"",)"
                     R"("credit":"","bytes":0,"sha256":"not hex"}])");
    const Result<std::vector<PackInfo>> back = read_pack_index(index);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back.value(), (std::vector<PackInfo>{a, b}));

    const std::string cache = write_pack_index_cache("https://example.org/packs/", {a});
    // The cache is exactly the URL string followed by the index text.
    EXPECT_EQ(cache, "[\"https://example.org/packs/\"," + write_pack_index({a}) + "]");
    // Whitespace after the document is accepted.
    const Result<PackIndexCache> read_cache = read_pack_index_cache(cache + " \n");
    ASSERT_TRUE(read_cache.ok()) << read_cache.error();
    EXPECT_EQ(read_cache.value().url, "https://example.org/packs/");
    EXPECT_EQ(read_cache.value().packs, std::vector<PackInfo>{a});
    EXPECT_EQ(write_pack_index_cache("u", {}), R"(["u",[]])");
}

TEST(PackIndex, RecordsReadByKeyOrByPosition) {
    const std::pair<const char*, PackInfo> cases[] = {
        {R"({"sha256":"ab","id":"x","extra":{"n":[1,null]},"more":null,"num":-4.5e3})",
         PackInfo{"x", "", "", {}, "", "", "", 0, "ab"}},
        {R"(["only-id"])", with_id("only-id")},
        {R"(["p","n","c",["t"],"a","l","cr",7,"h"])", PackInfo{"p", "n", "c", {"t"}, "a", "l", "cr", 7, "h"}},
        {R"({"id":"big","bytes":18446744073709551615})", PackInfo{"big", "", "", {}, "", "", "", ~0ULL, ""}},
    };
    for (const auto& [text, want] : cases) {
        const Result<PackInfo> info = read_pack_info(text);
        ASSERT_TRUE(info.ok()) << text << ": " << info.error();
        EXPECT_EQ(info.value(), want) << text;
    }
}

TEST(PackIndex, FaultsRefuseTheWholeDocument) {
    const std::pair<const char*, const char*> records[] = {
        {R"({"name":"x"})", "missing field `id` at line 1 column 12"},
        {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
        {R"({"id":"a","bytes":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 21"},
        {R"({"id":"a","bytes":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 22"},
        {R"({"id":"a","bytes":1e3})", "invalid type: floating point `1000.0`, expected u64 at line 1 column 22"},
        {R"({"id":"a","bytes":"12"})", "invalid type: string \"12\", expected u64 at line 1 column 22"},
        {R"({"id":"a","tags":"rock"})", "invalid type: string \"rock\", expected a sequence at line 1 column 23"},
        {R"({"id":"a","name":null})", "invalid type: null, expected a string at line 1 column 21"},
        {R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
        {R"([])", "invalid length 0, expected struct PackInfo with 9 elements at line 1 column 2"},
        {R"(["a","","",[],"","","",0,"",1])", "trailing characters at line 1 column 30"},
        {R"("a")", "invalid type: string \"a\", expected struct PackInfo at line 1 column 3"},
    };
    for (const auto& [text, fault] : records) {
        const Result<PackInfo> info = read_pack_info(text);
        ASSERT_FALSE(info.ok()) << text;
        EXPECT_EQ(info.error(), fault) << text;
    }
    const std::pair<const char*, const char*> indexes[] = {
        {R"([{"id":"good"},{"name":"bad"}])", "missing field `id` at line 1 column 29"},
        {R"({"id":"x"})", "invalid type: map, expected a sequence at line 1 column 10"},
        {R"([]x)", "trailing characters at line 1 column 3"},
    };
    for (const auto& [text, fault] : indexes) {
        const Result<std::vector<PackInfo>> index = read_pack_index(text);
        ASSERT_FALSE(index.ok()) << text;
        EXPECT_EQ(index.error(), fault) << text;
    }
    // Whitespace, CR LF included, around an empty index is accepted.
    EXPECT_TRUE(read_pack_index(" [ ] \r\n").ok());
    const std::pair<const char*, const char*> caches[] = {
        {R"(["u"])", "invalid length 1, expected struct PackIndexCache with 2 elements at line 1 column 5"},
        {R"(["u",[],1])", "trailing characters at line 1 column 10"},
        {R"({"url":"u","packs":[]})", "invalid type: map, expected a sequence at line 1 column 22"},
        {R"(["u",[]] [])", "trailing characters at line 1 column 10"},
        {R"([7,[]])", "invalid type: integer `7`, expected a string at line 1 column 3"},
    };
    for (const auto& [text, fault] : caches) {
        const Result<PackIndexCache> cache = read_pack_index_cache(text);
        ASSERT_FALSE(cache.ok()) << text;
        EXPECT_EQ(cache.error(), fault) << text;
    }
}

}  // namespace
}  // namespace korvane::rollick
