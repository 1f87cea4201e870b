/*
 * Checks decode_padded_base64 against fixed vectors, against a list of non-canonical texts that
 * must be refused, and against byte strings that python3 generates and encodes at run time through
 * a pipe, so the second test needs python3 on the path.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base64/base64.h"

using korvane::decode_padded_base64;

namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace

TEST(PaddedBase64, DecodesTheRfcVectorsAndRefusesNonCanonicalText) {
    // The last vector uses the two final alphabet symbols: 62, 63, 62, 63 give the bits 111110
    // 111111 111110 111111, read as the bytes fb ff bf.
    const std::pair<const char*, const char*> good[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYg==", "foob"},
        {"Zm9vYmE=", "fooba"},
        {"Zm9vYmFy", "foobar"},
        {"+/+/", "\xfb\xff\xbf"},
    };
    for (auto [text, want] : good) {
        const auto got = decode_padded_base64(text);
        ASSERT_TRUE(got.has_value()) << text;
        EXPECT_EQ(*got, bytes(want)) << text;
    }
    // Each text breaks a different rule: missing or short padding, set spare bits ("Zh==",
    // "Zm9="), inner or excess "=", URL-safe symbols, white space, and non-ASCII bytes.
    for (const char* bad : {"Zg", "Zg=", "Zm9", "Zh==", "Zm9=", "Zg==Zg==", "=Zg=", "Z===", "====", "Zm9-", "Zm9_",
                            "Zm 9v", "Zm9v\n", "Zm9v====", "\xc3\xa9\xc3\xa9"}) {
        EXPECT_FALSE(decode_padded_base64(bad).has_value()) << bad;
    }
}

TEST(PaddedBase64, DecodesWhatPythonEncodes) {
    // python3 makes random byte strings of every length class and encodes them itself.
    const char* script =
        "import base64, random\n"
        "r = random.Random(7)\n"
        "for n in list(range(0, 20)) + [255, 256, 1000, 4093]:\n"
        "    b = bytes(r.randrange(256) for _ in range(n))\n"
        "    print(b.hex() or '-', base64.b64encode(b).decode() or '-')\n";
    // The script uses only single quotes, so it can sit inside the double quotes of the shell
    // command.
    std::string command = "python3 -c \"" + std::string(script) + "\"";
    // pclose is the deleter, so the pipe is closed when the pointer leaves scope, including after
    // a failed assertion.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, n);
    std::istringstream lines(output);
    std::string hex, encoded;
    int cases = 0;
    while (lines >> hex >> encoded) {
        // The script prints "-" for an empty string so every line keeps two tokens for the stream
        // to read.
        if (hex == "-") hex.clear();
        if (encoded == "-") encoded.clear();
        std::vector<std::uint8_t> want;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            want.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        const auto got = decode_padded_base64(encoded);
        ASSERT_TRUE(got.has_value()) << encoded;
        EXPECT_EQ(*got, want) << encoded;
        ++cases;
    }
    // Lengths 0 to 19 plus four longer ones make 24 lines; fewer means the script failed or its
    // output was cut short.
    EXPECT_EQ(cases, 24);
}
