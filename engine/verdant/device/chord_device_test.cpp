#include "engine/verdant/device/chord_device.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "engine/device/create_device.h"
#include "engine/testing/note_stream.h"
#include "engine/verdant/device/chord_test_support.h"

namespace korvane::verdant {
namespace {

using korvane::testing::BlockSizes;
using korvane::testing::note_off;
using korvane::testing::note_on;
using namespace korvane::verdant::testing;

// Deep House in A dorian: main 1 i9 is Am9, main 2 ii7 Bm7.
const std::uint16_t kAm9 = pitch_mask({9, 0, 4, 7, 11});
const std::uint16_t kBm7 = pitch_mask({11, 2, 6, 9});

std::uint16_t chord_of_key(DeviceRig& rig, std::uint8_t key) {
    const std::vector<TimedNote> strike = {at(0, note_on(key, 100)), at(100, note_off(key))};
    return classes_of(ons(rig.run_events(200, BlockSizes::fixed(200), strike)));
}

TEST(ChordDevice, ANewDevicePlaysDeepHouseInADorianBeforePrepare) {
    auto device = create_device("verdant");
    ASSERT_NE(dynamic_cast<ChordDevice*>(device.get()), nullptr);
    std::array<NoteEvent, 64> storage{};
    NoteEventList out(storage);
    const ProcessContext context;
    const NoteEvent strike[] = {note_on(48, 100)};
    device->process_events(256, context, strike, false, out);
    std::vector<Sent> sent;
    for (const NoteEvent& e : out.events()) {
        EXPECT_EQ(e.status, 0x90);
        EXPECT_EQ(e.frame, 0u);
        sent.push_back({e.frame, e.data1, e.data2});
    }
    EXPECT_EQ(classes_of(sent), kAm9);
    EXPECT_EQ(device->meters()->value(kLastChordSlot), 1.0f);
    EXPECT_EQ(device->meters()->sample_rate(), 48000.0f);
    EXPECT_EQ(device->latency(), 0u);
}

TEST(ChordDevice, PrepareKeepsTheRateAtOrAbove1000Hz) {
    const std::pair<float, float> rates[] = {{0.0f, 1000.0f},      {-5.0f, 1000.0f},
                                             {999.9f, 1000.0f},    {1000.0f, 1000.0f},
                                             {96000.0f, 96000.0f}, {std::numeric_limits<float>::quiet_NaN(), 1000.0f}};
    for (const auto& [given, kept] : rates) {
        ChordDevice device;
        device.prepare(given, 1024);
        EXPECT_EQ(device.sample_rate(), kept) << given;
        EXPECT_EQ(device.meters()->sample_rate(), kept) << given;
        EXPECT_EQ(device.meters()->points_per_second(), 1.0f) << given;
    }
}

TEST(ChordDevice, ATextTakesEffectWithTheNextOptions) {
    DeviceRig rig = chord_rig();
    EXPECT_EQ(chord_of_key(rig, 48), kAm9);
    rig.set_text(R"({"set":"Classic House"})");
    EXPECT_EQ(chord_device(rig).selection().set, "Classic House");
    EXPECT_EQ(chord_of_key(rig, 48), kAm9);
    rig.apply_options(rig.options());
    EXPECT_EQ(chord_of_key(rig, 48), pitch_mask({9, 1, 4, 8}));  // Imaj7 on A: Amaj7
}

TEST(ChordDevice, TakesOnlyItsOwnSettingsMessage) {
    DeviceRig rig = chord_rig();
    DeviceMessageOf<int> number(3);
    DeviceMessageOf<std::string> text(R"({"set":"Classic House"})");
    DeviceMessageOf<ChordSelection> selection(ChordSelection{});
    DeviceMessageOf<Options> options(Options{{"key", 0}});
    for (DeviceMessage* m : std::initializer_list<DeviceMessage*>{&number, &text, &selection, &options})
        EXPECT_FALSE(rig.handle_message(*m));
    EXPECT_EQ(chord_of_key(rig, 48), kAm9);

    for (const char* key : {"tune", "Verdant", "verdant ", "", "eq"})
        EXPECT_EQ(chord_options_message(key, {}, std::nullopt), nullptr) << key;
    // i9 on C, whatever the scale: Cm9.
    auto c_major = chord_options_message("verdant", {{"key", 0}, {"scale", 0}}, std::nullopt);
    ASSERT_NE(c_major, nullptr);
    EXPECT_TRUE(rig.handle_message(*c_major));
    EXPECT_EQ(chord_of_key(rig, 48), pitch_mask({0, 3, 7, 10, 2}));
    EXPECT_EQ(chord_device(rig).installed().scale_mask, pitch_mask({0, 2, 4, 5, 7, 9, 11}));
    // The message carries the selection of its text; without one, deep-house.
    auto classic = chord_options_message("verdant", {}, R"({"set":"Classic House"})");
    EXPECT_TRUE(rig.handle_message(*classic));
    EXPECT_EQ(chord_of_key(rig, 48), pitch_mask({9, 1, 4, 8}));
    auto plain = chord_options_message("verdant", {}, std::nullopt);
    EXPECT_TRUE(rig.handle_message(*plain));
    EXPECT_EQ(chord_of_key(rig, 48), kAm9);
    EXPECT_EQ(chord_of_key(rig, 50), kBm7);
    EXPECT_TRUE(rig.counts().handle_message.allocations == 0 && rig.counts().handle_message.frees == 0);
}

std::vector<std::uint64_t> on_frames(const std::vector<TimedNote>& sent) {
    std::vector<std::uint64_t> out;
    for (const Sent& s : ons(sent)) out.push_back(s.frame);
    return out;
}

TEST(ChordDevice, NewArpSettingsStopTheArpeggioAndItStartsAgainAtTheBlock) {
    // Up over the chord, stopped transport, 120 bpm: a step every 6000 samples from the chord.
    const Options arp_up = {{"arp", 1}};
    DeviceRig rig = chord_rig(arp_up);
    const std::vector<TimedNote> hold = {at(0, note_on(48, 100))};
    std::vector<std::uint64_t> steps = on_frames(rig.run_events(15000, BlockSizes::fixed(1000), hold));
    EXPECT_EQ(steps, (std::vector<std::uint64_t>{0, 6000, 12000}));

    // The same mode and rate: the arpeggio keeps its steps.
    auto same = chord_options_message("verdant", rig.options(), std::nullopt);
    EXPECT_TRUE(rig.handle_message(*same));
    steps = on_frames(shifted(rig.run_events(10000, BlockSizes::fixed(1000), {}), 15000));
    EXPECT_EQ(steps, (std::vector<std::uint64_t>{18000, 24000}));

    // A rate 1e-6 beats longer re-arms it: from the block the message came before, not from the chord.
    Options slower = rig.options();
    slower["arp_rate"] = 0.250001;
    auto changed = chord_options_message("verdant", slower, std::nullopt);
    EXPECT_TRUE(rig.handle_message(*changed));
    steps = on_frames(shifted(rig.run_events(13000, BlockSizes::fixed(1000), {}), 25000));
    EXPECT_EQ(steps, (std::vector<std::uint64_t>{25000, 31000, 37000}));

    // Another mode does the same.
    Options down = slower;
    down["arp"] = 2;
    auto other_mode = chord_options_message("verdant", down, std::nullopt);
    EXPECT_TRUE(rig.handle_message(*other_mode));
    steps = on_frames(shifted(rig.run_events(7000, BlockSizes::fixed(1000), {}), 38000));
    EXPECT_EQ(steps, (std::vector<std::uint64_t>{38000, 44000}));
}

TEST(ChordDevice, ResetForgetsNotesWithoutNoteOffs) {
    DeviceRig rig = chord_rig();
    const std::vector<Sent> struck = ons(rig.run_events(256, BlockSizes::fixed(256), {{at(0, note_on(48, 100))}}));
    ASSERT_FALSE(struck.empty());
    rig.reset();
    EXPECT_TRUE(rig.run_events(256, BlockSizes::fixed(256), {}).empty());
    for (std::size_t k = 0; k < 8; ++k) EXPECT_EQ(status_value(rig, kSoundingMaskSlot + k), 0.0f);
    // The same chord again: no note-off before its notes (nothing is counted as sounding).
    const std::vector<TimedNote> again = rig.run_events(256, BlockSizes::fixed(256), {{at(10, note_on(48, 90))}});
    EXPECT_TRUE(offs(again).empty());
    EXPECT_EQ(notes_of(ons(again)), notes_of(struck));
    EXPECT_TRUE(rig.counts().reset.allocations == 0);
}

// The settings whose playing draws on the device's own sequence (random
// timing and velocity, random steps, alternating strums, arpeggio steps): a
// device that played them, then was reset, plays on as a new one.
TEST(ChordDevice, AResetDevicePlaysOnAsANewOne) {
    const Options cases[] = {
        {{"humanize_ms", 21.0}}, {{"humanize_vel", 0.7}}, {{"arp", 4.0}},
        {{"arp", 1.0}, {"arp_octaves", 3.0}}, {{"strum_ms", 30.0}, {"strum_dir", 2.0}},
    };
    std::vector<TimedNote> phrase;
    for (std::uint64_t k = 0; k < 4; ++k) {
        const auto key = static_cast<std::uint8_t>(48 + 2 * k);
        phrase.push_back(at(k * 12000 + 5, note_on(key, 100)));
        phrase.push_back(at(k * 12000 + 9000, note_off(key)));
    }
    for (const Options& changes : cases) {
        DeviceRig played = chord_rig(changes);
        played.run_events(48000, BlockSizes::fixed(256), phrase);
        played.reset();
        DeviceRig fresh = chord_rig(changes);
        const std::vector<TimedNote> after = played.run_events(48000, BlockSizes::fixed(256), phrase);
        const std::vector<TimedNote> expected = fresh.run_events(48000, BlockSizes::fixed(256), phrase);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(ons(after), ons(expected)) << changes.begin()->first;
        EXPECT_EQ(offs(after), offs(expected)) << changes.begin()->first;
    }
}

TEST(ChordDevice, ANoteOffWithNothingSoundingLeavesNoNoteStuck) {
    DeviceRig rig = chord_rig();
    rig.run_events(256, BlockSizes::fixed(256), {{at(0, note_on(48, 100))}});
    rig.reset();
    // The key's release after the reset: nothing to end, nothing sent.
    EXPECT_TRUE(rig.run_events(256, BlockSizes::fixed(256), {{at(5, note_off(48))}}).empty());

    // Channel 16: a release without its strike still passes, and the next strike ends with its release.
    const std::vector<TimedNote> through = {at(0, note_off(60, 0, 15)), at(100, note_on(60, 80, 15)),
                                            at(200, note_off(60, 0, 15))};
    const std::vector<TimedNote> sent = rig.run_events(300, BlockSizes::fixed(300), through);
    EXPECT_EQ(offs(sent), (std::vector<Sent>{{0, 60, 0}, {200, 60, 0}}));
    EXPECT_EQ(ons(sent), (std::vector<Sent>{{100, 60, 80}}));
    EXPECT_EQ(status_value(rig, kSoundingMaskSlot + 3), 0.0f);  // notes 48-63

    // A chord's note ended early on channel 16: the key's release finds nothing left to end.
    const std::vector<Sent> chord = ons(rig.run_events(100, BlockSizes::fixed(100), {{at(0, note_on(48, 100))}}));
    ASSERT_FALSE(chord.empty());
    const auto note = static_cast<std::uint8_t>(chord.back().note);
    const std::vector<TimedNote> early = {at(0, note_off(note, 0, 15)), at(10, note_off(48)),
                                          at(20, note_on(note, 70, 15)), at(30, note_off(note, 0, 15))};
    const std::vector<TimedNote> after = rig.run_events(100, BlockSizes::fixed(100), early);
    std::size_t ends_of_note = 0;
    for (const Sent& s : offs(after)) ends_of_note += s.note == note;
    EXPECT_EQ(ends_of_note, 2u);  // at 0 and at 30, none at the release
    EXPECT_EQ(offs(after).back(), (Sent{30, note, 0}));
    for (std::size_t k = 0; k < 8; ++k) EXPECT_EQ(status_value(rig, kSoundingMaskSlot + k), 0.0f);
}

TEST(ChordDevice, AnEmptyBlockTakesItsEventsAtItsStart) {
    ChordDevice device;
    device.prepare(48000.0f, 1024);
    std::array<NoteEvent, 64> storage{};
    NoteEventList out(storage);
    const ProcessContext context;
    const NoteEvent strike[] = {{5, 0x90, 48, 100, 3}};
    device.process_events(0, context, strike, false, out);
    ASSERT_FALSE(out.events().empty());
    for (const NoteEvent& e : out.events()) EXPECT_EQ(e.frame, 0u);
    // The clock has not moved: a release in the next block ends the chord at its frame.
    NoteEventList next(storage);
    const NoteEvent release[] = {{7, 0x80, 48, 0, 3}};
    device.process_events(64, context, release, false, next);
    ASSERT_FALSE(next.events().empty());
    for (const NoteEvent& e : next.events()) {
        EXPECT_EQ(e.status, 0x80);
        EXPECT_EQ(e.frame, 7u);
    }
}

}  // namespace
}  // namespace korvane::verdant
