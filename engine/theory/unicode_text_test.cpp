/*
 * Tests the UTF-8 reader and the character classes, case mapping, dashing, splitting and trimming
 * built on it. Most cases feed malformed bytes to check that each one is taken singly and kept,
 * not dropped or read as space.
 */
#include "engine/theory/unicode_text.h"

#include <gtest/gtest.h>

#include "engine/theory/text_trim.h"

namespace korvane::theory {
namespace {

TEST(Utf8, DecodesWellFormedAndRefusesMalformedSequences) {
    struct Case {
        const char* bytes;
        char32_t code;
        int length;
        bool valid;
    };
    // Every malformed case expects length 1 and the lead byte as its code, which is how callers
    // step past bad input.
    const Case cases[] = {
        {"A", U'A', 1, true},
        {"\xC3\xA9", 0xE9, 2, true},             // é
        {"\xE2\x99\xAF", 0x266F, 3, true},       // ♯
        {"\xF0\x9F\x8E\xB9", 0x1F3B9, 4, true},  // 🎹
        {"\xC0\xAF", 0xC0, 1, false},            // overlong '/'
        {"\xE0\x80\xAF", 0xE0, 1, false},        // overlong '/'
        {"\xED\xA0\x80", 0xED, 1, false},        // a surrogate
        {"\xF4\x90\x80\x80", 0xF4, 1, false},    // past U+10FFFF
        {"\xE2\x99", 0xE2, 1, false},            // cut short
        {"\x80", 0x80, 1, false},                // a lone continuation byte
        {"\xFF", 0xFF, 1, false},
        {"\xC3"
         "A",
         0xC3, 1, false},  // continuation missing
    };
    for (const Case& c : cases) {
        const Utf8Char got = decode_utf8(c.bytes, 0);
        EXPECT_EQ(got.code, c.code) << c.bytes;
        EXPECT_EQ(got.length, c.length) << c.bytes;
        EXPECT_EQ(got.valid, c.valid) << c.bytes;
    }
    // Reading at the end of the text yields length 0.
    EXPECT_EQ(decode_utf8("ab", 2).length, 0);
}

TEST(UnicodeClasses, LettersDigitsAndSpaceOfAnyScript) {
    // Letters, digits and numbers of several scripts.
    for (char32_t c : {U'a', U'Z', U'7', U'é', U'ж', U'ß', U'ا', U'中', U'½', U'Ⅻ', U'٣', U'²'})
        EXPECT_TRUE(is_alphanumeric(c)) << static_cast<unsigned>(c);
    // The minus sign and the no-break space are not alphanumeric, even though the no-break space
    // is white space.
    for (char32_t c : {U'-', U'&', U' ', U'_', U'!', U'€', U'♯', U'·', U'\u2212', U'\u00A0'})
        EXPECT_FALSE(is_alphanumeric(c)) << static_cast<unsigned>(c);
    for (char32_t c : {U' ', U'\t', U'\n', U'\r', U'\v', U'\f', U'\u0085', U'\u00A0', U'\u1680', U'\u2003', U'\u2028',
                       U'\u202F', U'\u3000'})
        EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
    // Zero-width space and the byte-order mark lack the White_Space property, so they do not split
    // words.
    for (char32_t c : {U'a', U'\u200B', U'\u001F', U'\uFEFF', U'_'}) EXPECT_FALSE(is_white_space(c));
}

TEST(UnicodeClasses, LowerCaseIsFullAndKeepsMalformedBytes) {
    EXPECT_EQ(lower_case("Deep HOUSE 42"), "deep house 42");
    EXPECT_EQ(lower_case("ÀÉÎ Ñ"), "àéî ñ");
    EXPECT_EQ(lower_case("ΟΔΟΣ"), "οδος");           // final sigma
    // Lower-casing İ grows the text by one byte, which is why convert_case measures before it
    // writes.
    EXPECT_EQ(lower_case("\xC4\xB0"), "i\xCC\x87");  // İ: i with a combining dot, one byte longer
    // Because of the high bytes, this input takes the ICU path, and its malformed bytes still
    // survive unchanged.
    EXPECT_EQ(lower_case("A\xFF"
                         "B\xC3"),
              "a\xFF"
              "b\xC3");
    EXPECT_EQ(lower_case(""), "");
}

TEST(UnicodeClasses, DashesEverythingButLettersAndDigits) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"Deep House", "Deep-House"},
        {"R&B", "R-B"},
        {"Café 2", "Café-2"},
        {"Lo-fi!", "Lo-fi-"},
        {"½ Ⅻ", "½-Ⅻ"},
        {"a\xFF\xFE"
         "b",
         "a--b"},
        {"  ", "--"},
        {"", ""},
        {"Ж\xE2\x99", "Ж--"},
    };
    for (const Case& c : cases) {
        // out starts as "x" to prove that the function appends without clearing.
        std::string out = "x";
        dash_non_alphanumeric(c.in, out);
        EXPECT_EQ(out, std::string("x") + c.out) << c.in;
    }
}

TEST(UnicodeClasses, SplitsAtAnyWhiteSpace) {
    using Words = std::vector<std::string_view>;
    // Tabs, doubled spaces and a three-byte space all separate words, and leading and trailing
    // space adds no empty word.
    EXPECT_EQ(split_at_white_space("  i9  ii7\tbIIImaj9\xE2\x80\x83V "), (Words{"i9", "ii7", "bIIImaj9", "V"}));
    EXPECT_EQ(split_at_white_space("dark"), (Words{"dark"}));
    // A text made only of space characters, including a no-break space, gives no words.
    EXPECT_EQ(split_at_white_space(" \xC2\xA0 "), Words{});
    // The malformed byte stays in its word and does not split it.
    EXPECT_EQ(split_at_white_space("a\xFF b"), (Words{"a\xFF", "b"}));
}

TEST(TextTrim, KeepsMalformedBytesAtTheEnds) {
    EXPECT_EQ(trim_space(" \xFF "), "\xFF");
    // A cut-short sequence at the start and a lone continuation byte at the end are not space, so
    // neither end is trimmed.
    EXPECT_EQ(trim_space("\xE3\x80 x \x80"), "\xE3\x80 x \x80");
    // The trailing three-byte space goes, but the four-byte character before it stays whole.
    EXPECT_EQ(trim_space("x\xF0\x9F\x8E\xB9\xE2\x80\x83"), "x\xF0\x9F\x8E\xB9");
}

}  // namespace
}  // namespace korvane::theory
