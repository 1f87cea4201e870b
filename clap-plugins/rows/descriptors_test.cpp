/*
 * Checks the descriptor table against the row list. A community row registered through a global
 * test environment must come first, followed by the built-ins. Each descriptor's id, name, vendor,
 * version, description, links and features must come from its row and its device. It also checks
 * that the VST3 categories follow the rows and that interning empties a text holding a NUL byte.
 */
#include "clap-plugins/rows/descriptors.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clap-plugins/rows/plugin_rows.h"
#include "engine/catalogue/find_row.h"

namespace korvane::rows {
namespace {

// Registers the community Tolva rows before anything builds the row list, as
// the module's entry does.
class TolvaRegistered : public ::testing::Environment {
public:
    // Registration must come before the first call to plugin_rows or build_descriptors, since both
    // are built once; a global environment's SetUp runs before any test.
    void SetUp() override {
        static constexpr catalogue::BuiltinRow kDevice = {
            "kvn:tolva", "Tolva", "A community effect made in the Korvane plugin studio.", {},
            catalogue::kEffect};
        static constexpr std::string_view kFeatures[] = {"stereo"};
        static constexpr PluginRow kRow = {"kvn:tolva", "Xwin", kFeatures, "Fx", kAudioEffectRow};
        catalogue::register_community_row(&kDevice);
        register_community_plugin_row(&kRow);
    }
};

// Adding it at namespace scope hands the environment to gtest, which calls SetUp before the tests.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TolvaRegistered);

std::vector<std::string> features_of(const DescriptorRecord& d) {
    std::vector<std::string> words;
    // Walks to the null pointer that build appends to each feature list.
    for (const char* const* f = d.features; *f != nullptr; ++f) words.emplace_back(*f);
    return words;
}

const DescriptorRecord& descriptor_of(std::string_view key) {
    const auto rows = plugin_rows();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].key == key) return build_descriptors().descriptors[i];
    // A missing key is recorded as a failure, and descriptor 0 is returned so the test can go on.
    ADD_FAILURE() << "no row " << key;
    return build_descriptors().descriptors[0];
}

TEST(Descriptors, CommunityRowComesFirstThenTheBuiltins) {
    const auto rows = plugin_rows();
    // 46 rows: the registered community row plus the built-ins.
    ASSERT_EQ(rows.size(), 46u);
    EXPECT_EQ(rows[0].key, "kvn:tolva");
    EXPECT_EQ(rows[1].key, "lumo");
    EXPECT_EQ(build_descriptors().descriptors.size(), rows.size());
    EXPECT_EQ(vst3_categories().size(), rows.size());
}

TEST(Descriptors, TolvaWorkedExample) {
    const DescriptorRecord& d = build_descriptors().descriptors[0];
    EXPECT_EQ(d.clap_version.major, 1u);
    EXPECT_EQ(d.clap_version.minor, 2u);
    EXPECT_EQ(d.clap_version.revision, 10u);
    EXPECT_STREQ(d.id, "com.korvane.community.tolva");
    EXPECT_STREQ(d.name, "Tolva");
    EXPECT_STREQ(d.vendor, "Korvane");
    EXPECT_STREQ(d.version, "0.9.2");
    EXPECT_STREQ(d.description, "A community effect made in the Korvane plugin studio.");
    EXPECT_STREQ(d.url, home_page());
    EXPECT_STREQ(d.manual_url, home_page());
    EXPECT_STREQ(d.support_url, home_page());
    // The kind word always leads, followed by the row's own features.
    EXPECT_EQ(features_of(d), (std::vector<std::string>{"audio-effect", "stereo"}));
    EXPECT_STREQ(vst3_categories()[0], "Fx");
}

TEST(Descriptors, BuiltinRowsUseTheirDeviceTexts) {
    const DescriptorRecord& chord = descriptor_of("verdant");
    EXPECT_EQ(features_of(chord), (std::vector<std::string>{"note-effect", "chords", "utility"}));
    EXPECT_STREQ(chord.name, "Verdant");

    const DescriptorRecord& limiter = descriptor_of("limiter");
    EXPECT_STREQ(limiter.id, "com.korvane.limiter");
    EXPECT_STREQ(limiter.name, "Limiter");
    EXPECT_STREQ(limiter.description, "Look-ahead brickwall limiter (5 ms).");

    const DescriptorRecord& keel = descriptor_of("sampled");
    EXPECT_STREQ(keel.name, "Keel");
    EXPECT_EQ(features_of(keel), (std::vector<std::string>{"instrument", "sampler", "stereo"}));

    const DescriptorRecord& quill = descriptor_of("quill");
    EXPECT_EQ(features_of(quill),
              (std::vector<std::string>{"instrument", "synthesizer", "mono", "stereo"}));

    std::set<std::string> ids;
    for (const DescriptorRecord& d : build_descriptors().descriptors) {
        EXPECT_TRUE(ids.insert(d.id).second) << d.id;
        // EXPECT_EQ on two const char* compares pointers, so this holds only if the vendor text
        // was interned once and shared.
        EXPECT_EQ(d.vendor, build_descriptors().descriptors[0].vendor);  // one shared copy
        EXPECT_NE(std::strlen(d.description), 0u) << d.id;
    }
}

TEST(Descriptors, Vst3CategoriesFollowTheRows) {
    const auto rows = plugin_rows();
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(std::string_view(vst3_categories()[i]), rows[i].vst3_category);
}

TEST(Descriptors, TextWithNulByteBecomesEmpty) {
    using namespace std::string_literals;
    // The s suffix keeps the embedded NUL in the text; a plain literal would stop at the first
    // NUL.
    EXPECT_STREQ(intern_c_string("ab\0cd"s), "");
    EXPECT_STREQ(intern_c_string("abcd"), "abcd");
}

}  // namespace
}  // namespace korvane::rows
