// A block's notes, whatever their list: in list order, at offsets inside the
// block that never go back.
#include "engine/device/event_cursor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace korvane {
namespace {

// Builds note events at the given frames, with data1 set to each event's list index, so a test can
// check that events come out in listed order.
std::vector<NoteEvent> at_frames(const std::vector<std::uint32_t>& frames) {
    std::vector<NoteEvent> events;
    for (std::size_t i = 0; i < frames.size(); ++i)
        events.push_back({frames[i], 0x90, static_cast<std::uint8_t>(i), 100, 3});
    return events;
}

struct Case {
    std::size_t frames;
    std::vector<std::uint32_t> listed;
    // The expected offset of each event as the cursor takes it.
    std::vector<std::size_t> taken_at;
};

// Each case lists a block length, the events' frames and the offsets expected. 500 then 100 takes
// the second at 500, because offsets never go back. 1024, 5000 and the largest 32-bit frame in a
// 1024-frame block all clamp to 1023. A one-frame block has only frame 0, and a zero-frame block
// takes everything at its start.
const Case kCases[] = {
    {1024, {100, 500}, {100, 500}},
    {1024, {500, 100}, {500, 500}},
    {1024, {900, 0}, {900, 900}},
    {1024, {1023, 0, 511}, {1023, 1023, 1023}},
    {1024, {10, 600, 300, 700, 20}, {10, 600, 600, 700, 700}},
    {1024, {1024, 5000, std::numeric_limits<std::uint32_t>::max()}, {1023, 1023, 1023}},
    {64, {100, 0, 63}, {63, 63, 63}},
    {1, {7, 0}, {0, 0}},
    {0, {0, 9}, {0, 0}},
};

TEST(EventCursor, TakesEachEventInListOrderNoEarlierThanTheOneBeforeAndInsideTheBlock) {
    for (const Case& c : kCases) {
        const std::vector<NoteEvent> events = at_frames(c.listed);
        EventCursor cursor(events, c.frames);
        std::vector<std::size_t> taken_at;
        for (std::size_t i = 0; !cursor.done(); ++i) {
            // Reads the offset before take, since take moves on to the next event.
            taken_at.push_back(cursor.offset());
            EXPECT_EQ(cursor.take().data1, i) << "listed order";
        }
        EXPECT_EQ(taken_at, c.taken_at) << c.frames << " frames, first listed at " << c.listed.front();
    }
}

TEST(EventCursor, IsDueBeforeAnEndOnlyWhileItsNextOffsetLiesBeforeIt) {
    // Offsets are 40, then 40 (the 10 is held at the first one's offset), then 63 (the 70 lies
    // past a 64-frame block).
    const std::vector<NoteEvent> events = at_frames({40, 10, 70});
    EventCursor cursor(events, 64);
    // An event is due only when its offset lies strictly before the end.
    EXPECT_FALSE(cursor.due_before(40));
    EXPECT_TRUE(cursor.due_before(41));
    cursor.take();
    EXPECT_TRUE(cursor.due_before(41)) << "the second is taken at the first one's offset";
    cursor.take();
    EXPECT_FALSE(cursor.due_before(63));
    EXPECT_TRUE(cursor.due_before(64)) << "past the block: its last frame";
    cursor.take();
    // With nothing left, the cursor is never due, even for the largest end.
    EXPECT_FALSE(cursor.due_before(std::numeric_limits<std::size_t>::max()));
}

// The stretches rendered cover the block once, in order, each cut where an
// event is applied.
TEST(EventCursor, PlayEventsRendersTheBlockOnceAroundEachEvent) {
    // Offsets become 500, 500, 500, 1023 and 1023, so three stretches are rendered: up to 500, up
    // to 1023, and the last frame.
    const std::vector<NoteEvent> events = at_frames({500, 100, 0, 1023, 2000});
    std::vector<std::pair<std::size_t, std::size_t>> stretches;
    std::vector<std::pair<std::size_t, std::size_t>> applied;  // (event, offset)
    play_events(
        events, 1024, [&](std::size_t from, std::size_t to) { stretches.emplace_back(from, to); },
        [&](const NoteEvent& e, std::size_t at) {
            applied.emplace_back(e.data1, at);
            // Each apply sees rendering stopped exactly at its offset, or nothing rendered yet for
            // an event at 0.
            EXPECT_EQ(stretches.empty() ? 0 : stretches.back().second, at) << "rendered up to it";
        });
    EXPECT_EQ(stretches, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 500}, {500, 1023}, {1023, 1024}}));
    EXPECT_EQ(applied,
              (std::vector<std::pair<std::size_t, std::size_t>>{{0, 500}, {1, 500}, {2, 500}, {3, 1023}, {4, 1023}}));

    stretches.clear();
    applied.clear();
    play_events(
        {}, 0, [&](std::size_t from, std::size_t to) { stretches.emplace_back(from, to); },
        [&](const NoteEvent& e, std::size_t at) { applied.emplace_back(e.data1, at); });
    EXPECT_TRUE(stretches.empty());
    // With no frames, nothing is rendered, but every event is still applied at offset 0.
    play_events(
        events, 0, [&](std::size_t from, std::size_t to) { stretches.emplace_back(from, to); },
        [&](const NoteEvent& e, std::size_t at) { applied.emplace_back(e.data1, at); });
    EXPECT_TRUE(stretches.empty()) << "a block of no frames renders nothing";
    EXPECT_EQ(applied.size(), events.size()) << "but takes its events at its start";
}

}  // namespace
}  // namespace korvane
