/*
 * Checks two naming rules: each name's case-blind hash must equal the line a Python script prints
 * for it, as 16 lowercase hex digits, and path keys and resolved kit files must follow the
 * component rules of kit_paths.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/dsp/rollick/kit_paths.h"
#include "engine/testing/python_script.h"

namespace korvane::rollick {
namespace {

// Spells each byte as two lowercase hex digits, high half first, so "Mo" gives "4d6f" and an empty
// name gives an empty argument; names with spaces, quotes or non-ASCII bytes then reach the script
// as plain single-quoted words.
std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

TEST(MicIds, NamesHashLikePythonsLowerCaseSipHash) {
    const std::vector<std::string> names = {"Main",
                                            "main",
                                            "ROOM",
                                            "Overhead L",
                                            "\u00dcberkopf",
                                            "\u039f\u0394\u039f\u03a3",  // final sigma
                                            "\u0130stanbul",
                                            "Stra\u00dfe",
                                            "",
                                            "\xF0\x9F\xA5\x81 Drum"};
    std::string args = "testdata/name_hash.py";
    for (const std::string& n : names) args += " '" + hex(n) + "'";
    // One output line per name is expected, in argument order; the size check stops the loop from
    // reading past the end of want.
    const std::vector<std::string> want = korvane::testing::run_python(args);
    ASSERT_EQ(want.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Sixteen hex digits plus the terminating NUL.
        char got[17];
        std::snprintf(got, sizeof got, "%016llx", static_cast<unsigned long long>(hash_name_nocase(names[i])));
        EXPECT_EQ(got, want[i]) << names[i];
    }
    // Case differences collapse to one hash, but a trailing space stays part of the name.
    EXPECT_EQ(hash_name_nocase("Main"), hash_name_nocase("mAIN"));
    EXPECT_NE(hash_name_nocase("main"), hash_name_nocase("main "));
}

TEST(KitPaths, PathsAreKnownByTheirComponents) {
    EXPECT_EQ(path_key("/kits/a//b/./c.wav"), path_key("/kits/a/b/c.wav"));
    EXPECT_EQ(path_key("/kits/a/"), path_key("/kits/a"));
    EXPECT_NE(path_key("/kits/a"), path_key("kits/a"));
    EXPECT_NE(path_key("/kits/a/../b"), path_key("/kits/b"));
    EXPECT_NE(path_key("/kits/ab"), path_key("/kits/a/b"));
    EXPECT_EQ(resolve_kit_file("/kits/a", "/abs/x.wav"), "/abs/x.wav");
    EXPECT_EQ(resolve_kit_file("/kits/a", "samples/x.wav"), "/kits/a/samples/x.wav");
    EXPECT_EQ(path_key(resolve_kit_file("/kits/a", "samples\\x.wav")), path_key("/kits/a/samples/x.wav"));
    EXPECT_EQ(path_key(resolve_kit_file("/kits/a", "\\abs\\x.wav")), path_key("/abs/x.wav"));
}

}  // namespace
}  // namespace korvane::rollick
