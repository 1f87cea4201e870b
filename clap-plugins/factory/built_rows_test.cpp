// The factory left unpinned with only the rows whose device is built: here
// the registered community row and whichever built-in devices exist.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clap-plugins/community/community_registry.h"
#include "clap-plugins/community/testing/fake_module.h"
#include "clap-plugins/factory/clap_factory.h"
#include "clap-plugins/rows/plugin_rows.h"
#include "engine/device/create_device.h"

namespace korvane::factory {
namespace {

// Asks the entry point for the plug-in factory on each call; clap_get_factory answers with the
// same static object every time.
const clap_plugin_factory* plugins() {
    return static_cast<const clap_plugin_factory*>(clap_get_factory(CLAP_PLUGIN_FACTORY_ID));
}

TEST(BuiltRows, OnlyRowsWithADeviceAreListedAndMade) {
    // Registering the fake community module adds a row, so the count before any restriction is 46.
    ASSERT_TRUE(community::register_community_plugin(korvane::testing::fake_abi(), "fake", "Fake"));
    EXPECT_EQ(plugins()->get_plugin_count(plugins()), 46u);  // before: every row
    ASSERT_TRUE(list_built_rows_only());
    std::vector<std::string> expected{"com.korvane.community.fake"};
    std::vector<std::string> unbuilt;
    // Built-in rows whose device create_device builds are expected after the community row in row
    // order; the rest go to unbuilt and must be refused.
    for (const rows::PluginRow& row : rows::builtin_plugin_rows())
        (create_device(row.key) ? expected : unbuilt).push_back(rows::plugin_id(row));

    const uint32_t count = plugins()->get_plugin_count(plugins());
    std::vector<std::string> listed;
    for (uint32_t i = 0; i < count; ++i) listed.push_back(plugins()->get_plugin_descriptor(plugins(), i)->id);
    EXPECT_EQ(listed, expected);
    // Position count is one past the end and yields null.
    EXPECT_EQ(plugins()->get_plugin_descriptor(plugins(), count), nullptr);

    auto* auv2 = static_cast<const clap_plugin_factory_as_auv2*>(clap_get_factory(CLAP_PLUGIN_FACTORY_INFO_AUV2));
    clap_plugin_info_as_auv2 info{};
    ASSERT_TRUE(auv2->get_auv2_info(auv2, 0, &info));
    EXPECT_STREQ(info.au_subt, "Fake");
    // AUv2 info at position 0 belongs to the fake row, whose code becomes the subtype; position
    // count is out of range and answers false.
    EXPECT_FALSE(auv2->get_auv2_info(auv2, count, &info));

    const clap_host host = {CLAP_VERSION_INIT, nullptr, "t", "t", "", "1", nullptr, nullptr, nullptr, nullptr};
    // Unbuilt rows cannot be made even by exact id, because create_plugin refuses rows that are
    // not listed.
    for (const std::string& id : unbuilt) EXPECT_EQ(plugins()->create_plugin(plugins(), &host, id.c_str()), nullptr) << id;
    const clap_plugin* made = plugins()->create_plugin(plugins(), &host, "com.korvane.community.fake");
    ASSERT_NE(made, nullptr);
    made->destroy(made);

    // A pin still wins over the list.
    EXPECT_TRUE(pin_factory_row("kvn:fake"));
    // Once pinned, only the pinned row is counted, whatever the built-only flag says.
    EXPECT_EQ(plugins()->get_plugin_count(plugins()), 1u);
}

}  // namespace
}  // namespace korvane::factory
