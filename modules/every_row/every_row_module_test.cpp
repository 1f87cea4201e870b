// The test module lists exactly the rows whose devices are built, the Tolva
// row as the shipped module offers it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clap-plugins/rows/plugin_rows.h"
#include "engine/device/create_device.h"
#include "host/clap_host/plugin_instance.h"

namespace korvane {
namespace {

std::shared_ptr<host::Module> load(const char* path) {
    std::string error;
    auto module = host::Module::load(path, &error);
    EXPECT_NE(module, nullptr) << error;
    return module;
}

// Each built-in row goes to expected when create_device builds a device for its key and to
// left_out otherwise, and the Tolva id leads expected, so the module must list Tolva first and
// then the built rows in the order builtin_plugin_rows gives them.
TEST(EveryRowModule, ListsTheRowsWhoseDevicesAreBuilt) {
    std::vector<std::string> expected{"com.korvane.community.tolva"};
    std::vector<std::string> left_out;
    for (const rows::PluginRow& row : rows::builtin_plugin_rows())
        (create_device(row.key) ? expected : left_out).push_back(rows::plugin_id(row));
    auto module = load(KORVANE_EVERY_ROW_CLAP);
    ASSERT_NE(module, nullptr);
    std::vector<std::string> listed;
    for (const host::PluginDescription& d : module->plugins()) listed.push_back(d.id);
    EXPECT_EQ(listed, expected);
    // Tolva together with every built-in row, built or not, must come to 46 ids.
    EXPECT_EQ(expected.size() + left_out.size(), 46u);

    // Rows left out must also be refused by the factory itself, with null for their id, and not
    // only be missing from the listing.
    const auto* factory = module->plugin_factory();
    host::Host host;
    for (const std::string& id : left_out)
        EXPECT_EQ(factory->create_plugin(factory, host.clap(), id.c_str()), nullptr) << id;
    // Every listed row must create, init and activate at 48 kHz with blocks of up to 1024 frames.
    for (const std::string& id : expected) {
        std::string error;
        auto instance = host::Instance::create(module, id, &error);
        ASSERT_NE(instance, nullptr) << error;
        EXPECT_TRUE(instance->init()) << id;
        EXPECT_TRUE(instance->activate(48000.0, 1, 1024)) << id;
    }
}

// The shipped module must hold exactly one plug-in, and the every-row module's first description
// must equal it. Then both Tolva instances must match in each parameter's name, id and default, in
// order, and, once active, in latency and saved state.
TEST(EveryRowModule, OffersTheTolvaRowAsTheShippedModuleDoes) {
    auto every = load(KORVANE_EVERY_ROW_CLAP);
    auto shipped = load(KORVANE_TOLVA_CLAP);
    ASSERT_NE(every, nullptr);
    ASSERT_NE(shipped, nullptr);
    ASSERT_EQ(shipped->plugins().size(), 1u);
    ASSERT_FALSE(every->plugins().empty());
    EXPECT_EQ(every->plugins().front(), shipped->plugins().front());

    std::string error;
    auto a = host::Instance::create(every, "com.korvane.community.tolva", &error);
    auto b = host::Instance::create(shipped, "com.korvane.community.tolva", &error);
    // The two creations share one error string, so after a double failure it holds only the second
    // message.
    ASSERT_TRUE(a && b && a->init() && b->init());
    const std::vector<host::ParamInfo> pa = a->params(), pb = b->params();
    ASSERT_EQ(pa.size(), pb.size());
    for (std::size_t i = 0; i < pa.size(); ++i) {
        EXPECT_EQ(pa[i].name, pb[i].name);
        EXPECT_EQ(pa[i].id, pb[i].id);
        EXPECT_EQ(pa[i].default_value, pb[i].default_value);
    }
    ASSERT_TRUE(a->activate(48000.0, 1, 1024) && b->activate(48000.0, 1, 1024));
    EXPECT_EQ(a->latency(), b->latency());
    // The saved states must be equal byte for byte, not only in their values.
    EXPECT_EQ(a->save_state(), b->save_state());
}

}  // namespace
}  // namespace korvane
