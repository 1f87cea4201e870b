// The note clock's arithmetic at 120 bpm and 48 kHz: a 1/16 step is 6000 samples.
#include "engine/dsp/quill/quill_arpeggiator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/tempo/tempo_map.h"

namespace korvane::dsp {
namespace {

// A step of 6000 samples is not a whole number of 256-sample blocks (23.4375), so most steps land
// inside a block and next_event's limit decides which block delivers them.
constexpr double kStep = 6000.0;
constexpr std::uint64_t kBlock = 256;

// Only the arpeggiator is switched on; with the default gate of 0.5, each note-off comes 3000
// samples after its note-on.
QuillPattern arpeggio(unsigned mode, unsigned octaves = 1, float gate = 0.5f) {
    QuillPattern p;
    p.arp_on = true;
    p.mode = mode;
    p.octaves = octaves;
    p.gate = gate;
    return p;
}

// The pattern length is the number of steps given, so a two-step vector repeats every 12000
// samples.
QuillPattern sequence(std::vector<QuillStep> steps, float gate = 0.5f) {
    QuillPattern p;
    p.seq_on = true;
    p.length = static_cast<unsigned>(steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) p.steps[i] = steps[i];
    p.gate = gate;
    return p;
}

// The clock driven as process drives it: block by block along a transport.
struct Driven {
    QuillArpeggiator clock;
    // The device's own sample count advances only in stopped blocks and is the clock's time line
    // while the transport is stopped.
    std::uint64_t own = 0;
    std::vector<QuillClockEvent> events;

    explicit Driven(const QuillPattern& p) {
        clock.set_pattern(p);
        clock.set_step_length(kStep);
    }
    // One block at `position` (the own counter when stopped), with keys pressed at its start.
    void block(bool playing, std::uint64_t position, std::vector<std::uint8_t> keys = {},
               const TempoMap* map = nullptr) {
        // Keys and the event limit share one time line: the transport position while playing, the
        // own counter while stopped.
        const std::uint64_t base = playing ? position : own;
        // follow_transport comes before key_down, the order the header gives for a block's
        // transport and its events.
        clock.follow_transport(playing, position, own, map, 48000.0f, kBlock);
        for (std::uint8_t k : keys) clock.key_down(k, 100, playing, base);
        while (auto e = clock.next_event(base + kBlock)) events.push_back(*e);
        // The own counter steps on after the block, so consecutive stopped blocks sit 256 samples
        // apart.
        if (!playing) own += kBlock;
    }
    // Whole blocks run from `from` while their start is below `to`, so the last one may reach up
    // to 255 samples past `to`: play(kBlock, 20000) ends with the block from 19968 to 20224.
    void play(std::uint64_t from, std::uint64_t to) {
        for (std::uint64_t p = from; p < to; p += kBlock) block(true, p);
    }
    // Legato events count as notes too, so a tied or full-gate step still shows its pitch here.
    std::vector<std::uint8_t> notes_on() const {
        std::vector<std::uint8_t> n;
        for (const auto& e : events)
            if (e.tag != kClockNoteOff) n.push_back(e.note);
        return n;
    }
    std::vector<std::uint64_t> times(std::uint8_t tag) const {
        std::vector<std::uint64_t> t;
        for (const auto& e : events)
            if (e.tag == tag) t.push_back(e.time);
        return t;
    }
};

TEST(QuillClock, TheFirstStepFallsOnTheTransportGridAfterTheKey) {
    Driven d(arpeggio(kArpUp));
    // With no key yet, 39 blocks run up to 9984 and the clock stays idle.
    d.play(0, 9984);
    // The block from 9984 is driven by hand so the key can fall at 10000, inside the block rather
    // than at its start.
    d.clock.follow_transport(true, 9984, 0, nullptr, 48000.0f, kBlock);
    d.clock.key_down(60, 100, true, 10000);  // a key at 10000, mid-block
    while (auto e = d.clock.next_event(9984 + kBlock)) d.events.push_back(*e);
    d.play(9984 + kBlock, 20000);
    ASSERT_FALSE(d.events.empty());
    // The grid runs from transport 0 in 6000-sample steps; the first grid point at or after 10000
    // is 12000.
    EXPECT_EQ(d.events[0].time, 12000u);
    EXPECT_EQ(d.events[0].tag, kClockNoteOn);
    // Half a step of gate puts the off at 12000 + 3000; the next step follows at 18000, and the
    // run stops at 20000, before the third.
    EXPECT_EQ(d.times(kClockNoteOff), (std::vector<std::uint64_t>{15000}));
    EXPECT_EQ(d.times(kClockNoteOn), (std::vector<std::uint64_t>{12000, 18000}));

    // Stopped, the first step sounds at once, on the device's own count.
    Driven free(arpeggio(kArpUp));
    // A stopped block without keys moves the own counter from 0 to 256, so the key arrives at own
    // count 256.
    free.block(false, 0);
    free.block(false, 0, {60});
    EXPECT_EQ(free.events.at(0).time, kBlock);
}

TEST(QuillClock, ArpeggioModesOrderTheHeldNotes) {
    struct Case {
        const char* what;
        unsigned mode, octaves;
        std::vector<std::uint8_t> keys;
        std::vector<std::uint8_t> expected;
    };
    // up_down climbs the six notes of two octaves and comes back without repeating the top or the
    // bottom, so 60 up to 79 and back to 64 is ten steps. Octave counts above four clamp to four,
    // and a transposed note above 127 is held at 127: 100 + 36 becomes 127.
    const Case cases[] = {
        {"up, two octaves", kArpUp, 2, {60, 64, 67}, {60, 64, 67, 72, 76, 79, 60, 64, 67, 72, 76, 79}},
        {"down, two octaves", kArpDown, 2, {60, 64, 67}, {79, 76, 72, 67, 64, 60, 79, 76, 72, 67, 64, 60}},
        {"up_down has a period of 10", kArpUpDown, 2, {60, 64, 67}, {60, 64, 67, 72, 76, 79, 76, 72, 67, 64, 60, 64}},
        {"up_down over one note", kArpUpDown, 1, {62}, {62, 62, 62, 62}},
        {"order keeps the order played", kArpOrder, 1, {67, 60, 64}, {67, 60, 64, 67, 60, 64}},
        {"up sorts what was played", kArpUp, 1, {67, 60, 64}, {60, 64, 67, 60, 64, 67}},
        {"four octaves at most", kArpUp, 9, {60}, {60, 72, 84, 96, 60}},
        {"the top octave stops at 127", kArpUp, 4, {100}, {100, 112, 124, 127, 100}},
        {"an unknown mode plays up", 9, 1, {64, 60}, {60, 64, 60}},
    };
    for (const Case& c : cases) {
        Driven d(arpeggio(c.mode, c.octaves));
        // All keys land at transport 0, which is on the grid, so the first step sounds at 0.
        d.block(true, 0, c.keys);
        // Steps at 0, 6000, … (n−1)·6000 fall inside the run; ending 1000 before n·6000 keeps the
        // next step out, even with the last block running up to 255 samples past the end.
        d.play(kBlock, static_cast<std::uint64_t>(kStep) * c.expected.size() - 1000);
        EXPECT_EQ(d.notes_on(), c.expected) << c.what;
    }
}

TEST(QuillClock, RandomModeDrawsFromTheXorshiftGenerator) {
    Driven d(arpeggio(kArpRandom, 2));
    d.block(true, 0, {60, 64, 67});
    d.play(kBlock, 20 * 6000 - 1000);
    // The generator starts from the clock's kSeed and steps once per note with the 13/17/5
    // xorshift.
    std::uint32_t x = 0x51ED2701u;
    const std::uint8_t sorted[] = {60, 64, 67};
    std::vector<std::uint8_t> expected;
    for (int i = 0; i < 20; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // There are six choices, two octaves of three held notes: the quotient by 3 picks the
        // octave and the remainder picks the note in sorted order, so index 4 gives 12 + 64 = 76.
        const std::uint32_t index = x % 6;
        expected.push_back(static_cast<std::uint8_t>(12 * (index / 3) + sorted[index % 3]));
    }
    EXPECT_EQ(d.notes_on(), expected);
}

TEST(QuillClock, SwingDelaysEveryOddStepAndItsNoteOff) {
    QuillPattern p = arpeggio(kArpUp, 1, 0.5f);
    // A swing of 0.33 moves each odd step 0.33 × 6000 = 1980 samples later: step 1 from 6000 to
    // 7980, step 3 from 18000 to 19980; even steps stay put.
    p.swing = 0.33f;
    Driven d(p);
    d.block(true, 0, {60});
    d.play(kBlock, 23000);
    EXPECT_EQ(d.times(kClockNoteOn), (std::vector<std::uint64_t>{0, 7980, 12000, 19980}));
    // Each off is half a step (3000) after its own shifted on, so the offs of odd steps move by
    // the same 1980.
    EXPECT_EQ(d.times(kClockNoteOff), (std::vector<std::uint64_t>{3000, 10980, 15000, 22980}));
}

TEST(QuillClock, AFullGateTiesTheNotesIntoGlidingLegatos) {
    // At full gate no note-off falls before the next step, so the steps at 6000, 12000 and 18000
    // follow the first note as gliding legatos.
    Driven d(arpeggio(kArpUp, 1, 1.0f));
    d.block(true, 0, {60, 67});
    d.play(kBlock, 20000);
    ASSERT_EQ(d.events.size(), 4u);
    EXPECT_EQ(d.events[0].tag, kClockNoteOn);
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(d.events[i].tag, kClockLegato) << i;
        EXPECT_TRUE(d.events[i].glide) << i;
    }
    EXPECT_TRUE(d.times(kClockNoteOff).empty());
}

TEST(QuillClock, SequencerTiesRestsAccentsAndGlides) {
    // Step fields in order: on, tie, accent, glide, note offset.
    const QuillStep on{true, false, false, false, 0};
    const QuillStep tie{true, true, false, false, 0};
    const QuillStep rest{false, false, false, false, 0};
    struct Expected {
        std::uint64_t time;
        std::uint8_t tag, note;
    };
    struct Case {
        const char* what;
        std::vector<QuillStep> steps;
        std::vector<Expected> events;  // over the first four steps
    };
    // In the first case, the tie holds 60 into step 1, which arrives as a legato to 67 with no off
    // at 6000; step 1 is untied, so its off comes at 9000, and step 3 sounds at 18000. In the
    // second, the note tied through the rest ends at 12000, in the same sample as step 2's note,
    // off first. The third has length 2, so offsets −12 and +24 from key 60 alternate: 48, 84.
    const Case cases[] = {
        {"a tied step runs into the next as a legato",
         {tie, {true, false, false, false, 7}, rest, on},
         {{0, kClockNoteOn, 60}, {6000, kClockLegato, 67}, {9000, kClockNoteOff, 67}, {18000, kClockNoteOn, 60}}},
        {"a rest after a tie lets the note ring",
         {tie, rest, on, rest},
         {{0, kClockNoteOn, 60}, {12000, kClockNoteOff, 60}, {12000, kClockNoteOn, 60}, {15000, kClockNoteOff, 60}}},
        {"offsets transpose from the held key",
         {{true, false, false, false, -12}, {true, false, false, false, 24}},
         {{0, kClockNoteOn, 48},
          {3000, kClockNoteOff, 48},
          {6000, kClockNoteOn, 84},
          {9000, kClockNoteOff, 84},
          {12000, kClockNoteOn, 48},
          {15000, kClockNoteOff, 48},
          {18000, kClockNoteOn, 84}}},
    };
    for (const Case& c : cases) {
        Driven d(sequence(c.steps));
        // Key 60 is the transposing key for every step offset.
        d.block(true, 0, {60});
        d.play(kBlock, 20000);
        ASSERT_EQ(d.events.size(), c.events.size()) << c.what;
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            EXPECT_EQ(d.events[i].time, c.events[i].time) << c.what << " event " << i;
            EXPECT_EQ(d.events[i].tag, c.events[i].tag) << c.what << " event " << i;
            EXPECT_EQ(d.events[i].note, c.events[i].note) << c.what << " event " << i;
        }
    }
    // Accent plays at full velocity; glide slides into the next step.
    Driven d(sequence({{true, false, true, true, 0}, {true, false, false, false, 5}}));
    d.block(true, 0, {60});
    d.play(kBlock, 7000);
    ASSERT_GE(d.events.size(), 2u);
    EXPECT_EQ(d.events[0].velocity, 127);
    EXPECT_TRUE(d.events[0].accent);
    // The glide set on step 0 shows on the legato into step 1 (60 + 5 = 65), which is back at the
    // key's velocity of 100.
    EXPECT_EQ(d.events[1].tag, kClockLegato);
    EXPECT_TRUE(d.events[1].glide);
    EXPECT_EQ(d.events[1].note, 65);
    EXPECT_EQ(d.events[1].velocity, 100);
}

TEST(QuillClock, LatchKeepsThePatternAndTheNextChordReplacesIt) {
    QuillPattern p = arpeggio(kArpUp);
    p.arp_latch = true;
    Driven d(p);
    d.block(true, 0, {60, 64});
    // While latched, letting go of a key ends nothing and the pattern keeps going.
    EXPECT_FALSE(d.clock.key_up(60).has_value());
    EXPECT_FALSE(d.clock.key_up(64).has_value());
    // Steps at 0, 6000, 12000 and 18000 alternate the two latched notes.
    d.play(kBlock, 24000 - 1000);
    EXPECT_EQ(d.notes_on(), (std::vector<std::uint8_t>{60, 64, 60, 64}));
    d.events.clear();
    // 23040 is the block start (90 × 256) just before step 4; steps 4 and 5, at 24000 and 30000,
    // both play the new key 67.
    d.block(true, 23040, {67});
    d.play(23040 + kBlock, 36000 - 1000);
    EXPECT_EQ(d.notes_on(), (std::vector<std::uint8_t>{67, 67}));

    // The sequencer, latched and released, transposes from the last pattern note.
    QuillPattern s = sequence({{true, false, false, false, 2}});
    s.seq_latch = true;
    Driven q(s);
    q.block(true, 0, {50});
    // With the key released, steps at 0 and 6000 still play 50 + 2 = 52.
    q.clock.key_up(50);
    q.play(kBlock, 11000);
    EXPECT_EQ(q.notes_on(), (std::vector<std::uint8_t>{52, 52}));
}

TEST(QuillClock, WithoutLatchTheLastKeyUpEndsThePattern) {
    Driven d(arpeggio(kArpUp));
    d.block(true, 0, {60});
    // Step 0's note began at 0, and its off at 3000 lies beyond the first block, so key_up hands
    // 60 back for the caller to end.
    EXPECT_EQ(d.clock.key_up(60), std::optional<std::uint8_t>(60));  // it was sounding
    EXPECT_FALSE(d.clock.running());
    EXPECT_EQ(d.clock.displayed_step(), -1);
}

TEST(QuillClock, ATempoChangeKeepsTheNextStepInPlace) {
    Driven d(arpeggio(kArpUp));
    d.block(true, 0, {60});
    // The block from 6912 ends at 7168, past step 1 at 6000 but before step 2.
    d.play(kBlock, 7000);  // steps at 0 and 6000 have played
    const std::uint64_t next = d.clock.next_step();
    d.clock.set_step_length(3000.0);
    d.events.clear();
    d.play(7168, 20000);
    // The pending step keeps its old time, 2 × 6000 = 12000, while the step after it already uses
    // the new length: 12000 + 3000.
    EXPECT_EQ(d.times(kClockNoteOn).front(), next * 6000);
    EXPECT_EQ(d.times(kClockNoteOn)[1], next * 6000 + 3000);
}

TEST(QuillClock, EveryStartOfPlayAlignsToTheGrid) {
    // Running since the first block, then stopped with the own counter still at 0.
    Driven d(arpeggio(kArpUp, 1, 1.0f));
    d.block(true, 0, {60});
    d.play(kBlock, 24000);
    // Four stopped blocks cover own counts 0 to 1024; whatever they produce is cleared below.
    for (int i = 0; i < 4; ++i) d.block(false, 0);
    d.events.clear();
    // Play resumes at 480000, which is step 80 of the grid.
    d.block(true, 480000);
    d.play(480000 + kBlock, 480000 + 7000);
    // One step at 480000 and the next on the grid; not the 80 missed ones at once.
    EXPECT_EQ(d.times(kClockNoteOn).size() + d.times(kClockLegato).size(), 2u);
    EXPECT_EQ(d.events.front().time, 480000u);
}

TEST(QuillClock, ALoopOrASeekWhilePlayingRealigns) {
    Driven back(arpeggio(kArpUp, 1, 1.0f));
    back.block(true, 0, {60});
    back.play(kBlock, 96000);
    back.events.clear();
    // The transport jumps back from 96000 to 0 while playing; at full gate the two events are the
    // steps at 0 and 6000.
    back.play(0, 7000);  // looped back to the start
    EXPECT_EQ(back.events.size(), 2u);
    EXPECT_EQ(back.events.front().time, 0u);

    Driven ahead(arpeggio(kArpUp, 1, 1.0f));
    ahead.block(true, 0, {60});
    ahead.play(kBlock, 12000);
    ahead.events.clear();
    // The seek is a jump forward of 468000 samples; the two events are the steps at 480000 and
    // 486000.
    ahead.play(480000, 487000);  // a seek forward
    EXPECT_EQ(ahead.events.size(), 2u);
    EXPECT_EQ(ahead.events.front().time, 480000u);
}

TEST(QuillClock, SwitchingLatchOffEndsOrNarrowsAPattern) {
    QuillPattern latched = arpeggio(kArpUp);
    latched.arp_latch = true;
    QuillPattern unlatched = latched;
    unlatched.arp_latch = false;

    Driven alone(latched);
    alone.block(true, 0, {60, 64});
    alone.clock.key_up(60);
    alone.clock.key_up(64);
    // At 1000 the step-0 note 60 is still sounding, since its off is due at 3000.
    alone.play(kBlock, 1000);
    const QuillPatternChange change = alone.clock.set_pattern(unlatched);
    EXPECT_EQ(change.kind, QuillPatternChange::kLatchEnded);
    EXPECT_EQ(change.sounding, std::optional<std::uint8_t>(60));
    EXPECT_FALSE(alone.clock.running());

    Driven held(latched);
    held.block(true, 0, {60, 64});
    held.clock.key_up(60);
    // Key 64 is still down, so the clock keeps running on that key alone.
    EXPECT_EQ(held.clock.set_pattern(unlatched).kind, QuillPatternChange::kNothing);
    held.events.clear();
    // Step 0's events were cleared, and the steps at 6000, 12000 and 18000 play only 64.
    held.play(kBlock, 24000 - 1000);
    EXPECT_EQ(held.notes_on(), (std::vector<std::uint8_t>{64, 64, 64}));
}

TEST(QuillClock, PatternModeOffStopsTheClockAndHandsBackTheSoundingNote) {
    Driven d(arpeggio(kArpUp));
    d.block(true, 0, {60});
    // A default QuillPattern has both arp_on and seq_on false, so pattern mode ends.
    const QuillPatternChange change = d.clock.set_pattern(QuillPattern{});
    EXPECT_EQ(change.kind, QuillPatternChange::kEnded);
    EXPECT_EQ(change.sounding, std::optional<std::uint8_t>(60));
    EXPECT_FALSE(d.clock.running());
    // Ending pattern mode also empties the held keys.
    EXPECT_TRUE(d.clock.held().empty());
    EXPECT_EQ(d.clock.set_pattern(arpeggio(kArpUp)).kind, QuillPatternChange::kBegan);
}

TEST(QuillClock, TheSequenceRestartsAtEachMeterChangeOfATempoMap) {
    TempoMap map;
    map.segments.push_back({0.0, 0.0, 120.0, 120.0, std::numeric_limits<double>::infinity()});
    map.meter_changes.push_back({0.0, 0.0, 4, 4});
    map.meter_changes.push_back({0.0, 6.0, 3, 4});  // beat 6 = 144000 samples = step 24
    std::vector<QuillStep> steps;
    // Step k transposes by k, so each note shows which step played it.
    for (int k = 0; k < 16; ++k) steps.push_back({true, false, false, false, static_cast<std::int8_t>(k)});
    Driven d(sequence(steps));
    d.block(true, 0, {40}, &map);
    // Blocks up to 161000 cover steps 0 to 26, 27 notes in all.
    for (std::uint64_t p = kBlock; p < 27 * 6000 - 1000; p += kBlock) d.block(true, p, {}, &map);
    const std::vector<std::uint8_t> notes = d.notes_on();
    ASSERT_EQ(notes.size(), 27u);
    // Before the meter change the 16-step sequence wraps by itself, so step 16 plays 40 again.
    for (std::size_t k = 0; k < 24; ++k) EXPECT_EQ(notes[k], 40 + k % 16) << k;
    // At step 24 the sequence starts over from step 0, instead of playing step 8 (48).
    EXPECT_EQ(notes[24], 40);
    EXPECT_EQ(notes[25], 41);
}

}  // namespace
}  // namespace korvane::dsp
