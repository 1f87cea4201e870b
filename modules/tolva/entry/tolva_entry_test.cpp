// The entry, the pinned factory and the Tolva row, in process with the real module.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "clap-plugins/abi/clap_abi.h"
#include "clap-plugins/community/community_registry.h"
#include "clap-plugins/factory/clap_factory.h"
#include "clap-plugins/params/param_list.h"
#include "clap-plugins/rows/plugin_rows.h"
#include "engine/testing/device_rig.h"
#include "engine/testing/silence_soak.h"

// Declared here so the tests call the module's own entry in process rather than loading the
// bundle.
extern "C" const clap_plugin_entry clap_entry;

namespace korvane {
namespace {

// Each call goes through the entry's get_factory, which registers the routines and pins the row
// before returning the factory.
const clap_plugin_factory* plugin_factory() {
    return static_cast<const clap_plugin_factory*>(clap_entry.get_factory(CLAP_PLUGIN_FACTORY_ID));
}

// A minimal host: version, no host data, name, vendor, an empty URL, a version string, and no
// callbacks.
const clap_host kHost = {CLAP_VERSION_INIT, nullptr, "test", "test", "", "1", nullptr, nullptr, nullptr, nullptr};

// Even without init, the factory already holds the single Tolva plugin. Index 1 is past the end
// and gives null.
TEST(TolvaEntry, GetFactoryWithoutInitRegistersAndPins) {
    const clap_plugin_factory* factory = plugin_factory();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->get_plugin_count(factory), 1u);
    const clap_plugin_descriptor* d = factory->get_plugin_descriptor(factory, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->id, "com.korvane.community.tolva");
    EXPECT_EQ(factory->get_plugin_descriptor(factory, 1), nullptr);
}

// Init succeeds twice in a row, after deinit, and with a null path. The community module pointer
// stays the same throughout, so registration keeps its first module. That module reports a latency
// of 12 samples.
TEST(TolvaEntry, InitTwiceAndAfterDeinitReusesTheRegistration) {
    ASSERT_TRUE(clap_entry.init("/nowhere/Tolva.clap"));
    const community::CommunityModule* module = community::community_module();
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(clap_entry.init("/nowhere/Tolva.clap"));
    clap_entry.deinit();
    EXPECT_TRUE(clap_entry.init(nullptr));
    EXPECT_EQ(community::community_module(), module);
    EXPECT_EQ(module->latency, 12u);
}

// Factory ids are compared whole. A trailing space, a truncated id, another version, an empty
// string and null all give null.
TEST(TolvaEntry, FactoryIdsAreMatchedExactly) {
    EXPECT_NE(clap_entry.get_factory("clap.plugin-factory-info-as-vst3/0"), nullptr);
    EXPECT_NE(clap_entry.get_factory("clap.plugin-factory-info-as-auv2.draft0"), nullptr);
    for (const char* id : {"clap.plugin-factory-info-as-vst3/1", "clap.plugin-factory ", "clap.plugin-factor",
                           "clap.preset-discovery-factory/2", "", "unknown"})
        EXPECT_EQ(clap_entry.get_factory(id), nullptr) << id;
    EXPECT_EQ(clap_entry.get_factory(nullptr), nullptr);
}

// The VST3 info has no e-mail and no component id, features "Fx", and only index 0. The AUv2
// subtype "Xwin" is the entry's module code. Index 1 and a null output struct both fail.
TEST(TolvaEntry, PinnedFactoryDescribesOnlyTheTolvaRow) {
    ASSERT_NE(plugin_factory(), nullptr);
    auto* vst3 = static_cast<const clap_plugin_factory_as_vst3*>(clap_entry.get_factory(CLAP_PLUGIN_FACTORY_INFO_VST3));
    EXPECT_STREQ(vst3->vendor, "Korvane");
    EXPECT_EQ(vst3->email_contact, nullptr);
    const clap_plugin_info_as_vst3* info = vst3->get_vst3_info(vst3, 0);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->vendor, "Korvane");
    EXPECT_EQ(info->component_id, nullptr);
    EXPECT_STREQ(info->features, "Fx");
    EXPECT_EQ(vst3->get_vst3_info(vst3, 1), nullptr);

    auto* auv2 = static_cast<const clap_plugin_factory_as_auv2*>(clap_entry.get_factory(CLAP_PLUGIN_FACTORY_INFO_AUV2));
    EXPECT_STREQ(auv2->manufacturer_code, "Kvrn");
    EXPECT_STREQ(auv2->manufacturer_name, "Korvane");
    clap_plugin_info_as_auv2 au{};
    ASSERT_TRUE(auv2->get_auv2_info(auv2, 0, &au));
    EXPECT_STREQ(au.au_type, "aufx");
    EXPECT_STREQ(au.au_subt, "Xwin");
    EXPECT_FALSE(auv2->get_auv2_info(auv2, 1, &au));
    EXPECT_FALSE(auv2->get_auv2_info(auv2, 0, nullptr));
}

// Pinning the key already pinned succeeds again. Any other key is refused: the plugin id, another
// row, null, or a key that differs from "kvn:tolva" only in its last byte. The factory still lists
// one plugin.
TEST(TolvaEntry, PinHoldsTheFirstRowKey) {
    ASSERT_NE(plugin_factory(), nullptr);
    EXPECT_TRUE(factory::pin_factory_row("kvn:tolva"));
    EXPECT_TRUE(factory::pin_factory_row("kvn:tolva"));
    EXPECT_FALSE(factory::pin_factory_row("com.korvane.community.tolva"));
    EXPECT_FALSE(factory::pin_factory_row("eq"));
    EXPECT_FALSE(factory::pin_factory_row(nullptr));
    EXPECT_FALSE(factory::pin_factory_row("kvn:tolv\xff"));
    EXPECT_EQ(plugin_factory()->get_plugin_count(plugin_factory()), 1u);
}

// Only the exact id creates a plugin; longer or shorter ids, a null host and a null id give null.
// The created plugin's desc is the same object the factory returns at index 0.
TEST(TolvaEntry, OnlyThePinnedRowIsCreated) {
    const clap_plugin_factory* factory = plugin_factory();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->create_plugin(factory, &kHost, "com.korvane.compressor"), nullptr);
    EXPECT_EQ(factory->create_plugin(factory, &kHost, "com.korvane.community.tolva2"), nullptr);
    EXPECT_EQ(factory->create_plugin(factory, &kHost, "com.korvane.community.tolv"), nullptr);
    EXPECT_EQ(factory->create_plugin(factory, nullptr, "com.korvane.community.tolva"), nullptr);
    EXPECT_EQ(factory->create_plugin(factory, &kHost, nullptr), nullptr);
    const clap_plugin* plugin = factory->create_plugin(factory, &kHost, "com.korvane.community.tolva");
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->desc, factory->get_plugin_descriptor(factory, 0));
    plugin->destroy(plugin);
}

TEST(TolvaRow, DescriptorOfTheWorkedExample) {
    const clap_plugin_descriptor* d = plugin_factory()->get_plugin_descriptor(plugin_factory(), 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->clap_version.major, 1u);
    EXPECT_EQ(d->clap_version.minor, 2u);
    EXPECT_EQ(d->clap_version.revision, 10u);
    EXPECT_STREQ(d->name, "Tolva");
    EXPECT_STREQ(d->vendor, "Korvane");
    EXPECT_STREQ(d->version, "0.9.2");
    EXPECT_STREQ(d->description, "A community effect made in the Korvane plugin studio.");
    ASSERT_NE(d->features, nullptr);
    EXPECT_STREQ(d->features[0], "audio-effect");
    EXPECT_STREQ(d->features[1], "stereo");
    // The feature list ends with a null entry after its two names.
    EXPECT_EQ(d->features[2], nullptr);
}

TEST(TolvaRow, ParameterIdsKindsAndTexts) {
    ASSERT_NE(plugin_factory(), nullptr);
    // The Tolva row's parameters are the first list.
    const params::ParamList& list = params::param_lists().front();
    ASSERT_EQ(list.size(), 7u);
    struct Expected {
        const char* name;
        const char* display;
        double min, max, def;
        const char* default_text;
    };
    // Ranges and defaults from the module's parameter table; texts by hand.
    const Expected expected[] = {
        {"bite_db", "Bite", 0, 40, 24, "24.0 dB"},        {"sputter", "Sputter", 0, 100, 30, "30%"},
        {"gate_db", "Gate", -80, -10, -50, "-50.0 dB"},   {"mud_hz", "Mud", 300, 6000, 1600, "1.60 kHz"},
        {"sub", "Sub", 0, 100, 50, "50%"},                {"sub_hz", "Sub Hz", 50, 250, 110, "110.0 Hz"},
        {"out_db", "Out", -24, 12, 0, "0.0 dB"},
    };
    for (std::size_t i = 0; i < 7; ++i) {
        const params::ParamInfo& info = list.infos[i];
        // FNV-1a over the name, masked to 31 bits, is the id the list must give each parameter.
        std::uint32_t h = 2166136261u;
        for (char c : std::string(expected[i].name)) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
        EXPECT_EQ(info.name, expected[i].name);
        EXPECT_EQ(info.id, h & 0x7fffffffu) << info.name;
        EXPECT_EQ(info.display_name, expected[i].display);
        EXPECT_EQ(info.kind, params::kContinuous);
        EXPECT_EQ(info.min, expected[i].min);
        EXPECT_EQ(info.max, expected[i].max);
        EXPECT_EQ(info.default_value, expected[i].def);
        // The default texts show the format rules. dB values take one decimal; percentages are
        // whole numbers. Hz values of 1000 and up turn to kHz with two decimals, so 1600 gives
        // "1.60 kHz". Below 1000 they stay in Hz with one decimal, as 110 gives "110.0 Hz".
        EXPECT_EQ(params::param_value_to_text(list, i, info.default_value), expected[i].default_text);
    }
    // "2.5 kHz" parses as 2500. "9 kHz" would be 9000, which is clamped to the 6000 maximum.
    EXPECT_EQ(params::param_text_to_value(list, 3, "2.5 kHz"), 2500.0);
    EXPECT_EQ(params::param_text_to_value(list, 3, "9 kHz"), 6000.0);
    // Just below 1 kHz the text stays in Hz.
    EXPECT_EQ(params::param_value_to_text(list, 3, 999.9), "999.9 Hz");
    EXPECT_EQ(params::param_text_to_value(list, 1, "45%"), 45.0);
}

// After a loud passage the effect must not go on computing with denormals,
// as the plug-in runs it: under the boundary's flush-to-zero, the end of 20 s
// of silence (or of denormal input) raises no denormal-operand flag and gives
// no subnormal sample. Its pre and post low-passes are not flushed between
// blocks like its other states, so it needs that flush.
TEST(TolvaRow, SilenceAfterAPassageLeavesNoDenormalsBehind) {
    ASSERT_NE(plugin_factory(), nullptr);
    const community::CommunityModule* module = community::community_module();
    ASSERT_NE(module, nullptr);
    // The run is made twice: once with pure silence and once with 1e-41, a level below the
    // smallest normal float and so subnormal.
    for (const float quiet : {0.0f, 1e-41f}) {
        SCOPED_TRACE(quiet);
        testing::RigSettings settings;
        // Each level gets a fresh device and rig, so the second run starts from untouched state.
        testing::DeviceRig rig(community::make_community_device(), module->row, settings);
        testing::SoakSettings soak;
        soak.silence_seconds = 20.0;
        soak.silence_level = quiet;
        const testing::SoakResult r = testing::silence_soak(rig, soak);
        EXPECT_TRUE(r.passed()) << r.failures.front();
        // The tail must be exactly zero, not merely small.
        EXPECT_EQ(r.tail_peak, 0.0);
        // No denormal-operand flag may have been counted during the soak.
        EXPECT_TRUE(rig.counts().clean()) << rig.counts().describe();
    }
}

}  // namespace
}  // namespace korvane
