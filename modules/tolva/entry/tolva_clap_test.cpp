// Tolva.clap as a host sees it: loaded from disk through the test host.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "host/clap_host/plugin_module.h"
#include "modules/tolva/entry/command_output.h"

namespace korvane {
namespace {

// KORVANE_TOLVA_CLAP is the path of the built bundle, supplied by the build.
constexpr const char* kTolvaClap = KORVANE_TOLVA_CLAP;
constexpr const char* kTolvaId = "com.korvane.community.tolva";

TEST(TolvaClap, ExportsClapEntryAlone) {
    // nm -D --defined-only prints one line per defined dynamic symbol. Exactly one line, ending in
    // " clap_entry", means clap_entry is the only exported symbol.
    const std::string symbols = testing::command_output("nm -D --defined-only '" + std::string(kTolvaClap) + "'");
    ASSERT_FALSE(symbols.empty());
    std::size_t lines = 0;
    for (char c : symbols) lines += c == '\n';
    EXPECT_EQ(lines, 1u) << symbols;
    EXPECT_NE(symbols.find(" clap_entry\n"), std::string::npos) << symbols;
}

TEST(TolvaClap, ListsTheTolvaPluginAlone) {
    std::string error;
    std::shared_ptr<host::Module> module = host::Module::load(kTolvaClap, &error);
    ASSERT_NE(module, nullptr) << error;
    const std::vector<host::PluginDescription> plugins = module->plugins();
    ASSERT_EQ(plugins.size(), 1u);
    const host::PluginDescription& d = plugins[0];
    EXPECT_EQ(d.id, kTolvaId);
    EXPECT_EQ(d.name, "Tolva");
    EXPECT_EQ(d.vendor, "Korvane");
    EXPECT_EQ(d.version, "0.9.2");
    EXPECT_EQ(d.description, "A community effect made in the Korvane plugin studio.");
    EXPECT_EQ(d.features, (std::vector<std::string>{"audio-effect", "stereo"}));
    EXPECT_EQ(d.clap_version.major, 1u);
    EXPECT_EQ(d.clap_version.minor, 2u);
    EXPECT_EQ(d.clap_version.revision, 10u);
    // The URL must be set, and the manual and support URLs must repeat it.
    EXPECT_FALSE(d.url.empty());
    EXPECT_EQ(d.url, d.manual_url);
    EXPECT_EQ(d.url, d.support_url);
    // The VST3 info factory answers only to version /0 of its id; /1 gets no factory.
    EXPECT_EQ(module->factory("clap.plugin-factory-info-as-vst3/1"), nullptr);
    EXPECT_NE(module->factory("clap.plugin-factory-info-as-vst3/0"), nullptr);
}

}  // namespace
}  // namespace korvane
