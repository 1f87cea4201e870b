/*
 * Checks that texts round-trip between UTF-8 and UTF-16 and that conversions are cut before a
 * character that does not fit. It also checks how malformed, unterminated and null input is
 * handled.
 */
#include <gtest/gtest.h>

#include <string>

#include "clap-plugins/vst3/utf16.h"

namespace korvane::vst3 {
namespace {

TEST(Utf16, TextsGoBothWaysAndAreCutOnCharacters) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"Bite", u"Bite"},
        {"1.60 kHz", u"1.60 kHz"},
        {"\xC2\xB0 \xE2\x82\xAC", u"\u00B0 \u20AC"},
        {"\xF0\x9D\x84\x9E", u"\U0001D11E"},
    };
    for (const Case& c : cases) {
        char16_t out[16];
        to_utf16(c.utf8, out, 16);
        EXPECT_EQ(std::u16string(out), c.utf16) << c.utf8;
        EXPECT_EQ(from_utf16(c.utf16.c_str(), 16), c.utf8);
    }
    char16_t small[3];
    to_utf16("a\xF0\x9D\x84\x9E", small, 3);  // the pair does not fit beside 'a'
    EXPECT_EQ(std::u16string(small), u"a");
    // 'ab' fills the two units left beside the NUL, so the U+FFFD from 0xFF is dropped.
    to_utf16("ab\xFF", small, 3);
    EXPECT_EQ(std::u16string(small), u"ab");
    char16_t bad[4];
    to_utf16("\xFFz", bad, 4);
    EXPECT_EQ(std::u16string(bad), u"\uFFFDz");
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    EXPECT_FALSE(from_utf16(lone, 4).has_value());
    const char16_t unterminated[] = {u'x', u'y', u'z'};
    // max_units 2 stops before 'z' even though no NUL follows.
    EXPECT_EQ(from_utf16(unterminated, 2), "xy");
    EXPECT_FALSE(from_utf16(nullptr, 4).has_value());

    char field[6];
    // Six bytes hold five characters plus the NUL.
    to_field("Korvane", field, sizeof field);
    EXPECT_EQ(std::string(field), "Korva");
}

}  // namespace
}  // namespace korvane::vst3
