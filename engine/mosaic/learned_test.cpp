/*
 * Tests the learned network record. check_learned gets weight texts written by a Python fixture,
 * and every range limit is tried on both sides. Reading is checked in object and array forms,
 * including its error messages. The receptive field and settings-equality helpers are also tested.
 * testing::weights_py returns one text per spec in its argument. Decoded values are compared by
 * index with testing::fixture_value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/mosaic/learned.h"
#include "engine/mosaic/python_fixture.h"

namespace korvane::mosaic {
namespace {

// N as the record's layout defines it, written out here on its own.
std::uint64_t layout_count(const Arch& a) {
    // The count is written independently of network_value_count, so a slip in either one shows up
    // as a mismatch.
    const std::uint64_t h = a.width, i = a.inputs, k = a.kernel, l = a.dilations.size();
    return a.kind == ArchKind::gru ? h * (3 * i + 3 * h + 5) + 1 : h * (i + (h * k + 2) * l + 1) + 1;
}

// A GRU gets kernel 0 and no dilations.
Arch gru(std::uint64_t inputs, std::uint64_t width) { return {ArchKind::gru, inputs, width, 0, {}}; }
Arch tcn(std::uint64_t inputs, std::uint64_t width, std::uint64_t kernel, std::vector<std::uint64_t> dilations) {
    return {ArchKind::tcn, inputs, width, kernel, std::move(dilations)};
}

Learned learned(Arch arch, std::uint64_t cab_taps, std::string weights) {
    Learned l;
    // One gain per input, so the in_gain check passes. It must run before arch is moved from,
    // since it reads arch.inputs.
    l.in_gain.assign(arch.inputs, 0.5f);
    l.arch = std::move(arch);
    l.cab_taps = cab_taps;
    l.weights = std::move(weights);
    return l;
}

// Drops trailing '=' to get the unpadded form that the padding cases below extend.
std::string strip(std::string s) {
    while (!s.empty() && s.back() == '=') s.pop_back();
    return s;
}

TEST(CheckLearned, TakesExactlyNPlusCabinetValuesWrittenByPython) {
    struct Case {
        Arch arch;
        std::uint64_t n;
        std::uint64_t cab_taps;
    };
    // Each kind appears at its largest and smallest shape. gru(8, 64) gives 64 * (24 + 192 + 5) +
    // 1 = 14145. The 16-dilation TCN gives 64 * (8 + 514 * 16 + 1) + 1 = 526913.
    const Case cases[] = {
        {gru(8, 64), 14145, 8192},
        {tcn(8, 64, 8, {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 3, 5, 7}), 526913, 8192},
        {gru(1, 1), 12, 16},
        {tcn(1, 1, 1, {1}), 6, 16},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(layout_count(c.arch), c.n);
        EXPECT_EQ(network_value_count(c.arch), c.n);
        const std::uint64_t total = c.n + c.cab_taps;
        // Four specs: the exact total, one float more, one less, and a fourth, written with a
        // colon. Only the first may pass.
        const std::vector<std::string> texts = testing::weights_py(
            "floats " + std::to_string(total) + " " + std::to_string(total + 1) + " " + std::to_string(total - 1) +
            " " + std::to_string(total) + ":" + std::to_string(c.n + c.cab_taps / 2));
        ASSERT_EQ(texts.size(), 4u);

        const std::optional<CheckedLearned> ok = check_learned(learned(c.arch, c.cab_taps, texts[0]));
        ASSERT_TRUE(ok) << c.n;
        ASSERT_EQ(ok->weights.size(), total);
        std::size_t wrong = 0;
        // Mismatches are counted rather than asserted per element, so a bad decode reports once
        // instead of once per value.
        for (std::size_t i = 0; i < total; ++i) wrong += ok->weights[i] != testing::fixture_value(i);
        EXPECT_EQ(wrong, 0u) << c.n;
        EXPECT_EQ(ok->arch, c.arch);
        EXPECT_EQ(ok->cab_taps, c.cab_taps);
        EXPECT_EQ(ok->in_gain, std::vector<float>(c.arch.inputs, 0.5f));

        const std::string bare = strip(texts[0]);
        // The bare text and the text with one or two '=' appended must all be taken.
        for (const std::string& padded : {bare, bare + "=", bare + "=="}) {
            EXPECT_TRUE(check_learned(learned(c.arch, c.cab_taps, padded))) << c.n;
        }
        // Refused: the three other fixture texts, a line break inside the text, and a last symbol
        // outside the alphabet.
        const std::string refused[] = {
            texts[1],
            texts[2],
            texts[3],
            bare.substr(0, bare.size() / 2) + "\n" + bare.substr(bare.size() / 2),
            bare.substr(0, bare.size() - 1) + "~",
        };
        for (const std::string& text : refused) {
            EXPECT_FALSE(check_learned(learned(c.arch, c.cab_taps, text)))
                << c.n << " took " << text.size() << " symbols";
        }
    }
}

TEST(CheckLearned, RefusesEachValueOutsideItsRange) {
    struct Case {
        std::string what;
        Learned record;
        bool accepted;
    };
    // Replaces the gains so only their count differs from what the inputs ask for.
    auto with_gains = [](Learned l, std::size_t count) {
        l.in_gain.assign(count, 1.0f);
        return l;
    };
    // Weights start empty here and are filled from Python below.
    std::vector<Case> cases = {
        {"small gru", learned(gru(2, 3), 16, ""), true},
        {"small tcn", learned(tcn(2, 3, 3, {1, 2, 4}), 16, ""), true},
        {"widest gru", learned(gru(8, 64), 8192, ""), true},
        {"gru ignores kernel and dilations",
         learned({ArchKind::gru, 1, 2, 99, std::vector<std::uint64_t>(20, 0)}, 16, ""), true},
        {"tcn edges", learned(tcn(1, 2, 8, {4096, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}), 16, ""), true},
        {"width 0", learned(gru(2, 0), 16, ""), false},
        {"width 65", learned(gru(2, 65), 16, ""), false},
        {"inputs 0", learned(gru(0, 3), 16, ""), false},
        {"inputs 9", learned(gru(9, 3), 16, ""), false},
        {"kernel 0", learned(tcn(2, 3, 0, {1}), 16, ""), false},
        {"kernel 9", learned(tcn(2, 3, 9, {1}), 16, ""), false},
        {"no dilations", learned(tcn(2, 3, 3, {}), 16, ""), false},
        {"17 dilations", learned(tcn(2, 3, 3, std::vector<std::uint64_t>(17, 1)), 16, ""), false},
        {"dilation 0", learned(tcn(2, 3, 3, {1, 0}), 16, ""), false},
        {"dilation 4097", learned(tcn(2, 3, 3, {4097}), 16, ""), false},
        {"cab_taps 15", learned(gru(2, 3), 15, ""), false},
        {"cab_taps 8193", learned(gru(2, 3), 8193, ""), false},
        {"in_gain short", with_gains(learned(gru(2, 3), 16, ""), 1), false},
        {"in_gain long", with_gains(learned(gru(2, 3), 16, ""), 3), false},
    };
    // Every record gets weights of the length its own layout asks for, so only the range can refuse it.
    std::string counts = "floats";
    // For example, "small gru" gru(2, 3) asks for 3 * (6 + 9 + 5) + 1 = 61 network values plus 16
    // taps, so 77 floats. "width 0" still gets 0 + 1 + 16 = 17.
    for (const Case& c : cases) counts += " " + std::to_string(layout_count(c.record.arch) + c.record.cab_taps);
    const std::vector<std::string> texts = testing::weights_py(counts);
    // One text per case, in the same order as the cases.
    ASSERT_EQ(texts.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        cases[i].record.weights = texts[i];
        EXPECT_EQ(check_learned(cases[i].record).has_value(), cases[i].accepted) << cases[i].what;
    }
}

std::string learned_text(const std::string& arch, const std::string& more = "") {
    // Every other field is fixed and valid for a one-input record, so only the arch text or the
    // appended fields vary.
    return R"({"arch":)" + arch + R"(,"in_gain":[2],"cab_taps":16,"weights":"AAAA")" + more + "}";
}

TEST(ReadLearned, FieldsDefaultsAndForms) {
    Result<Learned> g = read_learned(learned_text(R"({"kind":"gru","inputs":1,"width":1})"));
    ASSERT_TRUE(g.ok()) << g.error();
    EXPECT_EQ(g.value().arch, gru(1, 1));
    EXPECT_EQ(g.value().in_gain, std::vector<float>{2});
    EXPECT_EQ(g.value().cab_taps, 16u);
    EXPECT_EQ(g.value().weights, "AAAA");
    // solo is optional and defaults to false when absent.
    EXPECT_FALSE(g.value().solo);

    // Keys come in any order, and the unknown key "x" is skipped. kind uses the one-key object
    // form.
    Result<Learned> t =
        read_learned(R"({"solo":true,"weights":"","cab_taps":8192,"in_gain":[1,0.25,-3],"x":{"kind":1},)"
                     R"("arch":{"dilations":[1,4096],"kernel":3,"width":16,"inputs":3,"kind":{"tcn":null}}})");
    ASSERT_TRUE(t.ok()) << t.error();
    EXPECT_EQ(t.value().arch, tcn(3, 16, 3, {1, 4096}));
    EXPECT_EQ(t.value().in_gain, (std::vector<float>{1, 0.25f, -3}));
    EXPECT_TRUE(t.value().solo);

    // Array form is positional. Learned takes 4 entries without solo, and a GRU's Arch array takes
    // 3.
    Result<Learned> arrays = read_learned(R"([["gru",2,8],[1,1],16,"AAAA"])");
    ASSERT_TRUE(arrays.ok()) << arrays.error();
    EXPECT_EQ(arrays.value().arch, gru(2, 8));
    // Five entries with solo set, and a TCN Arch with kernel and dilations.
    Result<Learned> full = read_learned(R"([["tcn",1,4,2,[1,2]],[1],16,"",true])");
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(full.value().arch, tcn(1, 4, 2, {1, 2}));
    EXPECT_TRUE(full.value().solo);
    Result<Arch> arch = read_arch(R"({"kind":{"gru":null},"width":4,"inputs":2})");
    ASSERT_TRUE(arch.ok()) << arch.error();
    EXPECT_EQ(arch.value(), gru(2, 4));

    // A JSON null reads as no record, not as an error.
    Result<std::optional<Learned>> none = read_optional_learned("null");
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none.value().has_value());
}

TEST(ReadLearned, RefusedValues) {
    const std::string arch = R"({"kind":"gru","inputs":1,"width":1})";
    struct Bad {
        std::string text;
        std::string message;
    };
    // Each expected message is matched as a substring of the error.
    const Bad cases[] = {
        {learned_text(arch, R"(,"solo":null)"), "invalid type: null, expected a boolean"},
        {learned_text(R"({"kind":"GRU","inputs":1,"width":1})"), "unknown variant \"GRU\", expected `tcn` or `gru`"},
        {learned_text(R"({"kind":{"gru":null,"tcn":null},"inputs":1,"width":1})"), "a map with a single key"},
        {learned_text(R"({"kind":"gru","inputs":1,"width":1.0})"), "invalid type: floating point `1.0`, expected u64"},
        {learned_text(R"({"kind":"gru","inputs":1,"width":1e1})"), "expected u64"},
        {learned_text(R"({"kind":"gru","inputs":-1,"width":1})"), "invalid value: integer `-1`, expected u64"},
        {learned_text(R"({"kind":"gru","inputs":18446744073709551616,"width":1})"), "expected u64"},
        {learned_text(R"({"kind":"tcn","inputs":1,"width":1,"dilations":[1,2.5]})"), "expected u64"},
        {learned_text(R"({"kind":"tcn","inputs":1,"width":1,"kernel":null})"), "invalid type: null, expected u64"},
        {learned_text(R"({"kind":"gru","inputs":1})"), "missing field `width`"},
        {learned_text(arch, R"(,"cab_taps":1)"), "duplicate field `cab_taps`"},
        {learned_text(arch, R"(,"learned":null,"arch":null)"), "duplicate field `arch`"},
        {R"({"arch":{"kind":"gru","inputs":1,"width":1},"in_gain":[1,"x"],"cab_taps":16,"weights":""})",
         "invalid type: string \"x\", expected f32"},
        {R"({"arch":{"kind":"gru","inputs":1,"width":1},"in_gain":[1e39],"cab_taps":16,"weights":""})",
         "invalid value: floating point `1e39`, expected f32"},
        {R"({"arch":{"kind":"gru","inputs":1,"width":1},"in_gain":[1],"cab_taps":-16,"weights":""})",
         "invalid value: integer `-16`, expected u64"},
        {R"({"in_gain":[1],"cab_taps":16,"weights":""})", "missing field `arch`"},
        {R"({"arch":null,"in_gain":[1],"cab_taps":16,"weights":""})", "invalid type: null, expected struct Arch"},
        {R"([["gru",1,1],[1],16])", "expected struct Learned with 5 elements"},
        {R"([["gru",1,1],[1],16,"",false,0])", "trailing characters"},
        {R"([["gru",1],[1],16,""])", "expected struct Arch with 5 elements"},
        {R"([["gru",1,1,0,[],0],[1],16,""])", "trailing characters"},
    };
    for (const Bad& c : cases) {
        Result<Learned> r = read_learned(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_NE(r.error().find(c.message), std::string::npos) << c.text << " gave " << r.error();
        // Every refusal also carries its position in the text.
        EXPECT_NE(r.error().find(" at line 1 column "), std::string::npos) << r.error();
    }
}

TEST(CheckLearned, GruWithoutKernelIsTakenAndTheSameAsTcnIsNot) {
    // 28 floats is a GRU(1, 1)'s 12 values plus 16 taps.
    const std::vector<std::string> texts = testing::weights_py("floats 28");
    ASSERT_EQ(texts.size(), 1u);
    // On a parse failure the EXPECT records it, and a default Learned is returned that
    // check_learned refuses.
    auto read = [&](const std::string& kind) {
        Result<Learned> r = read_learned(R"({"arch":{"kind":")" + kind +
                                         R"(","inputs":1,"width":1},"in_gain":[1],)"
                                         R"("cab_taps":16,"weights":")" +
                                         texts[0] + R"("})");
        EXPECT_TRUE(r.ok()) << r.error();
        return r.ok() ? r.value() : Learned{};
    };
    EXPECT_TRUE(check_learned(read("gru")));
    // The same record read as a TCN has kernel 0 and no dilations, so the kernel check refuses it.
    EXPECT_FALSE(check_learned(read("tcn")));
}

TEST(Learned, ReceptiveFieldOfATcn) {
    // 1 + (3 - 1) * (1 + 2 + 4 + 8) = 31.
    EXPECT_EQ(tcn_receptive_field(tcn(1, 4, 3, {1, 2, 4, 8})), std::optional<std::uint64_t>(31));
    // Kernel 1 means no extra taps, so the field is 1 whatever the dilations.
    EXPECT_EQ(tcn_receptive_field(tcn(1, 4, 1, {1, 2, 4})), std::optional<std::uint64_t>(1));
    // No dilations sum to 0, so the field is 1.
    EXPECT_EQ(tcn_receptive_field(tcn(1, 4, 3, {})), std::optional<std::uint64_t>(1));
    // 1 + 7 * 65536 = 458753, far below the saturation point.
    EXPECT_EQ(tcn_receptive_field(tcn(8, 64, 8, std::vector<std::uint64_t>(16, 4096))),
              std::optional<std::uint64_t>(1 + 7 * 16 * 4096));
    EXPECT_EQ(tcn_receptive_field(gru(1, 4)), std::nullopt);
    constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    // top / 2 twice sums to top - 1, and doubling that would wrap, so the result pins at top.
    EXPECT_EQ(tcn_receptive_field(tcn(1, 1, 3, {top / 2, top / 2})), std::optional(top));
}

TEST(Learned, SettingsEqualityIsFieldByField) {
    const Learned base = learned(tcn(2, 8, 3, {1, 2}), 64, "AAAA");
    EXPECT_TRUE(rig_settings_eq(base, base));
    // Nine copies, each differing from base in one field.
    std::vector<Learned> changed(9, base);
    changed[0].arch.kind = ArchKind::gru;
    changed[1].arch.inputs = 3;
    changed[2].arch.width = 9;
    changed[3].arch.kernel = 4;
    changed[4].arch.dilations = {1, 2, 4};
    changed[5].in_gain[1] = 0.25f;
    changed[6].cab_taps = 65;
    changed[7].weights = "AAAB";
    changed[8].solo = true;
    for (std::size_t i = 0; i < changed.size(); ++i) {
        EXPECT_FALSE(rig_settings_eq(base, changed[i])) << i;
        // Both argument orders are checked.
        EXPECT_FALSE(rig_settings_eq(changed[i], base)) << i;
    }
    Learned odd = base;
    odd.in_gain[0] = std::numeric_limits<float>::quiet_NaN();
    // A NaN gain never equals itself, so the record is unequal to itself.
    EXPECT_FALSE(rig_settings_eq(odd, odd));
}

}  // namespace
}  // namespace korvane::mosaic
