// The chord arpeggiator against grid times, step orders and pattern hits
// worked out by hand at 120 bpm and 48 kHz: a beat is 24000 samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "engine/testing/note_stream.h"
#include "engine/verdant/device/chord_test_support.h"

namespace korvane::verdant {
namespace {

using korvane::testing::BlockSizes;
using korvane::testing::note_off;
using korvane::testing::note_on;
using namespace korvane::verdant::testing;

// Key 48 plays a plain C triad: 60, 64, 67.
const char* kTriadText = R"({"set":"Classic House","custom":["C","Em"]})";
const Options kTriad = {{"key", 0}, {"scale", 0}, {"voicing", 1}, {"bass", 0}};

RigSettings playing_from(std::uint64_t position) {
    RigSettings settings;
    settings.transport.playing = true;
    settings.transport.position = position;
    return settings;
}

TEST(ChordArpeggiator, TheKeyPlaysThePlainTriad) {
    DeviceRig rig = chord_rig(kTriad, kTriadText);
    const std::vector<Sent> struck = ons(rig.run_events(256, BlockSizes::fixed(256), {{at(0, note_on(48, 100))}}));
    EXPECT_EQ(notes_of(struck), (std::vector<int>{60, 64, 67}));
}

TEST(ChordArpeggiator, StepsFallOnTheSongsGridWhilePlaying) {
    DeviceRig rig = chord_rig(with(kTriad, {{"arp", 1}}), kTriadText, playing_from(0));
    // Struck at song beat 1.1: the first step is the grid point at beat 1.25, step 5 of the song.
    const std::vector<TimedNote> sent =
        rig.run_events(48000, BlockSizes::cycle({500, 1024, 7}), {{at(26400, note_on(48, 100))}});
    const std::vector<Sent> struck = ons(sent), ended = offs(sent);
    ASSERT_EQ(struck.size(), 3u);
    EXPECT_EQ(struck[0], (Sent{30000, 67, 100}));  // step 5 of up over three notes: the third
    EXPECT_EQ(struck[1], (Sent{36000, 60, 100}));
    EXPECT_EQ(struck[2], (Sent{42000, 64, 100}));
    ASSERT_EQ(ended.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(ended[i].frame, struck[i].frame + 3600);  // 0.6 of 6000
}

TEST(ChordArpeggiator, StoppedStepsCountFromTheChord) {
    DeviceRig rig = chord_rig(with(kTriad, {{"arp", 1}}), kTriadText);
    const std::vector<Sent> struck =
        ons(rig.run_events(45000, BlockSizes::fixed(512), {{at(26400, note_on(48, 100))}}));
    EXPECT_EQ(struck, (std::vector<Sent>{{26400, 60, 100}, {32400, 64, 100}, {38400, 67, 100}, {44400, 60, 100}}));
}

TEST(ChordArpeggiator, OrdersOverOctaves) {
    struct Case {
        double mode, octaves;
        std::vector<int> notes;
    };
    const Case cases[] = {
        {1, 2, {60, 64, 67, 72, 76, 79, 60}},
        {2, 2, {79, 76, 72, 67, 64, 60, 79}},
        {3, 2, {60, 64, 67, 72, 76, 79, 76, 72, 67, 64, 60, 64}},
        {3, 1, {60, 64, 67, 64, 60, 64}},
        {1, 4, {60, 64, 67, 72, 76, 79, 84, 88, 91, 96, 100, 103, 60}},
    };
    for (const Case& c : cases) {
        DeviceRig rig = chord_rig(with(kTriad, {{"arp", c.mode}, {"arp_octaves", c.octaves}}), kTriadText);
        const std::size_t steps = c.notes.size();
        const std::vector<Sent> struck =
            ons(rig.run_events(6000 * steps, BlockSizes::fixed(1000), {{at(0, note_on(48, 100))}}));
        EXPECT_EQ(notes_of(struck), c.notes) << "mode " << c.mode << ", " << c.octaves << " octaves";
    }
}

TEST(ChordArpeggiator, OctavesStopAtTheTopNote) {
    const Options high = with(kTriad, {{"range_lo", 100}, {"range_hi", 112}});
    DeviceRig plain = chord_rig(high, kTriadText);
    const std::vector<int> chord =
        notes_of(ons(plain.run_events(256, BlockSizes::fixed(256), {{at(0, note_on(48, 100))}})));
    ASSERT_EQ(chord.size(), 3u);
    std::vector<int> expected;
    for (int octave = 0; octave < 4; ++octave)
        for (int n : chord) expected.push_back(std::min(n + 12 * octave, 127));
    ASSERT_EQ(expected.back(), 127);
    DeviceRig rig = chord_rig(with(high, {{"arp", 1}, {"arp_octaves", 4}}), kTriadText);
    const std::vector<Sent> struck =
        ons(rig.run_events(6000 * 12, BlockSizes::fixed(1000), {{at(0, note_on(48, 100))}}));
    EXPECT_EQ(notes_of(struck), expected);
}

TEST(ChordArpeggiator, RandomStepsDrawFromTheDevicesGenerator) {
    DeviceRig rig = chord_rig(with(kTriad, {{"arp", 4}, {"arp_octaves", 2}}), kTriadText);
    const std::vector<int> struck =
        notes_of(ons(rig.run_events(6000 * 16, BlockSizes::fixed(1000), {{at(0, note_on(48, 100))}})));
    std::uint32_t x = 0x9e3779b9u;
    const int notes[] = {60, 64, 67};
    std::vector<int> expected;
    for (int k = 0; k < 16; ++k) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const auto q = static_cast<int>(6.0 * static_cast<double>(x >> 8) / 16777216.0) % 6;
        expected.push_back(notes[q % 3] + 12 * (q / 3));
    }
    EXPECT_EQ(struck, expected);
}

struct Hit {
    std::uint64_t frame, length;
    int velocity;
    bool operator==(const Hit&) const = default;
};

void PrintTo(const Hit& h, std::ostream* os) { *os << h.frame << "+" << h.length << "@" << h.velocity; }

// The chord's hits: when its lowest note starts, how long it lasts and how hard.
std::vector<Hit> hits_of(const std::vector<TimedNote>& sent, int lowest) {
    std::vector<Hit> hits;
    std::vector<std::uint64_t> starts;
    for (const TimedNote& n : sent) {
        if (n.event.data1 != lowest) continue;
        if (is_on(n)) hits.push_back({n.frame, 0, n.event.data2});
        if (is_off(n) && !hits.empty() && hits.back().length == 0) hits.back().length = n.frame - hits.back().frame;
    }
    return hits;
}

TEST(ChordArpeggiator, RhythmPatternsStrikeTheWholeChordOnTheirHits) {
    struct Case {
        const char* name;
        double pattern, rate, velocity;
        std::uint64_t release, frames;  // the key let go before the next hit, so the last one ends
        std::vector<Hit> hits;
    };
    const Case cases[] = {
        // Beats 2 and 4 of every bar, 0.45 beats long, factors 1 and 0.95.
        {"twofour",
         14,
         0.25,
         0,
         2 * 96000,
         2 * 96000,
         {{24000, 10800, 100}, {72000, 10800, 95}, {120000, 10800, 100}, {168000, 10800, 95}}},
        // Held a whole bar, struck again at each bar.
        {"whole",
         0,
         0.25,
         0,
         3 * 96000 - 1000,
         3 * 96000 + 1000,
         {{0, 96000, 100}, {96000, 96000, 100}, {192000, 96000, 100}}},
        // At 1/16 the triplet pickups at 0.667 fall on the step at 0.75 (nearer than 0.5).
        {"church at 1/16",
         19,
         0.25,
         0,
         95000,
         100000,
         // Each pickup is struck again by the beat after it, 6000 samples on.
         {{0, 14880, 100},
          {18000, 6000, 55},
          {24000, 14880, 82},
          {42000, 6000, 60},
          {48000, 14880, 95},
          {66000, 6000, 55},
          {72000, 14880, 82},
          {90000, 7200, 60}}},
        // At 1/3 beat they have steps of their own; a fixed 90 x 0.55 is 49.5, rounded to 50.
        {"church at triplets",
         19,
         1.0 / 3,
         90,
         48000,
         48000,
         {{0, 14880, 90}, {16000, 7200, 50}, {24000, 14880, 74}, {40000, 7200, 54}}},
        // Half a step from two hits goes to the later: 0.75 lies between steps 0.5 and 1 at half-beat steps.
        {"stab at 1/8", 6, 0.5, 0, 48000, 48000, {{0, 7200, 100}, {24000, 5280, 82}, {36000, 7200, 90}}},
    };
    for (const Case& c : cases) {
        DeviceRig rig = chord_rig(
            with(kTriad, {{"arp", 6}, {"arp_pattern", c.pattern}, {"arp_rate", c.rate}, {"velocity", c.velocity}}),
            kTriadText, playing_from(0));
        const std::vector<TimedNote> sent =
            rig.run_events(c.frames, BlockSizes::fixed(1000), {{at(0, note_on(48, 30)), at(c.release, note_off(48))}});
        EXPECT_EQ(hits_of(sent, 60), c.hits) << c.name;
        // Every hit strikes all three notes together.
        EXPECT_EQ(ons(sent).size(), 3 * c.hits.size()) << c.name;
    }
}

TEST(ChordArpeggiator, HeldChordsArpeggiateTogetherWithoutRepeats) {
    DeviceRig plain = chord_rig(kTriad, kTriadText);
    std::set<int> both;
    for (const Sent& s :
         ons(plain.run_events(256, BlockSizes::fixed(256), {{at(0, note_on(48, 100)), at(0, note_on(50, 100))}})))
        both.insert(s.note);
    ASSERT_GT(both.size(), 3u);
    DeviceRig rig = chord_rig(with(kTriad, {{"arp", 5}}), kTriadText);
    const std::vector<TimedNote> sent =
        rig.run_events(18000, BlockSizes::fixed(1000), {{at(0, note_on(48, 100)), at(0, note_on(50, 100))}});
    for (std::uint64_t step : {0u, 6000u, 12000u}) {
        std::vector<int> at_step;
        for (const Sent& s : ons(sent))
            if (s.frame == step) at_step.push_back(s.note);
        EXPECT_EQ(at_step, std::vector<int>(both.begin(), both.end())) << step;
    }
}

TEST(ChordArpeggiator, ALoopOrSeekMovesItOntoTheNewGrid) {
    DeviceRig rig = chord_rig(with(kTriad, {{"arp", 1}}), kTriadText, playing_from(0));
    const std::vector<Sent> before = ons(rig.run_events(20000, BlockSizes::fixed(1000), {{at(0, note_on(48, 100))}}));
    EXPECT_EQ(notes_of(before), (std::vector<int>{60, 64, 67, 60}));
    // The host loops back to song sample 3000: the next grid point, song 6000, is 3000 samples on.
    rig.transport().position = 3000;
    const std::vector<Sent> after = ons(shifted(rig.run_events(10000, BlockSizes::fixed(1000), {}), 20000));
    EXPECT_EQ(after, (std::vector<Sent>{{23000, 64, 100}, {29000, 67, 100}}));
}

TEST(ChordArpeggiator, StartingOrStoppingTheTransportCountsAgainFromThatBlock) {
    DeviceRig rig = chord_rig(with(kTriad, {{"arp", 1}}), kTriadText, playing_from(0));
    rig.run_events(10000, BlockSizes::fixed(1000), {{at(100, note_on(48, 100))}});  // steps at 6000
    rig.transport().playing = false;
    const std::vector<Sent> stopped = ons(shifted(rig.run_events(13000, BlockSizes::fixed(1000), {}), 10000));
    EXPECT_EQ(stopped, (std::vector<Sent>{{10000, 60, 100}, {16000, 64, 100}, {22000, 67, 100}}));
    // Playing again from song beat 2.1: the next grid point is beat 2.25.
    rig.transport().playing = true;
    rig.transport().position = 50400;
    const std::vector<Sent> playing = ons(shifted(rig.run_events(12000, BlockSizes::fixed(1000), {}), 23000));
    EXPECT_EQ(playing, (std::vector<Sent>{{26600, 60, 100}, {32600, 64, 100}}));  // steps 9 and 10
}

TEST(ChordArpeggiator, LatchedChordsKeepTheGridAndReleasesEndOnTheirOwn) {
    DeviceRig rig = chord_rig(with(kTriad, {{"arp", 1}, {"latch", 1}}), kTriadText);
    const std::vector<TimedNote> first =
        rig.run_events(12000, BlockSizes::fixed(1000), {{at(0, note_on(48, 100)), at(1000, note_off(48))}});
    EXPECT_EQ(notes_of(ons(first)), (std::vector<int>{60, 64}));
    // A new chord replaces the latched one on the same grid: steps at 12000 and 18000.
    DeviceRig plain = chord_rig(kTriad, kTriadText);
    plain.run_events(256, BlockSizes::fixed(256), {{at(0, note_on(48, 100))}});
    const std::vector<int> second_chord =
        notes_of(ons(plain.run_events(256, BlockSizes::fixed(256), {{at(0, note_on(50, 100))}})));
    ASSERT_EQ(second_chord.size(), 3u);
    const std::vector<Sent> second =
        ons(shifted(rig.run_events(12000, BlockSizes::fixed(1000), {{at(0, note_on(50, 100))}}), 12000));
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].frame, 12000u);
    EXPECT_EQ(second[1].frame, 18000u);
    EXPECT_EQ(second[0].note, second_chord[2]);  // steps 2 and 3 of the same count
    EXPECT_EQ(second[1].note, second_chord[0]);

    // Unlatched: the release sends nothing; the last step's note ends after its gate.
    DeviceRig free = chord_rig(with(kTriad, {{"arp", 1}}), kTriadText);
    const std::vector<TimedNote> sent =
        free.run_events(20000, BlockSizes::fixed(1000), {{at(0, note_on(48, 100)), at(7000, note_off(48))}});
    EXPECT_EQ(ons(sent), (std::vector<Sent>{{0, 60, 100}, {6000, 64, 100}}));
    EXPECT_EQ(offs(sent), (std::vector<Sent>{{3600, 60, 0}, {9600, 64, 0}}));
}

TEST(ChordArpeggiator, AFullGateEndsEachNoteBeforeTheStepThatStrikesItAgain) {
    // Repeat at gate 1: every note-off falls on the next step's frame and must go first, or the
    // note would be struck over itself and the last one never end.
    DeviceRig rig = chord_rig(with(kTriad, {{"arp", 5}, {"arp_gate", 1}}), kTriadText);
    const std::vector<TimedNote> sent = rig.run_events(24000, BlockSizes::cycle({1000, 333, 6000}),
                                                       {{at(0, note_on(48, 100)), at(13000, note_off(48))}});
    struct Step {
        std::uint64_t frame;
        bool on;
        int note;
        bool operator==(const Step&) const = default;
    };
    std::vector<Step> expected;
    for (std::uint64_t t : {0u, 6000u, 12000u, 18000u}) {
        if (t > 0)
            for (int note : {60, 64, 67}) expected.push_back({t, false, note});
        if (t < 18000)
            for (int note : {60, 64, 67}) expected.push_back({t, true, note});
    }
    std::vector<Step> got;
    for (const TimedNote& n : sent) got.push_back({n.frame, is_on(n), n.event.data1});
    // The queue keeps no order among notes due together: each run of offs or ons is compared as a set.
    for (auto run = got.begin(); run != got.end();) {
        auto end =
            std::find_if(run, got.end(), [&](const Step& s) { return s.frame != run->frame || s.on != run->on; });
        std::sort(run, end, [](const Step& a, const Step& b) { return a.note < b.note; });
        run = end;
    }
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(got[i] == expected[i])
            << i << ": " << (got[i].on ? "on " : "off ") << got[i].note << "@" << got[i].frame;
}

TEST(ChordArpeggiator, SwitchedOffItsChordsSoundNothingUntilStruckAgain) {
    DeviceRig rig = chord_rig(with(kTriad, {{"arp", 1}}), kTriadText);
    rig.run_events(7000, BlockSizes::fixed(1000), {{at(0, note_on(48, 100))}});
    rig.apply_options(with(rig.options(), {{"arp", 0}}));
    EXPECT_TRUE(ons(rig.run_events(12000, BlockSizes::fixed(1000), {})).empty());
    const std::vector<TimedNote> again =
        rig.run_events(1000, BlockSizes::fixed(1000), {{at(0, note_off(48)), at(10, note_on(48, 100))}});
    EXPECT_EQ(notes_of(ons(again)), (std::vector<int>{60, 64, 67}));
}

}  // namespace
}  // namespace korvane::verdant
