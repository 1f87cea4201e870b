/*
 * Tests read_kit_state, write_kit_state and the two settings lookups, then the pad parameter
 * table. The tests pin down that any fault gives the whole default state and that the array and
 * object forms read the same fields. They also check that writing orders the keys and map entries
 * and leaves out values that are not finite. Finally, state lookups take exact names, while
 * read_pad_settings trims, lower-cases and accepts aliases.
 */
#include "engine/dsp/rollick/kit_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace korvane::rollick {
namespace {

// "(none)" stands in for no text, so a comparison fails visibly instead of throwing from value().
std::string written(const KitState& state) { return write_kit_state(state).value_or("(none)"); }

TEST(KitState, UnreadableTextsGiveTheWholeDefault) {
    // Each text goes wrong in one place. The faults are a duplicated key, a pad number out of
    // range or not plain digits, a null or boolean where a number belongs, a sample missing
    // fields, raw not a boolean, an array with too many entries, mix not text, text after the
    // value, an unclosed object, and bytes before the object.
    const char* texts[] = {
        "",
        "  \n\t",
        "null",
        "[] x",
        R"({"kit":"a","kit":"b"})",
        R"({"pads":{"256":{}}})",
        R"({"pads":{"-1":{}}})",
        R"({"pads":{"kick":{}}})",
        R"({"pads":{"+36":{}}})",
        R"({"pads":{" 36":{}}})",
        R"({"pads":{"":{}}})",
        R"({"pads":{"36":{"level_db":null}}})",
        R"({"mics":{"room":{"mute":true}}})",
        R"({"kit":"a","samples":[{"file":"x.wav"}]})",
        R"({"raw":1})",
        R"({"raw":null})",
        R"([null,null,{},{},[],null,false,0])",
        R"({"kit":"a","mix":7})",
        "{\"kit\":\"a\"} //",
        "{\"kit\":\"a\"",
        "\xEF\xBB\xBF{}",
    };
    for (const char* text : texts) {
        EXPECT_EQ(read_kit_state(std::string_view(text)), KitState{}) << text;
    }
    EXPECT_EQ(read_kit_state(std::nullopt), KitState{});
    // A text holding a good value before a bad one loses both.
    EXPECT_EQ(read_kit_state(R"({"kit":"/k","pads":{"36":{"pan":0.5}},"mics":[]})"), KitState{});
}

TEST(KitState, ArraysAndObjectsReadTheSameFields) {
    KitState id_only;
    id_only.kit_id = "studio";
    // Array positions follow the record's field order; unknown keys in the object form are
    // skipped.
    EXPECT_EQ(read_kit_state("[]"), KitState{});
    EXPECT_EQ(read_kit_state(R"([null,"studio"])"), id_only);
    EXPECT_EQ(read_kit_state(R"({"kit_id":"studio","other":{"x":[1,2]}})"), id_only);

    // Later duplicates win. mute reads as 0, and "036" replaces the whole entry of "36", so pad 36
    // keeps only pan.
    const KitState full = read_kit_state(
        R"({"raw":true,"mix":"Tight","samples":[{"note":36,"file":"k.wav"}],"mics":{"room":{"mute":1,"mute":0}},
            "pads":{"36":{"level_db":-3},"036":{"pan":0.25},"255":{"x":1}},"kit_id":null,"kit":"/kits/a"})");
    EXPECT_EQ(full.kit, "/kits/a");
    EXPECT_FALSE(full.kit_id);
    EXPECT_EQ(full.pads, (std::map<std::uint8_t, ValueMap>{{36, {{"pan", 0.25}}}, {255, {{"x", 1.0}}}}));
    EXPECT_EQ(full.mics.at("room"), (ValueMap{{"mute", 0.0}}));
    ASSERT_EQ(full.samples.size(), 1u);
    EXPECT_EQ(full.samples[0].file, "k.wav");
    EXPECT_EQ(full.mix, "Tight");
    EXPECT_TRUE(full.raw);
    // The same state in the array form, with the sample given as an array too.
    EXPECT_EQ(read_kit_state(R"(["/kits/a",null,{"36":{"pan":0.25},"255":{"x":1}},{"room":{"mute":0}},)"
                             R"([[36,"k.wav"]],"Tight",true])"),
              full);
}

TEST(KitState, WritingPutsKeysInOrderAndSortsTheMaps) {
    EXPECT_FALSE(write_kit_state(KitState{}));
    // Unknown keys alone read as the default, which writes no text.
    EXPECT_FALSE(write_kit_state(read_kit_state(R"({"volume":3,"unknown":[true]})")));

    KitState raw;
    raw.raw = true;
    // raw alone still writes kit, kit_id, pads, mics and samples, but no mix.
    EXPECT_EQ(written(raw), R"({"kit":null,"kit_id":null,"pads":{},"mics":{},"samples":[],"raw":true})");

    const KitState state = read_kit_state(
        R"({"zzz":1,"mics":{"room":{"pan":-1,"level_db":-6.5},"Close":{"mute":1}},"kit":"/k",
            "pads":{"100":{"b":150,"a":0.1},"9":{"decay_ms":1e21}},"samples":[[38,"s.wav","rr",0,[1,64],"room","S"]]})");
    // Pads sort by number and mics by byte order, so Close comes before room. Whole numbers gain a
    // fraction digit, and the sample comes out in object form.
    EXPECT_EQ(written(state),
              R"({"kit":"/k","kit_id":null,"pads":{"9":{"decay_ms":1e21},"100":{"a":0.1,"b":150.0}},)"
              R"("mics":{"Close":{"mute":1.0},"room":{"level_db":-6.5,"pan":-1.0}},)"
              R"("samples":[{"note":38,"file":"s.wav","mode":"rr","layer":0,"vel":[1,64],"mic":"room","name":"S"}]})");
    EXPECT_EQ(read_kit_state(written(state)), state);

    KitState mixed = state;
    mixed.mix = "Live \"Room\"";
    mixed.raw = true;
    const std::string text = written(mixed);
    // The quotes in mix are escaped, and mix and raw follow samples.
    EXPECT_TRUE(text.ends_with(R"(,"mix":"Live \"Room\"","raw":true})")) << text;
    EXPECT_EQ(read_kit_state(text), mixed);
}

TEST(KitState, ValuesThatAreNotFiniteAreLeftOutSoTheRestSurvives) {
    KitState state;
    state.kit = "/kits/a";
    state.pads[36] = {{"level_db", -6.0}, {"pan", std::numeric_limits<double>::quiet_NaN()}};
    state.pads[38] = {{"tune_st", std::numeric_limits<double>::infinity()}};
    state.mics["room"] = {{"mute", -std::numeric_limits<double>::infinity()}, {"level_db", 2.0}};
    const std::string text = written(state);
    // Pad 38 keeps an empty object once its only value is dropped.
    EXPECT_EQ(text, R"({"kit":"/kits/a","kit_id":null,"pads":{"36":{"level_db":-6.0},"38":{}},)"
                    R"("mics":{"room":{"level_db":2.0}},"samples":[]})");
    const KitState back = read_kit_state(text);
    EXPECT_EQ(back.kit, "/kits/a");
    EXPECT_EQ(back.pads.at(36), (ValueMap{{"level_db", -6.0}}));
}

TEST(KitState, PadAndMicSettingsTakeExactNamesUnclamped) {
    const KitState state = read_kit_state(
        R"({"pads":{"36":{"level_db":99,"gain":-10,"PAN":1,"decay_ms":5,"hit":3}},
            "mics":{"Room":{"level_db":-60,"pan":3,"mute":1,"solo":1}}})");
    PadSettings base = default_pad_settings();
    // Row 1 stays 0.5 because "PAN" is not an exact table name.
    base[1] = 0.5;
    const PadSettings pad = pad_settings_from_state(state, 36, base);
    PadSettings want = base;
    // Rows 0, 7 and 38 are level_db, decay_ms and hit. "gain" and "PAN" are ignored here, although
    // read_pad_settings accepts both.
    want[0] = 99.0;
    want[7] = 5.0;
    want[38] = 3.0;
    EXPECT_EQ(pad, want);
    EXPECT_EQ(pad_settings_from_state(state, 38, base), base);

    const MicSettings defaults{-2.0, 0.1, 0.0};
    EXPECT_EQ(mic_settings_from_state(state, "Room", defaults), (MicSettings{-60.0, 3.0, 1.0}));
    EXPECT_EQ(mic_settings_from_state(state, "room", defaults), defaults);
}

TEST(PadTable, RowsInTableOrder) {
    const auto rows = pad_param_rows();
    EXPECT_EQ(rows[0].name, "level_db");
    EXPECT_EQ(rows[7].name, "decay_ms");
    EXPECT_EQ(rows[7].default_value, 10000.0);
    EXPECT_EQ(rows[20].name, "eq_low_hz");
    EXPECT_EQ(rows[29].name, "eq_high_db");
    EXPECT_EQ(rows[30].name, "comp_threshold_db");
    EXPECT_EQ(rows[34].name, "comp_makeup_db");
    EXPECT_EQ(rows[38].name, "hit");
    EXPECT_EQ(rows[32].min, 0.1);
    // Every row's default lies within its range, and each name leads back to its own row.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_LE(rows[i].min, rows[i].default_value) << rows[i].name;
        EXPECT_LE(rows[i].default_value, rows[i].max) << rows[i].name;
        EXPECT_EQ(pad_param_index(rows[i].name), i);
    }
}

TEST(PadTable, SettingNamesFromKitsTrimLowerCaseAndAliases) {
    // Names are trimmed of Unicode white space and lower-cased, and several aliases reach one row.
    // Spaces inside a name are not turned into underscores.
    const std::pair<const char*, std::optional<std::size_t>> cases[] = {
        {"  Gain ", 0},
        {"LPF", 10},
        {"low_cut", 11},
        {"Reverse", 15},
        {"round_robin", 38},
        {"\u00a0\u2003Decay_MS\u3000\n", 7},
        {"VOLUME_DB", 0},
        {"choke_group", 16},
        {"q", 12},
        {"Send", 19},
        {"sample_pick", 38},
        {"pan", 1},
        {"eq_mid2_q", 27},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"lowpass hz", std::nullopt},
        {"lowpass_hz", 10},
        {"panning", std::nullopt},
        {"gain\u200b", std::nullopt},  // a zero-width space is no white space
    };
    for (const auto& [name, row] : cases) EXPECT_EQ(read_pad_settings(name), row) << name;
}

}  // namespace
}  // namespace korvane::rollick
