// Every row while memory runs out: at a few points spread over each phase of
// its life, every allocation from there on fails. The call gives its failure
// value and nothing ends; with memory back it works, and the instance plays.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "host/conformance/memory_phases.h"

namespace korvane {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// Each child is slow there and checks for leaks: the middle allocation of the
// phases that build what an instance keeps. The release tree runs them all.
constexpr std::int64_t kPoints = 1;
constexpr host::ClapPhase kPhases[] = {host::ClapPhase::create, host::ClapPhase::activate, host::ClapPhase::save,
                                       host::ClapPhase::load};
#else
constexpr std::int64_t kPoints = 3;  // the first, the middle and the last
constexpr host::ClapPhase kPhases[] = {host::ClapPhase::create,   host::ClapPhase::text,    host::ClapPhase::gui,
                                       host::ClapPhase::activate, host::ClapPhase::process, host::ClapPhase::save,
                                       host::ClapPhase::load};
#endif

void report(const host::PhaseFindings& found) {
    for (const std::string& wrong : found.wrong) ADD_FAILURE() << wrong;
}

const std::vector<std::string>& row_ids() {
    static const std::vector<std::string> ids = host::listed_plugin_ids(KORVANE_EVERY_ROW_CLAP);
    return ids;
}

TEST(EveryRowOutOfMemory, TheModuleListsItsRows) { EXPECT_GE(row_ids().size(), 40u); }

// The rows' tests initialise the module here once, before any child: its init
// starts no thread, and each child then spends nothing on it.
bool initialised_here = false;

TEST(EveryRowOutOfMemory, EntryFailsTheCallAndWorksOnceMemoryIsBack) {
    ASSERT_FALSE(row_ids().empty());
    if (initialised_here) GTEST_SKIP() << "the module is initialised in this process already; run this test alone";
    const host::ClapSubject subject = host::open_clap_subject(KORVANE_EVERY_ROW_CLAP, row_ids().front());
    ASSERT_NE(subject.entry, nullptr);
    report(host::check_clap_phase(subject, host::ClapPhase::entry, 6));
}

class RowOutOfMemory : public ::testing::TestWithParam<std::string> {};

TEST_P(RowOutOfMemory, FailsTheCallAndWorksOnceMemoryIsBack) {
    const host::ClapSubject subject = host::open_clap_subject(KORVANE_EVERY_ROW_CLAP, GetParam());
    ASSERT_NE(subject.entry, nullptr);
    if (!initialised_here) initialised_here = subject.entry->init(subject.path.c_str());
    ASSERT_TRUE(initialised_here);
    std::string why;
    const std::optional<std::vector<std::int64_t>> counts = host::count_clap_phases(subject, &why);
    ASSERT_TRUE(counts) << "with memory to spare: " << why;
    for (host::ClapPhase phase : kPhases) {
        const auto at = static_cast<std::size_t>(phase);
        ASSERT_LT(at, counts->size());
        report(host::check_clap_phase(subject, phase, kPoints, (*counts)[at]));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, RowOutOfMemory, ::testing::ValuesIn(row_ids()),
                         [](const ::testing::TestParamInfo<std::string>& test) {
                             std::string name = test.param;
                             if (name.starts_with("com.korvane.")) name = name.substr(12);
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
}  // namespace korvane
