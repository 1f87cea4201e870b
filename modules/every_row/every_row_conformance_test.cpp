// The conformance checks over every row of the test module, one case per
// row: a device that lands adds its case.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "clap-plugins/params/param_list.h"
#include "clap-plugins/rows/plugin_rows.h"
#include "host/clap_host/plugin_module.h"
#include "host/conformance/conformance.h"

namespace korvane {
namespace {

// Each plug-in id the module lists becomes one test case; if the module cannot load, the error
// text stands in as the only id, so the suite still gets one case, named from that text, instead
// of none.
std::vector<std::string> listed_ids() {
    std::string error;
    auto module = host::Module::load(KORVANE_EVERY_ROW_CLAP, &error);
    std::vector<std::string> ids;
    if (!module) return {"cannot load the test module: " + error};
    for (const host::PluginDescription& d : module->plugins()) ids.push_back(d.id);
    return ids;
}

// The parameters a row applies on its main thread, by the names the host sees.
std::set<std::string> main_thread_params(const std::string& id) {
    std::set<std::string> names;
    const auto rows_list = rows::plugin_rows();
    const auto lists = params::param_lists();
    // Rows and parameter lists are paired by index, stopping at the shorter one. A note-effect row
    // counts every parameter as main-thread.
    for (std::size_t i = 0; i < rows_list.size() && i < lists.size(); ++i) {
        if (rows::plugin_id(rows_list[i]) != id) continue;
        for (const params::ParamInfo& p : lists[i].infos)
            if (p.main_thread_only || rows_list[i].kind == rows::kNoteEffectRow) names.insert(p.display_name);
    }
    return names;
}

class EveryRow : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryRow, PassesTheConformanceChecks) {
    host::conformance::Options options;
    options.sample_rates = {44100.0, 48000.0, 96000.0, 192000.0};
    options.block_sizes = {1, 7, 64, 1024, 4096};
    options.varying_calls = 16;
    options.main_thread_params = main_thread_params(GetParam());
    const auto failures = host::conformance::run(KORVANE_EVERY_ROW_CLAP, GetParam(), options);
    EXPECT_TRUE(failures.empty()) << host::conformance::format(failures);
}

std::string case_name(const ::testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    // The prefix is 12 characters, so "com.korvane.verdant" becomes "verdant".
    if (name.starts_with("com.korvane.")) name = name.substr(12);
    // GoogleTest case names may hold only letters, digits and underscores, so every other
    // character becomes '_'.
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// listed_ids() runs while the suite is registered, so the module is loaded once before any test
// starts.
INSTANTIATE_TEST_SUITE_P(Rows, EveryRow, ::testing::ValuesIn(listed_ids()), case_name);

}  // namespace
}  // namespace korvane
