// The chord device's note handling, against the key layout, strum times and
// velocities worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "engine/testing/note_stream.h"
#include "engine/verdant/device/chord_test_support.h"

namespace korvane::verdant {
namespace {

using korvane::testing::BlockSizes;
using korvane::testing::controller;
using korvane::testing::note_off;
using korvane::testing::note_on;
using namespace korvane::verdant::testing;

// The chord index a key starts (-1 for none): read back from the device's status.
int chord_index_of_key(DeviceRig& rig, std::uint8_t key) {
    const float before = status_value(rig, kChordCountSlot);
    rig.run_events(64, BlockSizes::fixed(64), {{at(0, note_on(key, 100)), at(10, note_off(key))}});
    if (status_value(rig, kChordCountSlot) == before) return -1;
    return static_cast<int>(status_value(rig, kLastChordSlot)) - 1;
}

TEST(ChordLayout, KeyboardFromTheBaseNote) {
    struct Case {
        double base;
        std::uint8_t key;
        int index;
    };
    const Case cases[] = {
        // White keys of the first octave play main 1-7, its black keys colour 1-5 (indices 14-18);
        // the second octave the rich chords (7-13) and rich colour chords (19-23).
        {48, 48, 0},
        {48, 49, 14},
        {48, 50, 1},
        {48, 51, 15},
        {48, 52, 2},
        {48, 53, 3},
        {48, 54, 16},
        {48, 55, 4},
        {48, 56, 17},
        {48, 57, 5},
        {48, 58, 18},
        {48, 59, 6},
        {48, 60, 7},
        {48, 61, 19},
        {48, 62, 8},
        {48, 63, 20},
        {48, 64, 9},
        {48, 65, 10},
        {48, 66, 21},
        {48, 67, 11},
        {48, 68, 22},
        {48, 69, 12},
        {48, 70, 23},
        {48, 71, 13},
        {48, 47, -1},
        {48, 72, -1},
        {48, 0, -1},
        {48, 127, -1},
        // From D the same pattern: offsets count from the base, whatever its pitch.
        {50, 50, 0},
        {50, 51, 14},
        {50, 52, 1},
        {50, 49, -1},
        {50, 73, 13},
        {50, 74, -1},
        {104, 104, 0},
        {104, 127, 13},
    };
    double base = -1;
    std::optional<DeviceRig> rig;
    for (const Case& c : cases) {
        if (c.base != base) {
            rig.emplace(chord_rig({{"base_note", c.base}}));
            base = c.base;
        }
        EXPECT_EQ(chord_index_of_key(*rig, c.key), c.index) << "base " << c.base << " key " << int(c.key);
    }
}

TEST(ChordLayout, SixteenPadsFromC1) {
    DeviceRig rig = chord_rig({{"layout", 1}, {"base_note", 60}});
    const std::pair<std::uint8_t, int> cases[] = {
        {36, 0}, {37, 1},  {42, 6},  {43, 14}, {44, 15}, {47, 18}, {48, 7},
        {49, 8}, {51, 10}, {52, -1}, {35, -1}, {60, -1}, {61, -1},
    };
    for (const auto& [key, index] : cases) EXPECT_EQ(chord_index_of_key(rig, key), index) << int(key);
}

TEST(ChordLayout, KeysOutsideTheMap) {
    const std::vector<TimedNote> keys = {at(0, note_on(30, 90)), at(10, note_off(30)), at(20, note_on(90, 64)),
                                         at(30, note_off(90))};
    {
        DeviceRig rig = chord_rig({{"outside", 0}});
        EXPECT_TRUE(rig.run_events(64, BlockSizes::fixed(64), keys).empty());
    }
    {
        DeviceRig rig = chord_rig({{"outside", 1}, {"velocity", 50}});
        const std::vector<TimedNote> sent = rig.run_events(64, BlockSizes::fixed(64), keys);
        EXPECT_EQ(ons(sent), (std::vector<Sent>{{0, 30, 90}, {20, 90, 64}}));  // the played velocity
        EXPECT_EQ(offs(sent), (std::vector<Sent>{{10, 30, 0}, {30, 90, 0}}));
        for (const TimedNote& n : sent) EXPECT_EQ(n.event.status & 0x0F, 0);
    }
    // Snapped into C major, the lower neighbour first: C#5 to C5, D#5 to D5, F#5 to F5, Bb2 to A2.
    DeviceRig rig = chord_rig({{"outside", 2}, {"key", 0}, {"scale", 0}});
    const std::pair<std::uint8_t, int> snaps[] = {{73, 72}, {75, 74},   {78, 77}, {46, 45},
                                                  {47, 47}, {127, 127}, {1, 0},   {0, 0}};
    for (const auto& [key, note] : snaps) {
        const std::vector<TimedNote> sent =
            rig.run_events(64, BlockSizes::fixed(64), {{at(0, note_on(key, 70)), at(10, note_off(key))}});
        EXPECT_EQ(ons(sent), (std::vector<Sent>{{0, note, 70}})) << int(key);
        EXPECT_EQ(offs(sent), (std::vector<Sent>{{10, note, 0}})) << int(key);
    }
}

TEST(ChordLayout, ScaleLockModeSnapsEveryKeyButChannel16) {
    DeviceRig rig = chord_rig({{"mode", 1}, {"key", 0}, {"scale", 0}});
    const std::vector<TimedNote> keys = {at(0, note_on(61, 80)), at(1, note_on(48, 81)), at(2, note_on(49, 82)),
                                         at(3, note_on(61, 83, 15)), at(9, note_off(61, 0, 15))};
    const std::vector<TimedNote> sent = rig.run_events(64, BlockSizes::fixed(64), keys);
    EXPECT_EQ(ons(sent), (std::vector<Sent>{{0, 60, 80}, {1, 48, 81}, {2, 48, 82}, {3, 61, 83}}));
    // Two keys snapped onto C3: the second retriggers it.
    EXPECT_EQ(offs(sent), (std::vector<Sent>{{2, 48, 0}, {9, 61, 0}}));
    EXPECT_EQ(status_value(rig, kChordCountSlot), 0.0f);
}

TEST(ChordPerformance, SharedNotesRetriggerAndEndWithTheirLastHolder) {
    DeviceRig rig = chord_rig();
    // Am9 on key 48, Cmaj9 on key 52: C, E, G and B are in both.
    const std::vector<TimedNote> first = rig.run_events(100, BlockSizes::fixed(100), {{at(0, note_on(48, 100))}});
    const std::vector<TimedNote> second =
        shifted(rig.run_events(100, BlockSizes::fixed(100), {{at(0, note_on(52, 100))}}), 100);
    std::set<int> a, b, shared;
    for (const Sent& s : ons(first)) a.insert(s.note);
    for (const Sent& s : ons(second)) b.insert(s.note);
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(shared, shared.begin()));
    ASSERT_FALSE(shared.empty());
    // Each shared note: its note-off, then its note-on, in that order.
    for (int n : shared) {
        int off_at = -1, on_at = -1;
        for (std::size_t i = 0; i < second.size(); ++i) {
            if (second[i].event.data1 != n) continue;
            (is_off(second[i]) ? off_at : on_at) = static_cast<int>(i);
        }
        EXPECT_GE(off_at, 0) << n;
        EXPECT_LT(off_at, on_at) << n;
    }
    const std::vector<Sent> release_first = offs(rig.run_events(100, BlockSizes::fixed(100), {{at(0, note_off(48))}}));
    std::set<int> ended;
    for (const Sent& s : release_first) ended.insert(s.note);
    std::set<int> only_first;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(only_first, only_first.begin()));
    EXPECT_EQ(ended, only_first);
    std::set<int> ended_second;
    for (const Sent& s : offs(rig.run_events(100, BlockSizes::fixed(100), {{at(0, note_off(52))}})))
        ended_second.insert(s.note);
    EXPECT_EQ(ended_second, b);
}

// Three voices over a bass: Am with A an octave or two down.
const Options kTriadOverBass = {{"complexity", 0}, {"voices", 3}, {"bass", 1}};

// Offsets from the strike, lowest note first.
std::vector<std::uint64_t> strum_offsets(const std::vector<Sent>& struck, std::uint64_t at_frame) {
    std::vector<Sent> sorted = struck;
    std::sort(sorted.begin(), sorted.end(), [](const Sent& x, const Sent& y) { return x.note < y.note; });
    std::vector<std::uint64_t> out;
    for (const Sent& s : sorted) out.push_back(s.frame - at_frame);
    return out;
}

TEST(ChordPerformance, StrumTimesFromTheBassUpOrFromTheTopDown) {
    struct Case {
        double dir;
        float rate;
        std::vector<std::vector<std::uint64_t>> chords;  // bass, low, middle, top
    };
    const Case cases[] = {
        {0, 48000, {{0, 0, 4800, 9600}, {0, 0, 4800, 9600}}},
        {1, 48000, {{0, 9600, 4800, 0}, {0, 9600, 4800, 0}}},
        {2, 48000, {{0, 0, 4800, 9600}, {0, 9600, 4800, 0}, {0, 0, 4800, 9600}}},
        {0, 44100, {{0, 0, 4410, 8820}}},
    };
    for (const Case& c : cases) {
        RigSettings settings = stopped_transport();
        settings.sample_rate = c.rate;
        DeviceRig rig = chord_rig(with(kTriadOverBass, {{"strum_ms", 100}, {"strum_dir", c.dir}}), {}, settings);
        for (std::size_t k = 0; k < c.chords.size(); ++k) {
            // Struck 1000 frames into a run of odd blocks, so the strum crosses blocks.
            const std::vector<Sent> struck =
                ons(rig.run_events(20000, BlockSizes::cycle({333, 77, 1024}),
                                   {{at(1000, note_on(static_cast<std::uint8_t>(48 + 2 * k), 100))}}));
            EXPECT_EQ(strum_offsets(struck, 1000), c.chords[k]) << "direction " << c.dir << " chord " << k;
        }
    }
}

TEST(ChordPerformance, ANoteStrummedAfterItsReleaseNeverSounds) {
    DeviceRig rig = chord_rig(with(kTriadOverBass, {{"strum_ms", 100}}));
    const std::vector<TimedNote> sent =
        rig.run_events(20000, BlockSizes::fixed(512), {{at(0, note_on(48, 100)), at(6000, note_off(48))}});
    const std::vector<Sent> struck = ons(sent), ended = offs(sent);
    ASSERT_EQ(struck.size(), 3u);  // the top voice was due at 9600
    EXPECT_EQ(strum_offsets(struck, 0), (std::vector<std::uint64_t>{0, 0, 4800}));
    ASSERT_EQ(ended.size(), 3u);
    for (const Sent& s : ended) EXPECT_EQ(s.frame, 6000u);
    EXPECT_EQ(notes_of(ended).size(), notes_of(struck).size());
    std::set<int> struck_notes, ended_notes;
    for (const Sent& s : struck) struck_notes.insert(s.note);
    for (const Sent& s : ended) ended_notes.insert(s.note);
    EXPECT_EQ(struck_notes, ended_notes);
}

// The device's random numbers: 32-bit xorshift from 0x9e3779b9, 24 bits a draw.
struct Xorshift {
    std::uint32_t x = 0x9e3779b9u;
    double next() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return static_cast<double>(x >> 8) / 16777216.0;
    }
};

TEST(ChordPerformance, HumanizeDrawsLatenessThenVelocityPerNoteFromTheSeed) {
    DeviceRig rig = chord_rig(with(kTriadOverBass, {{"humanize_ms", 10}, {"humanize_vel", 1}}));
    Xorshift random;
    for (std::uint8_t key : {48, 50, 52}) {
        const std::vector<Sent> struck =
            ons(rig.run_events(2000, BlockSizes::fixed(256), {{at(100, note_on(key, 100)), at(1500, note_off(key))}}));
        ASSERT_EQ(struck.size(), 4u);
        std::vector<Sent> by_note = struck;
        std::sort(by_note.begin(), by_note.end(), [](const Sent& x, const Sent& y) { return x.note < y.note; });
        for (const Sent& s : by_note) {
            // Up to 480 samples late (10 ms at 48 kHz), up to 20 softer or louder.
            const auto late = static_cast<std::uint64_t>(480.0 * random.next());
            const int velocity = static_cast<int>(std::round(100.0 + 20.0 * (2.0 * random.next() - 1.0)));
            EXPECT_EQ(s.frame, 100 + late) << "key " << int(key) << " note " << s.note;
            EXPECT_EQ(s.velocity, std::clamp(velocity, 1, 127)) << "key " << int(key) << " note " << s.note;
        }
    }
}

TEST(ChordPerformance, AccentLiftsTheTopAndSoftensTheRest) {
    struct Case {
        Options options;
        int played;
        std::vector<int> velocities;  // lowest note first
    };
    const Case cases[] = {
        // 100 x (1 - 0.1) for the bass, x (1 - 0.2) inside, x (1 + 0.18) on top.
        {with(kTriadOverBass, {{"accent", 1}}), 100, {90, 80, 80, 118}},
        // A fixed 64 at half accent: 60.8, 57.6 and 69.76, rounded.
        {with(kTriadOverBass, {{"accent", 0.5}, {"velocity", 64}}), 10, {61, 58, 58, 70}},
        // No bass: the lowest voice is an inner one.
        {with(kTriadOverBass, {{"accent", 1}, {"bass", 0}}), 100, {80, 80, 118}},
        // 127 lifted stays 127; a fixed velocity without accent is that velocity.
        {with(kTriadOverBass, {{"accent", 1}}), 127, {114, 102, 102, 127}},
        {with(kTriadOverBass, {{"velocity", 33}}), 120, {33, 33, 33, 33}},
    };
    for (const Case& c : cases) {
        DeviceRig rig = chord_rig(c.options);
        std::vector<Sent> struck = ons(
            rig.run_events(256, BlockSizes::fixed(256), {{at(0, note_on(48, static_cast<std::uint8_t>(c.played)))}}));
        std::sort(struck.begin(), struck.end(), [](const Sent& x, const Sent& y) { return x.note < y.note; });
        std::vector<int> velocities;
        for (const Sent& s : struck) velocities.push_back(s.velocity);
        EXPECT_EQ(velocities, c.velocities) << c.played;
    }
}

TEST(ChordPerformance, LatchHoldsUntilTheNextChordOrUntilItIsSwitchedOff) {
    DeviceRig rig = chord_rig({{"latch", 1}});
    const std::vector<TimedNote> first =
        rig.run_events(1000, BlockSizes::fixed(250), {{at(0, note_on(48, 100)), at(400, note_off(48))}});
    EXPECT_TRUE(offs(first).empty());
    const std::vector<Sent> first_notes = ons(first);
    // The next chord ends the latched one first; shared notes come back at once.
    const std::vector<TimedNote> second = shifted(
        rig.run_events(1000, BlockSizes::fixed(250), {{at(100, note_on(50, 100)), at(300, note_off(50))}}), 1000);
    std::multiset<int> ended;
    for (const Sent& s : offs(second)) {
        EXPECT_EQ(s.frame, 1100u);
        ended.insert(s.note);
    }
    std::multiset<int> held;
    for (const Sent& s : first_notes) held.insert(s.note);
    EXPECT_EQ(ended, held);
    // A single passed-through note is released as usual.
    const std::vector<TimedNote> single =
        shifted(rig.run_events(1000, BlockSizes::fixed(250), {{at(0, note_on(30, 90)), at(50, note_off(30))}}), 2000);
    EXPECT_EQ(offs(single), (std::vector<Sent>{{2050, 30, 0}}));
    // Latch off: the chord let go of while latched ends at the next block's start.
    rig.apply_options(with(rig.options(), {{"latch", 0}}));
    const std::vector<Sent> ended_off = offs(shifted(rig.run_events(500, BlockSizes::fixed(250), {}), 3000));
    ASSERT_EQ(ended_off.size(), ons(second).size());
    for (const Sent& s : ended_off) EXPECT_EQ(s.frame, 3000u);
}

TEST(ChordPerformance, AllNotesOffOnAnyChannelEndsEverythingThenPassesTheController) {
    for (std::uint8_t number : {123, 120}) {
        DeviceRig rig = chord_rig(with(kTriadOverBass, {{"strum_ms", 100}}));
        const std::vector<TimedNote> keys = {at(0, note_on(48, 100)), at(10, note_on(30, 90)),
                                             at(6000, controller(number, 0, 4)), at(7000, note_off(48)),
                                             at(7000, note_off(30))};
        const std::vector<TimedNote> sent = rig.run_events(20000, BlockSizes::fixed(512), keys);
        std::set<int> sounded;
        for (const Sent& s : ons(sent)) sounded.insert(s.note);
        EXPECT_EQ(sounded.size(), 4u);  // bass, two voices (the third was due at 9600) and the single note
        std::set<int> ended;
        for (const Sent& s : offs(sent)) {
            EXPECT_EQ(s.frame, 6000u);
            ended.insert(s.note);
        }
        EXPECT_EQ(ended, sounded);
        ASSERT_FALSE(sent.empty());
        const TimedNote& last = sent.back();
        EXPECT_EQ(last.frame, 6000u);
        EXPECT_EQ(last.event.status, 0xB4);
        EXPECT_EQ(last.event.data1, number);
        for (std::size_t k = 0; k < 8; ++k) EXPECT_EQ(status_value(rig, kSoundingMaskSlot + k), 0.0f);
    }
}

TEST(ChordPerformance, OtherEventsPassUnchangedAtTheirFrame) {
    DeviceRig rig = chord_rig();
    const NoteEvent program{0, 0xC3, 5, 0, 2};
    const NoteEvent bend = korvane::testing::pitch_bend(12000, 2);
    const NoteEvent wheel = controller(1, 64, 9);
    const std::vector<TimedNote> sent =
        rig.run_events(300, BlockSizes::fixed(100), {{at(5, program), at(150, bend), at(299, wheel)}});
    ASSERT_EQ(sent.size(), 3u);
    const NoteEvent expected[] = {program, bend, wheel};
    const std::uint64_t frames[] = {5, 150, 299};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[i].frame, frames[i]);
        EXPECT_EQ(sent[i].event.status, expected[i].status);
        EXPECT_EQ(sent[i].event.data1, expected[i].data1);
        EXPECT_EQ(sent[i].event.data2, expected[i].data2);
        EXPECT_EQ(sent[i].event.size, expected[i].size);
    }
}

// Runs the device directly: the framework's rig has no bypass flag.
struct DirectRun {
    ChordDevice device;
    std::array<NoteEvent, 256> storage{};
    std::vector<TimedNote> sent;
    std::uint64_t clock = 0;

    explicit DirectRun(const Options& options) {
        device.prepare(48000.0f, 1024);
        device.apply_options(options);
    }
    void block(std::size_t frames, std::vector<NoteEvent> input, bool bypass, std::size_t capacity = 256,
               std::vector<NoteEvent> from_context = {}) {
        NoteEventList out(std::span<NoteEvent>(storage).first(capacity));
        ProcessContext context;
        context.events = from_context;
        device.process_events(frames, context, input, bypass, out);
        for (const NoteEvent& e : out.events()) sent.push_back({clock + e.frame, e});
        clock += frames;
    }
};

TEST(ChordPerformance, BypassPassesKeysAsTheyAreAndDropsWhatWasStillToCome) {
    DirectRun run(with(kTriadOverBass, {{"strum_ms", 100}}));
    run.block(1000, {note_on(48, 100)}, false);
    ASSERT_EQ(ons(run.sent).size(), 2u);  // bass and lowest voice; two more were still to come
    run.sent.clear();
    // Bypass on: the two waiting notes never sound; keys pass one for one.
    run.block(1000, {{100, 0x90, 60, 77, 3}, {200, 0x80, 60, 0, 3}}, true);
    run.block(10000, {{0, 0x80, 48, 0, 3}}, true);
    EXPECT_EQ(ons(run.sent), (std::vector<Sent>{{1100, 60, 77}}));
    std::vector<Sent> ended = offs(run.sent);
    ASSERT_EQ(ended.size(), 3u);
    EXPECT_EQ(ended[0], (Sent{1200, 60, 0}));
    EXPECT_EQ(ended[1].frame, 2000u);  // the struck bass and voice end with their key
    EXPECT_EQ(ended[2].frame, 2000u);
}

TEST(ChordPerformance, AFullOutputListDropsAndCounts) {
    DirectRun run(kTriadOverBass);
    run.block(256, {note_on(48, 100)}, false, 3);
    EXPECT_EQ(run.sent.size(), 3u);
    EXPECT_EQ(run.device.meters()->value(kDroppedSlot), 1.0f);
    // Passed-through events are left out without counting.
    run.block(256, {{0, 0xC0, 1, 0, 2}, {1, 0xC0, 2, 0, 2}}, false, 1);
    EXPECT_EQ(run.device.meters()->value(kDroppedSlot), 1.0f);
}

TEST(ChordPerformance, EventsInFrameOrderTheContextsFirst) {
    // A strike from the context and a release from the input on the same frame: struck, then released.
    DirectRun run(kTriadOverBass);
    run.block(256, {{10, 0x80, 48, 0, 3}}, false, 256, {{10, 0x90, 48, 100, 3}});
    EXPECT_EQ(ons(run.sent).size(), 4u);
    EXPECT_EQ(offs(run.sent).size(), 4u);
    for (const TimedNote& n : run.sent) EXPECT_EQ(n.frame, 10u);
    // Offsets past the block count as its last frame, and a note listed after
    // a later one waits for it; the output comes sorted by frame.
    run.sent.clear();
    run.block(256, {{40, 0x90, 52, 100, 3}, {4000, 0x90, 50, 100, 3}, {3, 0x90, 30, 100, 3}}, false);
    ASSERT_FALSE(run.sent.empty());
    EXPECT_EQ(run.sent.front().frame, 256u + 40);
    for (std::size_t i = 1; i < run.sent.size(); ++i) EXPECT_LE(run.sent[i - 1].frame, run.sent[i].frame);
    EXPECT_EQ(run.sent.back().frame, 256u + 255);
    EXPECT_EQ(std::count_if(run.sent.begin(), run.sent.end(), [](const TimedNote& n) { return n.frame == 256 + 40; }),
              4);
}

TEST(ChordPerformance, StatusShowsSoundingNotesHeldChordsAndKeys) {
    DeviceRig rig = chord_rig(kTriadOverBass);
    const std::vector<Sent> struck =
        ons(rig.run_events(256, BlockSizes::fixed(256), {{at(0, note_on(48, 100)), at(1, note_on(60, 100))}}));
    std::array<unsigned, 8> sounding{};
    for (const Sent& s : struck) sounding[static_cast<std::size_t>(s.note / 16)] |= 1u << (s.note % 16);
    for (std::size_t k = 0; k < 8; ++k)
        EXPECT_EQ(status_value(rig, kSoundingMaskSlot + k), static_cast<float>(sounding[k])) << k;
    EXPECT_EQ(status_value(rig, kHeldChordSlot), static_cast<float>(1u << 0 | 1u << 7));  // main 1, rich 1
    EXPECT_EQ(status_value(rig, kHeldChordSlot + 1), 0.0f);
    EXPECT_EQ(status_value(rig, kLastChordSlot), 8.0f);
    EXPECT_EQ(status_value(rig, kChordCountSlot), 2.0f);
    EXPECT_EQ(status_value(rig, kActiveKeySlot + 3), static_cast<float>(1u << 0 | 1u << 12));  // keys 48 and 60
    rig.run_events(256, BlockSizes::fixed(256), {{at(0, note_on(70, 100))}});  // rich colour 5: index 23
    EXPECT_EQ(status_value(rig, kHeldChordSlot + 1), static_cast<float>(1u << 11));
    EXPECT_EQ(status_value(rig, kLastChordSlot), 24.0f);
}

}  // namespace
}  // namespace korvane::verdant
