// The chord device on the audio thread: process_events and handle_message
// neither allocate, free nor lock, however busy the notes.
#include <gtest/gtest.h>

#include <vector>

#include "engine/testing/note_stream.h"
#include "engine/verdant/device/chord_test_support.h"

namespace korvane::verdant {
namespace {

using korvane::testing::BlockSizes;
using korvane::testing::held_notes;
using korvane::testing::note_off;
using korvane::testing::note_on;
using korvane::testing::rough_note_stream;
using namespace korvane::verdant::testing;

// Fails the case unless process_events, handle_message and reset each counted zero allocations,
// frees and locks. The failure message names the case and prints the rig's own summary of the
// counts.
void expect_quiet(const DeviceRig& rig, const char* what) {
    const auto& c = rig.counts();
    for (const korvane::testing::RealtimeCounts* calls : {&c.process_events, &c.handle_message, &c.reset})
        EXPECT_TRUE(calls->allocations == 0 && calls->frees == 0 && calls->locks == 0) << what << ": " << c.describe();
}

TEST(ChordRealtime, ProcessEventsAndMessagesStayOffTheHeap) {
    struct Case {
        const char* what;
        Options options;
    };
    // Each case loads a different set of features. By the header's rule that row i is the
    // arp_pattern value i, arp_pattern 13 picks row 13 of rhythm_patterns, the Funk 16ths.
    const Case cases[] = {
        {"strum and humanize",
         {{"strum_ms", 40},
          {"humanize_ms", 12},
          {"humanize_vel", 0.6},
          {"accent", 0.5},
          {"voices", 6},
          {"strum_dir", 2}}},
        {"rhythm pattern", {{"arp", 6}, {"arp_pattern", 13}, {"arp_rate", 0.0625}}},
        {"latched arpeggio", {{"arp", 3}, {"arp_octaves", 4}, {"latch", 1}}},
        {"scale lock", {{"mode", 1}}},
    };
    for (const Case& c : cases) {
        // stopped_transport() only turns playing off, so this yields the default settings with the
        // transport running.
        RigSettings settings = stopped_transport();
        settings.transport.playing = true;
        DeviceRig rig = chord_rig(c.options, R"({"set":"gospel","custom":["Cmaj13#11"]})", settings);
        rig.clear_records();
        // A sixteen-key burst over the whole map, then the rough stream of a musician.
        std::vector<TimedNote> notes = held_notes(44, 16, 110, 100, 30000, 2);
        // The rough stream is moved 40000 frames later, onto the same timeline as the burst.
        for (const TimedNote& n : rough_note_stream(96000, 48000.0)) notes.push_back({n.frame + 40000, n.event});
        // Appending leaves the two sources out of time order, so sorting merges them before the
        // run.
        korvane::testing::sort_notes(notes);
        // Block sizes vary between 1 and 1024 frames, so over the 140000 frames notes land at many
        // different offsets within a block.
        const std::vector<TimedNote> sent = rig.run_events(140000, BlockSizes::random(1, 1024, 3), notes);
        // Output must not be empty, so the zero counts come from a device that really played.
        EXPECT_FALSE(sent.empty()) << c.what;
        auto message = chord_options_message("verdant", {{"key", 3}, {"arp", 1}}, std::nullopt);
        EXPECT_TRUE(rig.handle_message(*message));
        // A single note after the options message, in fixed 256-frame blocks, makes sure
        // processing under the changed options is counted too.
        rig.run_events(20000, BlockSizes::fixed(256), {{at(0, note_on(50, 90)), at(9000, note_off(50))}});
        rig.reset();
        expect_quiet(rig, c.what);
        EXPECT_EQ(rig.malformed_events(), 0u) << c.what;
    }
}

}  // namespace
}  // namespace korvane::verdant
