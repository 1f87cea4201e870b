// The block's MIDI window: a full window splits the block and loses nothing;
// only a block's last frame thins, and never a release.
#include "clap-plugins/plugin/midi_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <random>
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

// Each event after a full window of releases of one key takes the place of
// one of them, then of a note-on: the places given up are swept as the block
// goes, past twice a window's worth, without allocating.
TEST(MidiWindow, TheLastFrameTakesMoreThanAWindowsWorthInPlace) {
    host::EventList in;
    for (int i = 0; i < 4096; ++i) in.add(host::note_off(0, 40));
    for (int i = 0; i < 4095; ++i) in.add(host::note_on(0, 41, 100 / 127.0, 1));
    in.add(host::note_off(0, 41, 0.0, 1));
    in.add(host::note_off(0, 42, 0.0, 1));
    MidiWindow window;
    const std::vector<Heard> heard = play(window, in, 1);
    std::vector<Heard> kept{off(0, 40)};
    for (int i = 0; i < 4093; ++i) kept.push_back({0, 0x91, 41, 100});
    kept.push_back({0, 0x81, 41, 0});
    kept.push_back({0, 0x81, 42, 0});
    EXPECT_EQ(heard, kept);
}

// ---- Time order ----

// A host's list out of time order, or past the block, is heard in list
// order, each event at the latest time listed so far (inside the block).
TEST(MidiWindow, EventsOutOfTimeOrderAreHeardInListOrderAtTheLatestTimeSoFar) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> listed;  // note-ons, key 60 on
        std::vector<std::uint32_t> heard;
    };
    const Case cases[] = {
        {"in order", {100, 500}, {100, 500}},
        {"500 then 100", {500, 100}, {500, 500}},
        {"900 then 0", {900, 0}, {900, 900}},
        {"1023, 0, 511", {1023, 0, 511}, {1023, 1023, 1023}},
        {"past the block", {2000, 10, 1024}, {1023, 1023, 1023}},
        {"back and forth", {10, 600, 300, 700, 20, 800}, {10, 600, 600, 700, 700, 800}},
    };
    for (const Case& c : cases) {
        host::EventList in;
        for (std::size_t i = 0; i < c.listed.size(); ++i)
            in.add(host::note_on(c.listed[i], static_cast<int16_t>(60 + i), 100 / 127.0));
        MidiWindow window;
        const std::vector<Heard> heard = play(window, in, 1024);
        ASSERT_EQ(heard.size(), c.heard.size()) << c.what;
        for (std::size_t i = 0; i < heard.size(); ++i) {
            EXPECT_EQ(heard[i].frame, c.heard[i]) << c.what << ", event " << i;
            EXPECT_EQ(heard[i].key, 60 + i) << c.what << ": list order";
        }
    }
}

// Every event of the list counts, so notes keep their order with the
// parameter changes listed among them.
TEST(MidiWindow, AnyEventOfTheListHoldsBackTheNotesListedAfterIt) {
    host::EventList in;
    in.add(host::note_on(100, 60, 100 / 127.0));
    in.add(host::param_value(800, 7, 0.5));
    in.add(host::note_off(200, 60));
    MidiWindow window;
    EXPECT_EQ(play(window, in, 1024), (std::vector<Heard>{on(100, 60), off(800, 60)}));
}

// Out of order behind a full window: the note listed early waits behind the
// controllers and opens the sub-block after theirs.
TEST(MidiWindow, AnEarlyNoteListedAfterAFullWindowComesAfterIt) {
    host::EventList in;
    add_controllers(in, 4096, 600);
    in.add(host::note_on(10, 60, 100 / 127.0));
    MidiWindow window;
    std::vector<std::uint32_t> ends;
    const std::vector<Heard> heard = play(window, in, 1024, &ends);
    ASSERT_EQ(heard.size(), 4097u);
    EXPECT_EQ(heard.back(), on(601, 60));
    EXPECT_EQ(ends, (std::vector<std::uint32_t>{600, 601, 1024}));
}

// ---- The last frame's thinning against its rules, slowly ----

bool is_note_on(const Heard& h) { return (h.status & 0xF0) == 0x90 && h.value > 0; }
bool is_pedal(std::uint8_t controller) { return controller == 64 || controller == 66 || controller == 69; }

bool is_release(const Heard& h) {
    const int kind = h.status & 0xF0;
    if (kind == 0x80 || (kind == 0x90 && h.value == 0)) return true;
    return kind == 0xB0 && (h.key >= 120 || (is_pedal(h.key) && h.value < 64));
}

bool is_controller(const Heard& h) { return !is_note_on(h) && !is_release(h); }

// What a release lets go of: a key, a pedal or a channel message, of a channel.
constexpr std::size_t kTargets = 3 * 2048;
std::size_t target_of(const Heard& release) {
    const std::size_t channel = release.status & 0x0F;
    if ((release.status & 0xF0) != 0xB0) return channel * 128 + release.key;
    return (release.key >= 120 ? 2 : 1) * 2048 + channel * 128 + release.key;
}

// The window's last word on each target: the place of the release that let it
// go last, or -1 when it was never let go or struck again since (a note-on
// strikes its key and its channel's messages, a pedal pressed the pedal); and
// the latest release whose target a later one lets go again with nothing
// struck between.
struct Words {
    std::vector<int> last = std::vector<int>(kTargets, -1);
    int latest_repeated = -1;
};

Words last_words(const std::vector<Heard>& window) {
    Words words;
    for (std::size_t i = 0; i < window.size(); ++i) {
        const Heard& h = window[i];
        const std::size_t channel = h.status & 0x0F;
        if (is_release(h)) {
            int& word = words.last[target_of(h)];
            words.latest_repeated = std::max(words.latest_repeated, word);
            word = static_cast<int>(i);
        } else if (is_note_on(h)) {
            words.last[channel * 128 + h.key] = -1;
            for (std::size_t c = 120; c < 128; ++c) words.last[2 * 2048 + channel * 128 + c] = -1;
        } else if ((h.status & 0xF0) == 0xB0 && is_pedal(h.key)) {
            words.last[2048 + channel * 128 + h.key] = -1;
        }
    }
    return words;
}

std::optional<std::size_t> latest(const std::vector<Heard>& window, bool (*what)(const Heard&)) {
    for (std::size_t i = window.size(); i-- > 0;)
        if (what(window[i])) return i;
    return std::nullopt;
}

// Every event at once, in the order kept: each one past a full window takes
// the place of the latest controller, else of the latest release that a later
// one says again with nothing struck between, else, a release, of the latest
// note-on; a controller, or a release that only says again what the window's
// last word on its target says, is dropped.
std::vector<Heard> thinned_by_the_rules(const std::vector<Heard>& arriving) {
    std::vector<Heard> window;
    const auto replace = [&](std::size_t i, const Heard& h) {
        window.erase(window.begin() + static_cast<std::ptrdiff_t>(i));
        window.push_back(h);
    };
    for (const Heard& h : arriving) {
        if (window.size() < kMidiWindow) {
            window.push_back(h);
            continue;
        }
        if (is_controller(h)) continue;
        if (const auto i = latest(window, &is_controller)) {
            replace(*i, h);
            continue;
        }
        const Words words = last_words(window);
        if (is_release(h) && words.last[target_of(h)] >= 0) continue;
        if (words.latest_repeated >= 0) {
            replace(static_cast<std::size_t>(words.latest_repeated), h);
        } else if (is_release(h)) {
            if (const auto i = latest(window, &is_note_on)) replace(*i, h);
        }
    }
    return window;
}

// A mix of kinds over a few keys and channels, so that repeats and strikes
// are common; in half the mixes no controller, so that the window runs out of
// them at once.
std::vector<Heard> random_events(std::mt19937& random, std::size_t count) {
    std::array<int, 7> weight{};
    for (int& w : weight) w = static_cast<int>(random() % 4) * static_cast<int>(random() % 4);
    weight[1 + random() % 6] += 2;
    if (random() % 2 == 0) weight[0] = weight[4] = 0;
    const int keys = std::array{2, 6, 24}[random() % 3];
    const int channels = 1 + static_cast<int>(random() % 3);
    std::discrete_distribution<int> kind(weight.begin(), weight.end());
    const auto any = [&](int n) { return static_cast<std::uint8_t>(random() % static_cast<unsigned>(n)); };
    std::vector<Heard> events;
    for (std::size_t i = 0; i < count; ++i) {
        const auto channel = any(channels);
        const auto key = static_cast<std::uint8_t>(60 + any(keys));
        switch (kind(random)) {
            case 0:  // a controller, pitch bend or program change
                events.push_back(
                    std::array{Heard{0, static_cast<std::uint8_t>(0xB0 | channel), 1, any(128)},
                               Heard{0, static_cast<std::uint8_t>(0xE0 | channel), 0, any(128)},
                               Heard{0, static_cast<std::uint8_t>(0xC0 | channel), any(8), 0}}[random() % 3]);
                break;
            case 1:
                events.push_back(
                    {0, static_cast<std::uint8_t>(0x90 | channel), key, static_cast<std::uint8_t>(1 + any(127))});
                break;
            case 2:
                events.push_back({0, static_cast<std::uint8_t>(0x80 | channel), key, any(128)});
                break;
            case 3:  // a note-on of no velocity lets go
                events.push_back({0, static_cast<std::uint8_t>(0x90 | channel), key, 0});
                break;
            case 4:  // a pedal pressed
                events.push_back({0, static_cast<std::uint8_t>(0xB0 | channel),
                                  std::array<std::uint8_t, 3>{64, 66, 69}[random() % 3],
                                  static_cast<std::uint8_t>(64 + any(64))});
                break;
            case 5:  // and let go
                events.push_back({0, static_cast<std::uint8_t>(0xB0 | channel),
                                  std::array<std::uint8_t, 3>{64, 66, 69}[random() % 3], any(64)});
                break;
            default:  // all sound off, all notes off and the mode messages
                events.push_back(
                    {0, static_cast<std::uint8_t>(0xB0 | channel), static_cast<std::uint8_t>(120 + any(8)), 0});
                break;
        }
    }
    return events;
}

// Played as on a keyboard: a key struck is later let go, now and then a
// pedal or a channel message, so that releases rarely repeat.
std::vector<Heard> played_events(std::mt19937& random, std::size_t count) {
    const int keys = std::array{4, 16, 64}[random() % 3];
    const int channels = 1 + static_cast<int>(random() % 2);
    const unsigned strike_share = 30 + random() % 40;  // percent
    std::vector<Heard> held;
    std::vector<Heard> events;
    for (std::size_t i = 0; i < count; ++i) {
        const auto channel = static_cast<std::uint8_t>(random() % static_cast<unsigned>(channels));
        const unsigned roll = random() % 100;
        if (roll < 2) {
            events.push_back({0, static_cast<std::uint8_t>(0xB0 | channel), std::uint8_t{123}, 0});
        } else if (roll < 4) {
            events.push_back({0, static_cast<std::uint8_t>(0xB0 | channel), std::uint8_t{64},
                              static_cast<std::uint8_t>(random() % 2 == 0 ? 127 : 0)});
        } else if (held.empty() || roll < strike_share) {
            const auto key = static_cast<std::uint8_t>(36 + random() % static_cast<unsigned>(keys));
            events.push_back({0, static_cast<std::uint8_t>(0x90 | channel), key, 100});
            held.push_back(events.back());
        } else {
            const std::size_t which = random() % held.size();
            events.push_back({0, static_cast<std::uint8_t>(0x80 | (held[which].status & 0x0F)), held[which].key, 0});
            held.erase(held.begin() + static_cast<std::ptrdiff_t>(which));
        }
    }
    return events;
}

void add_heard(host::EventList& in, const std::vector<Heard>& events, std::size_t from, std::size_t to,
               std::uint32_t time) {
    for (std::size_t i = from; i < to; ++i) in.add(host::midi(time, events[i].status, events[i].key, events[i].value));
}

std::vector<Heard> at_frame(std::vector<Heard> events, std::uint32_t frame) {
    for (Heard& h : events) h.frame = frame;
    return events;
}

// The sanitizer tree checks memory, not the rules: fewer seeds, none of them
// past twice the window, keep it quick.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint32_t kSeeds = 10;
constexpr bool kLongSeeds = false;
#else
constexpr std::uint32_t kSeeds = 48;
constexpr bool kLongSeeds = true;
#endif

// A block of one frame; one of 64 whose events all fall in its last; and a
// block of no frames whose events wait for the next block's single frame.
TEST(MidiWindow, TheLastFrameThinsAsItsRulesSay) {
    for (std::uint32_t seed = 1; seed <= kSeeds; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        std::mt19937 random(seed);
        // A full window of one mix, then more of another: a few to thin in
        // most, in some more than the window holds.
        const auto some = [&](std::size_t count) {
            return random() % 2 == 0 ? random_events(random, count) : played_events(random, count);
        };
        std::vector<Heard> events = some(kMidiWindow);
        const std::size_t extra = kLongSeeds && seed % 6 == 0 ? 4200 + random() % 600 : 1 + random() % 500;
        for (const Heard& h : some(extra)) events.push_back(h);
        const std::vector<Heard> kept = thinned_by_the_rules(events);
        {
            host::EventList in;
            add_heard(in, events, 0, events.size(), 0);
            MidiWindow window;
            EXPECT_EQ(play(window, in, 1), at_frame(kept, 0)) << "one frame";
        }
        {
            host::EventList in;
            add_heard(in, events, 0, events.size(), 63);
            MidiWindow window;
            EXPECT_EQ(play(window, in, 64), at_frame(kept, 63)) << "the last of 64 frames";
        }
        {
            const std::size_t split = random() % events.size();
            host::EventList first, second;
            add_heard(first, events, 0, split, 0);
            add_heard(second, events, split, events.size(), 0);
            MidiWindow window;
            EXPECT_TRUE(play(window, first, 0).empty());
            EXPECT_EQ(play(window, second, 1), at_frame(kept, 0)) << "after a block of no frames, split at " << split;
        }
    }
}

}  // namespace
}  // namespace korvane::plugin
