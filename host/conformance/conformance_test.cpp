/*
 * Runs the conformance checks on fixture modules whose paths the build supplies as macros, then
 * matches the formatted failure lines. Each expected substring pins the wording that both format
 * and the failing check produce. Well-behaved fixtures must give no failures, the broken ones a
 * known set of checks, and a module that cannot be loaded, or lacks the asked-for id, must stop at
 * its first failure.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "host/conformance/conformance.h"

namespace korvane::host::conformance {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(Conformance, GainFixturePasses) {
    const std::vector<Failure> failures = run(KORVANE_FIXTURE_GAIN);
    EXPECT_TRUE(failures.empty()) << format(failures);
    // Naming the fixture's own id runs the same checks on that plug-in alone, and that must pass
    // too.
    EXPECT_TRUE(run(KORVANE_FIXTURE_GAIN, "com.korvane.fixture.gain").empty());
}

TEST(Conformance, BrokenFixtureFailsWithClearMessages) {
    const std::vector<Failure> failures = run(KORVANE_FIXTURE_BROKEN_GAIN);
    std::set<std::string> checks;
    // The set drops the repeated audio.same-output failures (one per split that differs) and sorts
    // the names. ElementsAre on a std::set follows iteration order, so the list below must stay
    // alphabetical.
    for (const Failure& f : failures) checks.insert(f.check);
    EXPECT_THAT(checks, ElementsAre("audio.finite", "audio.same-output", "factory.create-near-id", "state.empty"))
        << format(failures);
    const std::string text = format(failures);
    EXPECT_THAT(text, HasSubstr("state.empty [com.korvane.fixture.broken-gain]: loading an empty stream succeeded\n"));
    EXPECT_THAT(text, HasSubstr("factory.create-near-id [com.korvane.fixture.broken-gain]: "
                                "create_plugin(\"com.korvane.fixture.broken-gainx\") created a plug-in although no "
                                "descriptor has that id\n"));
    EXPECT_THAT(text, HasSubstr("audio.finite [com.korvane.fixture.broken-gain]: output port 0 channel 0 frame 6 is nan "
                                "(at 1000 Hz, 7 frames out of place)\n"));
    // The NaN, and the changes heard from the start of the blocks they fall into.
    EXPECT_THAT(text, HasSubstr("audio.same-output [com.korvane.fixture.broken-gain]: blocks of 7 give another output "
                                "than blocks of 1, from frame 6 (output channel 0: nan against "));
    EXPECT_THAT(text, HasSubstr("audio.same-output [com.korvane.fixture.broken-gain]: random blocks give another "
                                "output than blocks of 1, from frame "));
}

TEST(Conformance, NoteEffectsAreHeldToTheirNotes) {
    // Comparing the whole formatted text with "" prints every failure line when the fixture does
    // not pass.
    EXPECT_EQ(format(run(KORVANE_FIXTURE_OCTAVE)), "");
    const std::string text = format(run(KORVANE_FIXTURE_BROKEN_OCTAVE));
    // The first note, at frame 3, comes out at the start of its 7-frame block.
    EXPECT_THAT(text, HasSubstr("notes.same-output [com.korvane.fixture.broken-octave]: blocks of 7 send other notes "
                                "than blocks of 1: event 0 is \"0: 144 60 102\", not \"3: 144 60 102\"\n"));
    EXPECT_THAT(text, HasSubstr("notes.hanging [com.korvane.fixture.broken-octave]: 1 notes sent on were never sent off "
                                "(first: channel 0 key 76)\n"));
}

TEST(Conformance, ModuleFaultsStopEarly) {
    EXPECT_THAT(format(run("/nonexistent/x.clap")), HasSubstr("entry: cannot load /nonexistent/x.clap"));
    // libm.so.6 is a shared library the loader finds by name and that has no clap_entry symbol, so
    // loading works and only the entry lookup fails.
    EXPECT_THAT(format(run("libm.so.6")), HasSubstr("entry: libm.so.6 does not export clap_entry"));
    // An exact match, not a substring: an unknown id must yield this single line and no further
    // checks.
    EXPECT_EQ(format(run(KORVANE_FIXTURE_GAIN, "com.korvane.nothing")),
              "factory.descriptor [com.korvane.nothing]: the factory lists no plug-in with this id\n");
}

}  // namespace
}  // namespace korvane::host::conformance
