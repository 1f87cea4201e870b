/*
 * Checks name_uuid_v5 against UUID strings for known DNS names, and checks that class_id_of stores
 * the words in the platform's TUID byte order while uid_text prints them back in word order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "clap-plugins/vst3/class_id.h"

namespace korvane::vst3 {
namespace {

// Hyphens go before bytes 4, 6, 8 and 10, giving lower-case groups of 8-4-4-4-12 hex digits.
std::string text_of(const std::array<std::uint8_t, 16>& u) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += digits[u[i] >> 4];
        out += digits[u[i] & 15];
    }
    return out;
}

// Name-based UUIDs in the DNS namespace as RFC 4122 tools print them.
TEST(ClassId, NameUuidsOfKnownNames) {
    EXPECT_EQ(text_of(name_uuid_v5("python.org")), "886313e1-3b8a-5372-9b90-0c9aee199e5d");
    EXPECT_EQ(text_of(name_uuid_v5("www.example.com")), "2ed6657d-e927-568b-95e1-2665a8aea6a2");
}

TEST(ClassId, TextIsTheFourWordsInOrderAndTheBytesArePerPlatform) {
    const Uid id = class_id_of("python.org");
    // The same digits as the hyphenated form of this name, in upper case without hyphens, whatever
    // the platform's byte layout.
    EXPECT_EQ(uid_text(id.bytes), "886313E13B8A53729B900C9AEE199E5D");
#if defined(_WIN32)
    // Windows keeps the first word's bytes reversed and the next two byte pairs swapped; the last
    // eight bytes are stored as is.
    const unsigned char expected[16] = {0xe1, 0x13, 0x63, 0x88, 0x8a, 0x3b, 0x72, 0x53,
                                        0x9b, 0x90, 0x0c, 0x9a, 0xee, 0x19, 0x9e, 0x5d};
#else
    const unsigned char expected[16] = {0x88, 0x63, 0x13, 0xe1, 0x3b, 0x8a, 0x53, 0x72,
                                        0x9b, 0x90, 0x0c, 0x9a, 0xee, 0x19, 0x9e, 0x5d};
#endif
    EXPECT_EQ(std::memcmp(id.bytes, expected, 16), 0);
    // A different CLAP id must give a different class id.
    EXPECT_NE(uid_text(class_id_of("com.korvane.community.tolva").bytes), uid_text(id.bytes));
}

}  // namespace
}  // namespace korvane::vst3
