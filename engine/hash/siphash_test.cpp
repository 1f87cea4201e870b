#include "engine/hash/siphash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/testing/python_script.h"

namespace korvane::hash {
namespace {

std::vector<std::string> python_hashes(const std::vector<std::string>& hex_messages) {
    std::string args = "testdata/siphash.py";
    for (const std::string& m : hex_messages) args += " '" + m + "'";
    return testing::run_python(args);
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

std::string hex64(std::uint64_t x) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(x));
    return text;
}

TEST(SipHash, TwoFourMatchesThePublishedVectors) {
    const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
    const struct {
        std::size_t length;
        std::uint64_t hash;
    } vectors[] = {{0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL}, {15, 0xa129ca6149be45e5ULL}};
    for (const auto& v : vectors) {
        std::vector<std::uint8_t> message(v.length);
        for (std::size_t i = 0; i < v.length; ++i) message[i] = static_cast<std::uint8_t>(i);
        SipHash24 h(k0, k1);
        h.write(message);
        EXPECT_EQ(h.finish(), v.hash) << v.length << " bytes";
    }
}

TEST(SipHash, OneThreeWithZeroKeysMatchesAnIndependentImplementation) {
    // Every tail length, several whole words, and bytes of every value.
    std::vector<std::vector<std::uint8_t>> messages;
    for (std::size_t n = 0; n <= 40; ++n) {
        std::vector<std::uint8_t> m(n);
        for (std::size_t i = 0; i < n; ++i) m[i] = static_cast<std::uint8_t>(i * 37 + n * 11 + 0x80 * (i & 1));
        messages.push_back(m);
    }
    messages.push_back({'m', 'a', 'i', 'n', 0xFF});
    std::vector<std::uint8_t> long_message(1000);
    for (std::size_t i = 0; i < long_message.size(); ++i) long_message[i] = static_cast<std::uint8_t>(255 - i % 256);
    messages.push_back(long_message);

    std::vector<std::string> hexes;
    for (const auto& m : messages) hexes.push_back(hex(m));
    const std::vector<std::string> want = python_hashes(hexes);
    ASSERT_EQ(want.size(), messages.size());
    for (std::size_t k = 0; k < messages.size(); ++k) {
        const auto& m = messages[k];
        SipHash13 whole;
        whole.write(m);
        EXPECT_EQ(hex64(whole.finish()), want[k]) << "message " << k;
        // The same bytes in pieces of every size up to nine.
        for (std::size_t piece = 1; piece <= 9; ++piece) {
            SipHash13 split;
            for (std::size_t at = 0; at < m.size(); at += piece) {
                split.write(std::span(m).subspan(at, std::min(piece, m.size() - at)));
            }
            EXPECT_EQ(hex64(split.finish()), want[k]) << "message " << k << " in pieces of " << piece;
        }
    }
}

TEST(SipHash, WordsAreFedLeastSignificantByteFirst) {
    SipHash13 word, bytes;
    word.write_u64(0x0807060504030201ULL);
    for (std::uint8_t b = 1; b <= 8; ++b) bytes.write_byte(b);
    EXPECT_EQ(word.finish(), bytes.finish());
}

}  // namespace
}  // namespace korvane::hash
