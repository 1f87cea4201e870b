/*
 * Checks strict UTF-8 validation on good text and on each rejected form, and that buffer copies
 * back up to a character boundary, drop any text holding a NUL, and fit a one-byte buffer.
 */
#include "clap-plugins/text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane::text {
namespace {

TEST(Utf8, AcceptsWellFormedAndRefusesMalformed) {
    EXPECT_TRUE(is_utf8("plain"));
    EXPECT_TRUE(is_utf8("\xC2\xB7 \xE2\x82\xAC \xF0\x9F\x8E\xB8"));
    EXPECT_FALSE(is_utf8("\xC0\x80"));          // overlong NUL
    EXPECT_FALSE(is_utf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(is_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
    EXPECT_FALSE(is_utf8("\xE2\x82"));          // cut short
    EXPECT_FALSE(is_utf8("\xFF"));
}

TEST(Utf8, CopyCutsAtCharacterBoundaryAndDropsTextsWithNul) {
    char buffer[5];
    // The cut starts at byte 4 and steps back over two continuation bytes to 2.
    copy_to_buffer("ab\xE2\x82\xAC", buffer, sizeof buffer);  // 5 bytes into 4
    EXPECT_EQ(std::string(buffer), "ab");
    copy_to_buffer("abcd", buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer), "abcd");
    // The explicit length keeps the embedded NUL that a C string would end at.
    copy_to_buffer(std::string_view("a\0b", 3), buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer), "");
    char one[1];
    copy_to_buffer("xyz", one, 1);
    EXPECT_EQ(one[0], '\0');
}

}  // namespace
}  // namespace korvane::text
