/*
 * Tests base64 decoding and the weights decoder built on it. Known vectors must decode with
 * padding, without it and with extra padding. Fixture lines from weights_py give byte strings
 * whose padded and bare encodings must decode and whose altered forms must be refused. Further
 * cases check the alphabet and how float counts come from the text or from a given count.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base64/base64.h"
#include "engine/mosaic/python_fixture.h"
#include "engine/mosaic/weights.h"

namespace korvane::mosaic {
namespace {

// The standard alphabet in value order, so find gives a symbol's 6-bit value and indexing turns a
// value back into its symbol.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<std::uint8_t> from_hex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    // "-" marks an empty byte string in the fixture lines, just as it does for the encoding field.
    if (hex == "-") return out;
    // Reads two hex digits per byte; an odd trailing digit is ignored.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string unpadded(std::string s) {
    while (!s.empty() && s.back() == '=') s.pop_back();
    return s;
}

TEST(Base64, Rfc4648VectorsDecodePaddedAndUnpadded) {
    const std::pair<std::string_view, std::string_view> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, encoded] : vectors) {
        for (const std::string& text :
             {std::string(encoded), unpadded(std::string(encoded)), std::string(encoded) + "==="}) {
            EXPECT_EQ(base64_decoded_size(text), plain.size()) << text;
            EXPECT_EQ(decode_base64(text), std::optional(bytes_of(plain))) << text;
        }
    }
}

TEST(Base64, MatchesPythonOnRandomBytesAndRefusesEveryBentForm) {
    const std::vector<std::string> lines = testing::weights_py("bytes 20240611");
    ASSERT_EQ(lines.size(), 65u * 3u);
    for (const std::string& line : lines) {
        std::istringstream fields(line);
        std::string hex, padded;
        fields >> hex >> padded;
        if (padded == "-") padded.clear();
        const std::vector<std::uint8_t> want = from_hex(hex);
        const std::string bare = unpadded(padded);
        EXPECT_EQ(decode_base64(padded), std::optional(want)) << padded;
        EXPECT_EQ(decode_base64(bare), std::optional(want)) << bare;
        // An empty encoding has no middle to bend.
        if (bare.empty()) continue;

        // Each bent form puts a pad, a space or a newline in the middle, or white space at one
        // end, and every one must be refused.
        const std::size_t half = bare.size() / 2;
        std::vector<std::string> bent = {
            bare.substr(0, half) + "=" + bare.substr(half),
            bare.substr(0, half) + " " + bare.substr(half),
            bare.substr(0, half) + "\n" + bare.substr(half),
            " " + bare,
            bare + "\n",
        };
        // A length of 4k plus 1 symbols cannot end an encoding, since one symbol carries only six
        // bits and no whole byte.
        if (bare.size() % 4 == 0) bent.push_back(bare + "A");  // 4k + 1 symbols
        if (bare.size() % 4 != 0) {
            // A final group of two symbols has four spare bits, of three two; set the lowest and the highest.
            const std::size_t value = kAlphabet.find(bare.back());
            // For Zg, the last group has two symbols and g has value 32, so bits 1 and 8 give h
            // and o; both must be refused.
            for (std::size_t bit : {std::size_t{1}, std::size_t{bare.size() % 4 == 2 ? 8u : 2u}}) {
                std::string spare = bare;
                spare.back() = kAlphabet[value | bit];
                bent.push_back(spare);
            }
        }
        for (const std::string& text : bent) EXPECT_EQ(decode_base64(text), std::nullopt) << '"' << text << '"';
    }
}

TEST(Base64, SymbolsOutsideTheStandardAlphabetAreRefused) {
    const std::string refused[] = {"Zm9-",       "Zm9_", "Zm9v\r", "Zm\tv", std::string("Zm\0v", 4),
                                   "Zm\xC3\xA9", "Zg=A", "Z===g",  "Zm9vY", "Zm9v====Zm9v"};
    for (const std::string& text : refused) EXPECT_EQ(decode_base64(text), std::nullopt) << text;
    // A lone pad decodes to no bytes, while Zg=A and Z===g show that symbols after padding are
    // refused.
    EXPECT_EQ(decode_base64("="), std::optional(std::vector<std::uint8_t>{})) << "padding alone is empty";
}

TEST(Weights, FloatsAreLittleEndianAndASizeComesFromTheText) {
    const float foob = std::bit_cast<float>(std::uint32_t{0x626F6F66});  // "foob" least significant byte first
    struct Case {
        std::string_view text;
        std::size_t floats;
    };
    // Without a count, the decoded bytes are cut to whole 4-byte floats: 3 bytes give none, 4 to 7
    // give one, 8 give two.
    const Case cases[] = {{"Zm9v", 0},     {"Zm9vYg", 1},       {"Zm9vYmE", 1},
                          {"Zm9vYmFy", 1}, {"Zm9vYmFyYg==", 1}, {"Zm9vYmFyYmE=", 2}};
    for (const Case& c : cases) {
        const std::optional<std::vector<float>> v = decode_weights_base64(c.text);
        ASSERT_TRUE(v) << c.text;
        ASSERT_EQ(v->size(), c.floats) << c.text;
        if (c.floats > 0) {
            EXPECT_EQ(std::bit_cast<std::uint32_t>((*v)[0]), std::bit_cast<std::uint32_t>(foob));
        }
    }
    // With a count, the byte length must match it exactly: 4 bytes fit one float but not two, and
    // 5 bytes fit neither.
    EXPECT_EQ(decode_weights_base64("Zm9vYg", 1)->size(), 1u);
    EXPECT_EQ(decode_weights_base64("Zm9vYg", 2), std::nullopt);
    EXPECT_EQ(decode_weights_base64("Zm9vYmE", 1), std::nullopt) << "an exact count allows no spare bytes";
    // White space inside the text is refused by the weights decoder too.
    EXPECT_EQ(decode_weights_base64("Zm9 vYg"), std::nullopt);

    const std::vector<std::string> lines = testing::weights_py("floats 5 7:3");
    ASSERT_EQ(lines.size(), 2u);
    const std::optional<std::vector<float>> five = decode_weights_base64(lines[0], 5);
    ASSERT_TRUE(five);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ((*five)[i], testing::fixture_value(i)) << i;
    const std::optional<std::vector<float>> seven = decode_weights_base64(lines[1]);
    ASSERT_TRUE(seven);
    ASSERT_EQ(seven->size(), 7u);
    // The second fixture line must give seven floats, with a NaN at index 3 that has to survive
    // the decoding.
    EXPECT_TRUE(std::isnan((*seven)[3]));
    EXPECT_EQ((*seven)[6], testing::fixture_value(6));
}

}  // namespace
}  // namespace korvane::mosaic
