// The block's MIDI window: a full window splits the block and loses nothing;
// only a block's last frame thins, and never a release.
#include "clap-plugins/plugin/midi_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "engine/testing/realtime_counter.h"
#include "host/clap_host/events.h"

namespace korvane::plugin {
namespace {

struct Heard {
    std::uint32_t frame;
    std::uint8_t status, key, value;
    bool operator==(const Heard&) const = default;
};

// What a device hears of one host block, cut the way process_block cuts it
// when no parameter changes; `ends` gets each sub-block's end.
std::vector<Heard> play(MidiWindow& window, const host::EventList& in, std::uint32_t frames,
                        std::vector<std::uint32_t>* ends = nullptr) {
    std::vector<NoteEvent> notes;
    notes.reserve(kMidiWindow);
    std::vector<Heard> heard;
    heard.reserve(20000);
    if (ends) ends->reserve(frames);
    testing::RealtimeCounter counter;
    window.begin_block(in.input(), frames);
    for (std::uint32_t pos = 0; pos < frames;) {
        const std::uint32_t end = window.sub_block_end(pos, std::min(pos + 1024, frames));
        window.take(pos, end, notes);
        for (const NoteEvent& e : notes) heard.push_back({pos + e.frame, e.status, e.data1, e.data2});
        if (ends) ends->push_back(end);
        pos = end;
    }
    const testing::RealtimeCounts counts = counter.counts();
    EXPECT_EQ(counts.allocations + counts.frees + counts.locks, 0);
    return heard;
}

void add_controllers(host::EventList& in, int count, std::uint32_t time = 0) {
    for (int i = 0; i < count; ++i) in.add(host::midi(time, 0xB0, 3, static_cast<std::uint8_t>(i % 128)));
}

Heard on(std::uint32_t frame, std::uint8_t key) { return {frame, 0x90, key, 100}; }
Heard off(std::uint32_t frame, std::uint8_t key) { return {frame, 0x80, key, 0}; }

std::size_t count_of(const std::vector<Heard>& heard, std::uint8_t kind) {
    return static_cast<std::size_t>(
        std::count_if(heard.begin(), heard.end(), [&](const Heard& h) { return (h.status & 0xF0) == kind; }));
}

// Keys still held once everything heard has played.
std::vector<int> keys_left_on(const std::vector<Heard>& heard) {
    std::array<bool, 128> held{};
    for (const Heard& h : heard) {
        if ((h.status & 0xF0) == 0x90 && h.value > 0) held[h.key] = true;
        if ((h.status & 0xF0) == 0x80 || ((h.status & 0xF0) == 0x90 && h.value == 0)) held[h.key] = false;
    }
    std::vector<int> left;
    for (int k = 0; k < 128; ++k)
        if (held[static_cast<std::size_t>(k)]) left.push_back(k);
    return left;
}

TEST(MidiWindow, AFullWindowEndsTheSubBlockAtTheEventThatFoundNoRoom) {
    for (const std::uint32_t off_at : {10u, 0u}) {
        host::EventList in;
        add_controllers(in, 4095);
        in.add(host::note_on(0, 60, 100 / 127.0));
        in.add(host::note_off(off_at, 60));
        MidiWindow window;
        std::vector<std::uint32_t> ends;
        const std::vector<Heard> heard = play(window, in, 64, &ends);
        ASSERT_EQ(heard.size(), 4097u) << off_at;
        EXPECT_EQ(heard[4095], on(0, 60));
        // At its own frame, or with no room left in frame 0, one frame later.
        const std::uint32_t heard_at = std::max(off_at, 1u);
        EXPECT_EQ(heard[4096], off(heard_at, 60));
        EXPECT_EQ(ends, (std::vector<std::uint32_t>{heard_at, 64}));
        EXPECT_EQ(window.waiting(), 0u);
    }
}

TEST(MidiWindow, TenThousandNotesInOneBlockAllArriveInOrder) {
    host::EventList in;
    std::vector<Heard> sent;
    for (int i = 0; i < 5000; ++i) sent.push_back(on(static_cast<std::uint32_t>(i * 512 / 5000), 36 + i % 48));
    for (int i = 0; i < 5000; ++i) sent.push_back(off(512 + static_cast<std::uint32_t>(i * 512 / 5000), 36 + i % 48));
    for (const Heard& h : sent)
        in.add((h.status & 0xF0) == 0x90 ? host::note_on(h.frame, h.key, h.value / 127.0)
                                         : host::note_off(h.frame, h.key));
    MidiWindow window;
    const std::vector<Heard> heard = play(window, in, 1024);
    ASSERT_EQ(heard.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(heard[i].status, sent[i].status) << i;
        EXPECT_EQ(heard[i].key, sent[i].key) << i;
        // Events that shared a frame with a window's end come a frame later.
        EXPECT_GE(heard[i].frame, sent[i].frame) << i;
        EXPECT_LE(heard[i].frame, sent[i].frame + 1) << i;
    }
    EXPECT_TRUE(keys_left_on(heard).empty());
}

TEST(MidiWindow, TheLastFrameThinsControllersToMakeRoomForNotes) {
    host::EventList in;
    add_controllers(in, 4096);
    std::vector<Heard> notes;
    for (std::uint8_t k = 0; k < 100; ++k) {
        in.add(host::note_on(0, k, 100 / 127.0));
        in.add(host::note_off(0, k));
        notes.push_back(on(0, k));
        notes.push_back(off(0, k));
    }
    MidiWindow window;
    const std::vector<Heard> heard = play(window, in, 1);  // no frame left to split into
    ASSERT_EQ(heard.size(), 4096u);
    EXPECT_EQ(count_of(heard, 0xB0), 4096u - 200u);
    EXPECT_EQ(std::vector<Heard>(heard.end() - 200, heard.end()), notes);
}

TEST(MidiWindow, InTheLastFrameNoteOnsMakeWayForReleasesAndNoKeyIsLeftOn) {
    host::EventList in;
    in.add(host::midi(0, 0xB0, 64, 127));  // sustain down
    for (int i = 0; i < 5000; ++i) in.add(host::note_on(0, static_cast<int16_t>(36 + i % 48), 100 / 127.0));
    for (int i = 0; i < 5000; ++i) in.add(host::note_off(0, static_cast<int16_t>(36 + i % 48)));
    in.add(host::midi(0, 0xB0, 64, 0));  // and up
    MidiWindow window;
    const std::vector<Heard> heard = play(window, in, 1);
    ASSERT_EQ(heard.size(), 4096u);
    EXPECT_TRUE(keys_left_on(heard).empty());
    EXPECT_EQ(heard.back(), (Heard{0, 0xB0, 64, 0}));
    // One release per key and the pedal's made their room; repeated releases found it taken.
    EXPECT_EQ(count_of(heard, 0x80), 48u);
    EXPECT_EQ(count_of(heard, 0x90), 4096u - 49u);
}

TEST(MidiWindow, AWindowOfReleasesAloneStillTakesANote) {
    host::EventList in;
    for (int i = 0; i < 4096; ++i) in.add(host::note_off(0, 60));
    in.add(host::note_on(0, 61, 100 / 127.0));
    in.add(host::note_off(0, 61));
    in.add(host::midi(0, 0xB0, 123, 0));  // all notes off
    MidiWindow window;
    const std::vector<Heard> heard = play(window, in, 1);
    ASSERT_EQ(heard.size(), 4096u);
    EXPECT_EQ(heard[4093], on(0, 61));
    EXPECT_EQ(heard[4094], off(0, 61));
    EXPECT_EQ(heard[4095], (Heard{0, 0xB0, 123, 0}));
}

TEST(MidiWindow, ABlockOfNoFramesKeepsItsNotesForTheNextBlock) {
    host::EventList in;
    in.add(host::note_on(0, 60, 100 / 127.0));
    in.add(host::note_off(0, 60));
    MidiWindow window;
    EXPECT_TRUE(play(window, in, 0).empty());
    EXPECT_EQ(window.waiting(), 2u);
    host::EventList next;
    next.add(host::note_on(5, 62, 100 / 127.0));
    EXPECT_EQ(play(window, next, 64), (std::vector<Heard>{on(0, 60), off(0, 60), on(5, 62)}));
}

}  // namespace
}  // namespace korvane::plugin
