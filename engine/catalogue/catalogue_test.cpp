/*
 * Tests the built-in device catalogue as a whole: the two row lists and their key counts, the
 * shape of every row and parameter, parameter counts and hand-checked values per device, the exact
 * vocoder order, the lumo and quill name indexes, find_row's alias and community-row rules, and
 * the param_id hash.
 */
#include <cmath>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "engine/catalogue/builtin_rows.h"
#include "engine/catalogue/find_row.h"
#include "engine/catalogue/param_id.h"
#include "engine/catalogue/param_index.h"

namespace korvane::catalogue {
namespace {

// A set merges repeated keys, so its size is the number of distinct keys across both lists.
std::set<std::string_view> all_keys() {
    std::set<std::string_view> keys;
    for (auto rows : {main_rows(), further_rows()})
        for (const BuiltinRow& row : rows) keys.insert(row.key);
    return keys;
}

TEST(Catalogue, HoldsFortySixRowsWithDistinctKeys) {
    EXPECT_EQ(main_rows().size(), 38u);
    EXPECT_EQ(further_rows().size(), 8u);
    // 38 plus 8 rows yielding 46 distinct keys shows that no key appears twice.
    EXPECT_EQ(all_keys().size(), 46u);
    EXPECT_EQ(main_rows().front().key, "eq");
    EXPECT_EQ(main_rows().back().key, "tremolo");
    EXPECT_EQ(further_rows().back().key, "verdant");
}

TEST(Catalogue, EveryRowIsWellFormed) {
    const std::set<std::string_view> instruments = {"synth", "lumo",    "drums", "rollick",
                                                    "chop",  "sampled", "quill", "click"};
    for (auto rows : {main_rows(), further_rows()}) {
        for (const BuiltinRow& row : rows) {
            SCOPED_TRACE(std::string(row.key));
            EXPECT_FALSE(row.display_name.empty());
            EXPECT_FALSE(row.description.empty());
            // is_instrument must be true for exactly the eight keys listed and false for every
            // other row.
            EXPECT_EQ(row.is_instrument(), instruments.count(row.key) == 1);
            std::set<std::uint32_t> ids;
            std::set<std::string_view> names;
            for (const ParamRow& p : row.params) {
                SCOPED_TRACE(std::string(p.name));
                EXPECT_TRUE(std::isfinite(p.min) && std::isfinite(p.max) &&
                            std::isfinite(p.default_value));
                // Each default lies inside its range, and the next check keeps the range from
                // being empty.
                EXPECT_LE(p.min, p.default_value);
                EXPECT_LE(p.default_value, p.max);
                EXPECT_LT(p.min, p.max);
                EXPECT_TRUE(names.insert(p.name).second) << "duplicate name";
                // Names within a row must also hash to distinct param_id values, not only be
                // distinct strings.
                EXPECT_TRUE(ids.insert(param_id(p.name)).second) << "duplicate id";
                // Names are limited to lower-case ASCII letters, digits and underscores.
                for (char c : p.name)
                    EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
            }
        }
    }
}

TEST(Catalogue, ParameterCountsMatchTheDevices) {
    struct Count {
        const char* key;
        std::size_t params;
    };
    // Expected parameter counts for 24 of the 46 rows; lumo's 495 agrees with fx_pump_trigger
    // having index 494 in the index test below.
    constexpr Count kCounts[] = {
        {"eq", 244},       {"compressor", 10}, {"gate", 5},     {"tune", 37},
        {"voice", 13},     {"rider", 6},       {"halftime", 7}, {"resonance", 11},
        {"synth", 8},      {"vocoder", 28},    {"verdant", 27}, {"mosaic", 10},
        {"rollick", 16},   {"chop", 30},       {"sampled", 12}, {"ott", 5},
        {"pump", 6},       {"gater", 5},       {"shimmer", 10}, {"shifter", 5},
        {"autowah", 8},    {"distortion", 6},  {"lumo", 495},   {"quill", 195},
    };
    for (const Count& c : kCounts) {
        const BuiltinRow* row = find_row(c.key);
        ASSERT_NE(row, nullptr) << c.key;
        EXPECT_EQ(row->params.size(), c.params) << c.key;
    }
}

// One expected parameter: device key, parameter name, unit text, and its minimum, maximum and
// default.
struct Spot {
    const char* key;
    const char* param;
    const char* unit;
    double min, max, def;
};

// Values read by hand from each device's parameter table.
constexpr Spot kSpots[] = {
    {"compressor", "threshold_db", "dB", -60, 0, -18},
    {"compressor", "key_listen", "bool", 0, 1, 0},
    {"gate", "hold_ms", "ms", 0, 500, 60},
    {"limiter", "ceiling_db", "dB", -12, 0, -1},
    {"fet", "attack_us", "us", 20, 800, 200},
    {"delay", "feedback", "", 0, 0.95, 0.35},
    {"delay", "heads", "enum", 0, 6, 6},
    {"reverb", "decay_s", "s", 0.1, 100, 1.8},
    {"tune", "key", "enum", 0, 11, 0},
    {"tune", "note_b", "enum", 0, 2, 1},
    {"tune", "detune", "cents", -100, 100, 0},
    {"chop", "delay_sync", "beats", 0.125, 2, 0.75},
    {"chop", "slice", "", 0, 47, 0},
    {"rollick", "polyphony", "voices", 4, 64, 32},
    {"sampled", "release_ms", "ms", 5, 2000, 120},
    {"verdant", "arp_rate", "beats", 0.0625, 2, 0.25},
    {"verdant", "bass", "enum", -1, 2, -1},
    {"mosaic", "level_db", "dB", -24, 12, 0},
    {"eq", "b1_freq", "Hz", 10, 30000, 300},
    {"eq", "b13_freq", "Hz", 10, 30000, 60},
    {"eq", "b24_freq", "Hz", 10, 30000, 100},
    {"eq", "b24_bypass", "bool", 0, 1, 0},
    {"click", "level_db", "dB", -36, 6, -6},
    {"drums", "tune_st", "st", -12, 12, 0},
    {"autowah", "range", "oct.", 0, 5, 2.5},
    {"lumo", "osc1_on", "bool", 0, 1, 1},
    {"lumo", "osc3_on", "bool", 0, 1, 0},
    {"lumo", "osc1_warp_src", "enum", 0, 3, 1},
    {"lumo", "osc2_warp_src", "enum", 0, 3, 0},
    {"lumo", "env1_decay_ms", "ms", 1, 15000, 300},
    {"lumo", "env3_decay_ms", "ms", 1, 15000, 400},
    {"lumo", "env4_sustain", "", 0, 1, 0},
    {"lumo", "lfo3_s16", "", -1, 1, 0},
    {"lumo", "mod17_dst", "enum", 0, 255, 0},
    {"lumo", "fx_gate_rate", "enum", 1, 15, 13},
    {"lumo", "fx_pump_pos", "slot", 1, 17, 17},
    {"quill", "osc2_fine", "cents", -100, 100, 6},
    {"quill", "osc3_fine", "cents", -100, 100, -5},
    {"quill", "mod1_amount", "", -1, 1, 0.02},
    {"quill", "mod2_amount", "", -1, 1, 0},
    {"quill", "mod6_src", "enum", 0, 10, 0},
    {"quill", "seq_s9_on", "bool", 0, 1, 1},
    {"quill", "delay_tone", "Hz", 500, 12000, 3500},
};

// Linear search by exact name within one row; null when the row has no such parameter.
const ParamRow* find_param(const BuiltinRow& row, std::string_view name) {
    for (const ParamRow& p : row.params)
        if (p.name == name) return &p;
    return nullptr;
}

TEST(Catalogue, SpotChecksAgainstTheDeviceTables) {
    for (const Spot& s : kSpots) {
        SCOPED_TRACE(std::string(s.key) + " " + s.param);
        const BuiltinRow* row = find_row(s.key);
        ASSERT_NE(row, nullptr);
        const ParamRow* p = find_param(*row, s.param);
        ASSERT_NE(p, nullptr);
        // Comparisons are exact, so each table value must equal the literal here, not merely be
        // close to it.
        EXPECT_EQ(p->unit, s.unit);
        EXPECT_EQ(p->min, s.min);
        EXPECT_EQ(p->max, s.max);
        EXPECT_EQ(p->default_value, s.def);
    }
}

// The vocoder's rows as the framework side lists them, in order;
// the two lists must agree.
TEST(Catalogue, VocoderRowsMatchTheFrameworkList) {
    // The key field stays empty because only parameter fields are compared; entry i here must
    // match parameter i of the row.
    const Spot kVocoder[] = {
        {"", "carrier", "enum", 0, 1, 0},          {"", "notes", "enum", 0, 3, 3},
        {"", "chord", "enum", 0, 5, 3},            {"", "root", "note", 24, 84, 48},
        {"", "octave", "oct", -2, 2, 0},           {"", "snap", "", 0, 1, 1},
        {"", "glide_ms", "ms", 1, 500, 25},        {"", "follow_project", "bool", 0, 1, 1},
        {"", "key", "enum", 0, 11, 0},             {"", "scale", "enum", 0, 12, 0},
        {"", "wave", "enum", 0, 3, 3},             {"", "detune", "", 0, 1, 0.3},
        {"", "noise", "", 0, 1, 0.04},             {"", "bands", "bands", 8, 32, 20},
        {"", "low_hz", "Hz", 50, 500, 90},         {"", "high_hz", "Hz", 2000, 16000, 9000},
        {"", "formant", "st", -12, 12, 0},         {"", "sharpness", "", 0, 1, 0.5},
        {"", "clarity", "", 0, 1, 0.6},            {"", "consonants", "", 0, 1, 0.6},
        {"", "attack_ms", "ms", 0.5, 100, 3},      {"", "release_ms", "ms", 5, 2000, 60},
        {"", "freeze", "bool", 0, 1, 0},           {"", "gate_db", "dB", -90, -20, -60},
        {"", "tilt_db", "dB", -12, 12, 0},         {"", "width", "", 0, 1, 0.35},
        {"", "mix", "", 0, 1, 1},                  {"", "output_db", "dB", -24, 24, 0},
    };
    const BuiltinRow* row = find_row("vocoder");
    ASSERT_NE(row, nullptr);
    // Asserted rather than expected, so the indexed loop never reads past either list.
    ASSERT_EQ(row->params.size(), std::size(kVocoder));
    for (std::size_t i = 0; i < std::size(kVocoder); ++i) {
        const ParamRow& p = row->params[i];
        SCOPED_TRACE(kVocoder[i].param);
        EXPECT_EQ(p.name, kVocoder[i].param);
        EXPECT_EQ(p.unit, kVocoder[i].unit);
        EXPECT_EQ(p.min, kVocoder[i].min);
        EXPECT_EQ(p.max, kVocoder[i].max);
        EXPECT_EQ(p.default_value, kVocoder[i].def);
    }
}

// Known names map to their position in the device's parameter list and unknown names to nullopt;
// macro1 exists for lumo but not for quill.
TEST(Catalogue, LumoAndQuillNameIndexes) {
    EXPECT_EQ(lumo_param_index("macro1"), 11u);
    EXPECT_EQ(lumo_param_index("osc2_on"), 37u);
    EXPECT_EQ(lumo_param_index("lfo4_rate"), 210u);
    EXPECT_EQ(lumo_param_index("mod32_via"), 361u);
    EXPECT_EQ(lumo_param_index("fx_pump_trigger"), 494u);
    EXPECT_EQ(lumo_param_index("nope"), std::nullopt);
    EXPECT_EQ(quill_param_index("cutoff"), 39u);
    EXPECT_EQ(quill_param_index("mod6_wheel"), 90u);
    EXPECT_EQ(quill_param_index("seq_s16_glide"), 183u);
    EXPECT_EQ(quill_param_index("spring_tone"), 194u);
    EXPECT_EQ(quill_param_index("macro1"), std::nullopt);
}

// Only the word brindle is aliased, with its case folded; other keys match with case, so "Quill"
// finds nothing.
TEST(FindRow, ReadsBrindleAsQuillInAnyCase) {
    const BuiltinRow* quill = find_row("quill");
    ASSERT_NE(quill, nullptr);
    EXPECT_EQ(find_row("brindle"), quill);
    EXPECT_EQ(find_row("BRINDLE"), quill);
    EXPECT_EQ(find_row("BrInDlE"), quill);
    EXPECT_EQ(find_row("brindles"), nullptr);
    EXPECT_EQ(find_row("Quill"), nullptr);
    EXPECT_EQ(find_row(""), nullptr);
}

// click and verdant are found by key like any other row and carry their display names.
TEST(FindRow, FindsRowsWithoutAPluginRow) {
    const BuiltinRow* click = find_row("click");
    ASSERT_NE(click, nullptr);
    EXPECT_EQ(click->display_name, "Click");
    ASSERT_NE(find_row("verdant"), nullptr);
    EXPECT_EQ(find_row("verdant")->display_name, "Verdant");
}

// The community cell is process-wide and keeps its first row, so this test expects no earlier
// registration in the process; the static rows live as long as the process, as registration
// requires.
TEST(FindRow, CommunityRowIsTriedFirstAndWrittenOnce) {
    EXPECT_EQ(find_row("kvn:tolva"), nullptr);
    static constexpr ParamRow kParams[] = {{"bite_db", "dB", "", 0, 24, 6}};
    static constexpr BuiltinRow kTolva = {"kvn:tolva", "Tolva",
                                          "A community effect made in the Korvane plugin studio.",
                                          kParams, kEffect};
    static constexpr BuiltinRow kOther = {"kvn:other", "Other", "x", {}, kEffect};
    EXPECT_TRUE(register_community_row(&kTolva));
    // A second registration is refused even for a different row, and the first row stays in place.
    EXPECT_FALSE(register_community_row(&kOther));
    EXPECT_EQ(community_row(), &kTolva);
    EXPECT_EQ(find_row("kvn:tolva"), &kTolva);
    EXPECT_EQ(find_row("kvn:other"), nullptr);
    // The community row matches only by its full key, never by a prefix.
    EXPECT_EQ(find_row("kvn:"), nullptr);
    // Built-in rows are still found after the community check fails.
    ASSERT_NE(find_row("compressor"), nullptr);
}

// param_id works in constant expressions; each published FNV-1a value appears here with bit 31
// cleared, so 0x811c9dc5 becomes 0x011c9dc5.
TEST(ParamId, IsFnv1aWithTheTopBitCleared) {
    // Published FNV-1a 32-bit vectors: "" 0x811c9dc5, "a" 0xe40c292c, "foobar" 0xbf9cf968.
    static_assert(param_id("") == 0x011c9dc5u);
    static_assert(param_id("a") == 0x640c292cu);
    static_assert(param_id("foobar") == 0x3f9cf968u);
    EXPECT_EQ(param_id("threshold_db") & 0x80000000u, 0u);
}

}  // namespace
}  // namespace korvane::catalogue
