/*
 * Tests the built-in row table, the flags and ids derived from rows, the abort on an unknown key,
 * and first_sentence. The tests read builtin_plugin_rows() rather than plugin_rows(), so their
 * results do not depend on whether a community row was registered, and they cross-check each row
 * against its catalogue device row.
 */
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "clap-plugins/rows/first_sentence.h"
#include "clap-plugins/rows/plugin_rows.h"
#include "engine/catalogue/builtin_rows.h"
#include "engine/catalogue/find_row.h"

namespace korvane::rows {
namespace {

// Pins the count and the keys at both ends and at two points inside, so an insertion or a
// reordering shows up.
TEST(PluginRows, FortyFiveBuiltinRowsInExportOrder) {
    const auto rows = builtin_plugin_rows();
    ASSERT_EQ(rows.size(), 45u);
    EXPECT_EQ(rows[0].key, "lumo");
    EXPECT_EQ(rows[8].key, "verdant");
    EXPECT_EQ(rows[15].key, "eq");
    EXPECT_EQ(rows[44].key, "pump");
    std::set<std::string_view> keys, codes;
    for (const PluginRow& row : rows) {
        // insert(...).second is false on a repeat, so a duplicate key or code fails with the
        // repeated value printed.
        EXPECT_TRUE(keys.insert(row.key).second) << row.key;
        EXPECT_TRUE(codes.insert(row.code).second) << row.code;
    }
    EXPECT_EQ(keys.count("click"), 0u);
}

// Each row must find its device row and agree with it on being an instrument; only "verdant" is a
// note effect and only it lacks the trailing "stereo".
TEST(PluginRows, EveryRowIsConsistentWithItsDeviceRow) {
    for (const PluginRow& row : builtin_plugin_rows()) {
        SCOPED_TRACE(std::string(row.key));
        const catalogue::BuiltinRow* device = catalogue::find_row(row.key);
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(row.code.size(), 4u);
        // Exclusive bounds allow printable ASCII without space; a byte of 0x80 or above fails
        // whether char is signed or not.
        for (char c : row.code) EXPECT_TRUE(c > 0x20 && c < 0x7f);
        ASSERT_FALSE(row.features.empty());
        const bool chord = row.key == "verdant";
        EXPECT_EQ(row.kind == kNoteEffectRow, chord);
        EXPECT_EQ(row.features.back() == "stereo", !chord);
        EXPECT_EQ(device->is_instrument(), row.kind == kInstrumentRow);
        if (row.kind == kInstrumentRow)
            EXPECT_TRUE(row.vst3_category.starts_with("Instrument|"));
        else
            EXPECT_TRUE(row.vst3_category.starts_with("Fx|"));
    }
}

// feature_count counts feature words, which never include the kind word.
TEST(PluginRows, SpotChecksOfCodesFeaturesAndCategories) {
    struct Spot {
        const char* key;
        const char* code;
        const char* category;
        std::uint8_t kind;
        std::size_t feature_count;
    };
    const Spot spots[] = {
        {"quill", "Quil", "Instrument|Synth", kInstrumentRow, 3},
        {"rollick", "Rlck", "Instrument|Drum", kInstrumentRow, 4},
        {"sampled", "Smpl", "Instrument|Sampler", kInstrumentRow, 2},
        {"verdant", "Vrdt", "Fx|Tools", kNoteEffectRow, 2},
        {"halftime", "HTim", "Fx|Modulation", kAudioEffectRow, 2},
        {"tune", "Tune", "Fx|Pitch Shift", kAudioEffectRow, 3},
        {"tubeeq", "TbEQ", "Fx|EQ", kAudioEffectRow, 3},
        {"clipper", "Clip", "Fx|Dynamics", kAudioEffectRow, 3},
        {"bassenh", "BsEn", "Fx|Restoration", kAudioEffectRow, 2},
        {"shimmer", "Shmr", "Fx|Reverb", kAudioEffectRow, 3},
        {"autowah", "AWah", "Fx|Filter", kAudioEffectRow, 2},
    };
    for (const Spot& s : spots) {
        const PluginRow* found = nullptr;
        for (const PluginRow& row : builtin_plugin_rows())
            if (row.key == s.key) found = &row;
        ASSERT_NE(found, nullptr) << s.key;
        EXPECT_EQ(found->code, s.code);
        EXPECT_EQ(found->vst3_category, s.category);
        EXPECT_EQ(found->kind, s.kind);
        EXPECT_EQ(found->features.size(), s.feature_count) << s.key;
    }
}

TEST(PluginRows, SidechainOnlyForTheSixKeyedEffects) {
    std::set<std::string_view> with;
    for (const PluginRow& row : builtin_plugin_rows())
        if (row_has_sidechain(row)) with.insert(row.key);
    EXPECT_EQ(with, (std::set<std::string_view>{"gate", "pump", "buscomp", "vocoder", "multiband",
                                                "compressor"}));
    // The same name behind the community prefix fails the exact key match.
    const PluginRow community{"kvn:gate", "Xgat", {}, "Fx", kAudioEffectRow};
    EXPECT_FALSE(row_has_sidechain(community));
    // A listed key with a non-effect kind is refused by the kind check before any key is compared.
    const PluginRow instrument_gate{"gate", "Gate", {}, "Fx|Dynamics", kInstrumentRow};
    EXPECT_FALSE(row_has_sidechain(instrument_gate));
}

TEST(PluginRows, NoteInputForPlayedRowsAndTheEffectsThatReadNotes) {
    std::set<std::string_view> effects_with;
    std::size_t played = 0;
    for (const PluginRow& row : builtin_plugin_rows()) {
        if (row.kind != kAudioEffectRow) {
            EXPECT_TRUE(row_has_note_input(row)) << row.key;
            ++played;
        } else if (row_has_note_input(row)) {
            effects_with.insert(row.key);
        }
    }
    EXPECT_EQ(played, 8u);  // seven instruments and the chord device
    EXPECT_EQ(effects_with, (std::set<std::string_view>{"vocoder", "tune"}));
    // The kind is audio effect and the exact match fails on the prefix, so the answer is false.
    const PluginRow community{"kvn:tune", "Xtun", {}, "Fx", kAudioEffectRow};
    EXPECT_FALSE(row_has_note_input(community));
}

TEST(PluginRows, PluginIds) {
    EXPECT_EQ(plugin_id({"compressor", "Comp", {}, "Fx|Dynamics", kAudioEffectRow}),
              "com.korvane.compressor");
    EXPECT_EQ(plugin_id({"kvn:tolva", "Xwin", {}, "Fx", kAudioEffectRow}),
              "com.korvane.community.tolva");
    // Without the colon, or in capitals, the key is not a community key and goes whole under the
    // plain prefix.
    EXPECT_EQ(plugin_id({"kvn", "Xxxx", {}, "Fx", kAudioEffectRow}), "com.korvane.kvn");
    EXPECT_EQ(plugin_id({"KVN:x", "Xxxx", {}, "Fx", kAudioEffectRow}), "com.korvane.KVN:x");
}

TEST(PluginRows, RowWithoutDeviceStopsTheProcess) {
    const PluginRow bad[] = {{"no-such-device", "Nope", {}, "Fx", kAudioEffectRow}};
    // EXPECT_DEATH runs the call in a child process and matches the regular expression against
    // what it wrote to stderr.
    EXPECT_DEATH(check_rows_name_builtins(bad), "every plugin row names a built-in");
}

TEST(FirstSentence, KeepsTextUpToThePeriodBeforeASpace) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // The "3.5" period has no space after it, so that case is cut at the later "kHz."; text
    // without ". " is only trimmed, and empty input stays empty.
    const Case cases[] = {
        {"Look-ahead brickwall limiter (5 ms). Push `gain_db` into `ceiling_db` for loudness.",
         "Look-ahead brickwall limiter (5 ms)."},
        {"A community effect made in the Korvane plugin studio.",
         "A community effect made in the Korvane plugin studio."},
        {"  Only one sentence.  ", "Only one sentence."},
        {"A bell at 3.5 kHz. More", "A bell at 3.5 kHz."},
        {"No period at all", "No period at all"},
        {"\xE2\x80\x83Wide space.\xC2\xA0", "Wide space."},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(first_sentence(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace korvane::rows
