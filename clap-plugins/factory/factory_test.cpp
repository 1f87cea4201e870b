// The factory before and after a pin, over the built-in rows alone.
#include "clap-plugins/factory/clap_factory.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane::factory {
namespace {

const clap_plugin_factory* plugins() {
    return static_cast<const clap_plugin_factory*>(clap_get_factory(CLAP_PLUGIN_FACTORY_ID));
}
const clap_plugin_factory_as_auv2* auv2() {
    return static_cast<const clap_plugin_factory_as_auv2*>(clap_get_factory(CLAP_PLUGIN_FACTORY_INFO_AUV2));
}

// Scans the listed descriptors for an id and answers -1 when it is not listed, so a hidden row
// fails the ASSERT_GE below.
int index_of(const char* id) {
    for (uint32_t i = 0; i < plugins()->get_plugin_count(plugins()); ++i)
        if (std::string(plugins()->get_plugin_descriptor(plugins(), i)->id) == id) return static_cast<int>(i);
    return -1;
}

// Declared first: gtest runs them in order, and the pin is once per process.
TEST(Factory, UnpinnedListsEveryRowWithItsAuv2Type) {
    // clap_init ignores its path, so null is accepted.
    ASSERT_TRUE(clap_init(nullptr));
    // 45 built-in rows are listed; position 45 is one past the end.
    EXPECT_EQ(plugins()->get_plugin_count(plugins()), 45u);
    EXPECT_EQ(plugins()->get_plugin_descriptor(plugins(), 45), nullptr);
    struct Case { const char* id; const char* type; const char* code; };
    // One row of each AUv2 kind: instrument, note effect and audio effect, each with its
    // four-letter code.
    for (const Case& c : {Case{"com.korvane.lumo", "aumu", "Lumo"}, Case{"com.korvane.verdant", "aumi", "Vrdt"},
                          Case{"com.korvane.compressor", "aufx", "Comp"}}) {
        const int i = index_of(c.id);
        ASSERT_GE(i, 0) << c.id;
        clap_plugin_info_as_auv2 info{};
        ASSERT_TRUE(auv2()->get_auv2_info(auv2(), static_cast<uint32_t>(i), &info));
        EXPECT_STREQ(info.au_type, c.type);
        EXPECT_STREQ(info.au_subt, c.code);
    }
    auto* vst3 = static_cast<const clap_plugin_factory_as_vst3*>(clap_get_factory(CLAP_PLUGIN_FACTORY_INFO_VST3));
    EXPECT_STREQ(vst3->get_vst3_info(vst3, static_cast<uint32_t>(index_of("com.korvane.compressor")))->features,
                 "Fx|Dynamics");
    // VST3 info shares the same bound as the descriptors, so position 45 is null.
    EXPECT_EQ(vst3->get_vst3_info(vst3, 45), nullptr);
}

TEST(Factory, PinTakesARowKeyOnce) {
    // Pinning takes the row key, so a plug-in id or a wrongly cased key is refused and the list
    // stays unpinned.
    EXPECT_FALSE(pin_factory_row("com.korvane.eq"));
    EXPECT_FALSE(pin_factory_row("EQ"));
    EXPECT_EQ(plugins()->get_plugin_count(plugins()), 45u);
    // The same key again answers true; a second key fails because the first pin holds.
    EXPECT_TRUE(pin_factory_row("eq"));
    EXPECT_TRUE(pin_factory_row("eq"));
    EXPECT_FALSE(pin_factory_row("gate"));
    EXPECT_EQ(plugins()->get_plugin_count(plugins()), 1u);
    EXPECT_STREQ(plugins()->get_plugin_descriptor(plugins(), 0)->id, "com.korvane.eq");
    EXPECT_EQ(plugins()->get_plugin_descriptor(plugins(), 1), nullptr);
    const clap_host host = {CLAP_VERSION_INIT, nullptr, "t", "t", "", "1", nullptr, nullptr, nullptr, nullptr};
    // gate exists as a row but is hidden by the pin, so create_plugin refuses it.
    EXPECT_EQ(plugins()->create_plugin(plugins(), &host, "com.korvane.gate"), nullptr);
}

}  // namespace
}  // namespace korvane::factory
