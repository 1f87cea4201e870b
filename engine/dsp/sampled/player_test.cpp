/*
 * Tests drive SampledPlayer through PlayerRig, which prepares it at 48 kHz in offline mode so each
 * load finishes inside set_text. They write instruments as JSON plus WAV files of constant levels,
 * so every expected output sample is a sum of known levels, gains and fades. The cases cover layer
 * and output selection, articulation changes by text and keyswitch, controllers 120 and 123, ramps
 * across block splits, the tone tilt, instrument handoff, fretted string choice, the shared device
 * checks and real-time behaviour.
 */
#include "engine/dsp/sampled/player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/dsp/sampled/test_instruments.h"
#include "engine/testing/device_checks.h"
#include "engine/testing/realtime_counter.h"

namespace korvane::sampled {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;
using testing::write_instrument;
using testing::write_level_wav;

// Constant levels so a rendered sample identifies which file and layer played.
constexpr float kSoft = 0.1f, kLoud = 0.2f, kRoom = 0.05f, kStaccato = 0.3f;

// Sustain "Sus" (keyswitch 24; layers 1..63 at kSoft and 64..127 at kLoud on
// the close output, kRoom on the room output, looped) and oneshot "stac"
// (keyswitch 25, kStaccato), both over keys 36..96 rooted at 60.
fs::path write_player_instrument(const fs::path& folder, float scale = 1.0f) {
    write_level_wav(folder / "soft.wav", 48000, 48000, {kSoft * scale});
    write_level_wav(folder / "loud.wav", 48000, 48000, {kLoud * scale});
    write_level_wav(folder / "room.wav", 48000, 48000, {kRoom * scale});
    write_level_wav(folder / "stac.wav", 48000, 4800, {kStaccato * scale});
    // The loop from frame 1000 to 40000 keeps sustain voices sounding past the end of the file.
    const std::string loop = R"(,"loop_frames":[1000,40000])";
    const std::string json =
        R"({"id":"organ","name":"Organ","outputs":["close","room"],"articulations":[)"
        R"({"id":"Sus","kind":"sustain","keyswitch":24,"zones":[{"root":60,"keys":[36,96],"layers":[)"
        R"({"vel":[1,63],"rr":[{"files":{"close":"soft.wav","room":"room.wav"})" +
        loop + R"(}]},{"vel":[64,127],"rr":[{"files":{"close":"loud.wav","room":"room.wav"})" + loop +
        R"(}]}]}]},)"
        R"({"id":"stac","kind":"oneshot","keyswitch":25,"zones":[{"root":60,"keys":[36,96],"layers":[)"
        R"({"vel":[1,127],"rr":[{"files":{"close":"stac.wav"}}]}]}]}]})";
    return write_instrument(folder, json);
}

// Two strings open at 40 and 45 (frets 12); string s holds the level 0.1 (s + 1).
fs::path write_fretted_instrument(const fs::path& folder) {
    // String s covers keys open..open+12 with root open+5 at fret 5: keys 40..52 for string 0 and
    // 45..57 for string 1.
    std::string zones;
    for (int s = 0; s < 2; ++s) {
        const std::string file = "s" + std::to_string(s) + ".wav";
        write_level_wav(folder / file, 48000, 48000, {0.1f * static_cast<float>(s + 1)});
        const int open = 40 + 5 * s;
        zones += std::string(s ? "," : "") + R"({"root":)" + std::to_string(open + 5) + R"(,"keys":[)" +
                 std::to_string(open) + "," + std::to_string(open + 12) + R"(],"position":{"string":)" +
                 std::to_string(s) + R"(,"fret":5},"layers":[{"vel":[1,127],"rr":[{"files":{"main":")" + file +
                 R"("},"loop_frames":[1000,40000]}]}]})";
    }
    return write_instrument(folder,
                            R"({"profile":"fretted","fretted":{"strings":[{"name":"E","open":40},)"
                            R"({"name":"A","open":45}],"frets":12},"articulations":[{"id":"sus","kind":"sustain",)"
                            R"("zones":[)" +
                                zones + "]}]}");
}

// The state text that set_text parses: an instrument folder and an optional articulation name.
std::string state_text(const fs::path& folder, const std::string& articulation = "") {
    std::string text = R"({"instrument":")" + folder.string() + "\"";
    if (!articulation.empty()) text += R"(,"articulation":")" + articulation + "\"";
    return text + "}";
}

NoteEvent note_on(std::uint32_t frame, std::uint8_t note, std::uint8_t velocity = 127) {
    // Status 0x90 is note-on on channel 0.
    return {frame, 0x90, note, velocity, 3};
}
NoteEvent note_off(std::uint32_t frame, std::uint8_t note) { return {frame, 0x80, note, 0, 3}; }
// Controller messages carry the value 0.
NoteEvent controller(std::uint32_t frame, std::uint8_t number) { return {frame, 0xB0, number, 0, 3}; }

struct Block {
    std::vector<float> left, right;
};

struct PlayerRig {
    SampledPlayer player;
    std::uint64_t position = 0;

    explicit PlayerRig(const std::optional<fs::path>& folder = std::nullopt, const std::string& articulation = "") {
        player.prepare(48000.0f, 1024);
        // Offline, so set_text waits for the load and the first block already plays the
        // instrument.
        player.set_offline(true);
        if (folder) player.set_text(state_text(*folder, articulation));
    }
    Block run(std::size_t frames, std::vector<NoteEvent> events = {}) {
        // Filled with 9.0 so the tests prove process clears its outputs.
        Block b{std::vector<float>(frames, 9.0f), std::vector<float>(frames, 9.0f)};
        ProcessContext context;
        context.events = events;
        context.sample_position = position;
        player.process(b.left, b.right, context);
        // The position advances so consecutive runs form one continuous timeline.
        position += frames;
        return b;
    }
    float value(std::size_t slot) const { return player.meters()->value(slot); }
};

TEST(SampledPlayer, WithoutAnInstrumentItIsSilentAndReadsZero) {
    PlayerRig rig;
    const Block b = rig.run(512, {note_on(0, 60), controller(10, 123), controller(20, 120)});
    for (float x : b.left) ASSERT_EQ(x, 0.0f);
    for (float x : b.right) ASSERT_EQ(x, 0.0f);
    EXPECT_EQ(rig.value(0), 0.0f);
    EXPECT_EQ(rig.value(1), 0.0f);
    // Index 12 equals kSampledParams, one past the last parameter.
    EXPECT_FALSE(rig.player.set_param(12, 1.0));
    // A folder that holds no instrument names nothing.
    TestFolder dir;
    // A folder without an instrument leaves status 0 and starts no voices.
    rig.player.set_text(state_text(dir / "missing"));
    rig.run(16, {note_on(0, 60)});
    EXPECT_EQ(rig.value(0), 0.0f);
    EXPECT_EQ(rig.player.voices().active_count(), 0u);
}

TEST(SampledPlayer, PlaysTheLayerAndOutputTheNoteAsksFor) {
    TestFolder dir;
    PlayerRig rig(write_player_instrument(dir / "organ"));
    Block b = rig.run(1024, {note_on(100, 60, 127)});
    // Status 1: the wanted instrument is active.
    EXPECT_EQ(rig.value(0), 1.0f);
    // The note-on at frame 100 leaves the frames before it silent.
    for (std::size_t i = 0; i < 100; ++i) ASSERT_EQ(b.left[i], 0.0f) << i;
    // Velocity 127 in the loud layer alone, gain 0.55 + 0.45.
    EXPECT_NEAR(b.left[500], kLoud, 1e-4);
    EXPECT_NEAR(b.right[500], kLoud, 1e-4);
    EXPECT_EQ(rig.value(1), 1.0f);
    EXPECT_EQ(rig.value(24), 0.0f);  // articulation
    // Layer index 1 is the loud layer, since velocity 127 falls in 64..127.
    EXPECT_EQ(rig.value(26), 1.0f);  // loud layer
    // The first report sets the counter to 1.
    EXPECT_EQ(rig.value(28), 1.0f);  // report counter
    EXPECT_NEAR(rig.value(3), kLoud, 1e-4);
    // The room output at blend 1, reached by the 30 ms smoothing; each at 0.707 at 0.5.
    struct Case {
        double blend;
        float want;
    } cases[] = {{1.0, kRoom}, {0.5, std::sqrt(0.5f) * (kLoud + kRoom)}, {0.0, kLoud}};
    for (const Case& c : cases) {
        rig.player.set_param(11, c.blend);
        // About 20000 frames, far longer than the 30 ms blend glide.
        for (int k = 0; k < 20; ++k) b = rig.run(1024);
        EXPECT_NEAR(b.left[1000], c.want, 2e-4) << c.blend;
    }
    // The loop keeps it sounding past the sample's end.
    for (int k = 0; k < 60; ++k) b = rig.run(1024);
    EXPECT_NEAR(b.left[512], kLoud, 2e-3);
    // Note-off releases it over release_ms (120 ms: 60 dB down).
    b = rig.run(9600, {note_off(0, 60)});
    // Frame 5760 is 120 ms at 48 kHz, where the level is 1e-3 of the start, or 60 dB down.
    EXPECT_NEAR(b.left[5760] / kLoud, 1e-3, 1e-4);
}

TEST(SampledPlayer, TextSelectsArticulationsWithoutReloading) {
    TestFolder dir;
    const fs::path folder = write_player_instrument(dir / "organ");
    // "STAC" matches the articulation "stac", index 1.
    PlayerRig rig(folder, "STAC");
    rig.run(16);
    EXPECT_EQ(rig.player.selected_articulation(), 1u);
    const std::uint64_t key = rig.player.slot().wanted_key();
    const auto published = rig.player.slot().published();
    // The repeated text returns early; "sus" then selects index 0, and an unknown name falls back
    // to the first selectable one.
    rig.player.set_text(state_text(folder, "STAC"));
    rig.player.set_text(state_text(folder, "sus"));
    EXPECT_EQ(rig.player.selected_articulation(), 0u);
    rig.player.set_text(state_text(folder, "nothing like it"));
    EXPECT_EQ(rig.player.selected_articulation(), 0u);
    // Neither the wanted key nor the published instrument changed, so none of these texts
    // reloaded.
    EXPECT_EQ(rig.player.slot().wanted_key(), key);
    EXPECT_EQ(rig.player.slot().published(), published);
    // 0.4 Hz does not request it again; 1 Hz does, for the new rate.
    rig.player.prepare(48000.4f, 1024);
    EXPECT_EQ(rig.player.slot().wanted_key(), key);
    rig.player.prepare(48001.0f, 1024);
    EXPECT_NE(rig.player.slot().wanted_key(), key);
}

TEST(SampledPlayer, KeyswitchesSelectSilentlyAndControllersEndNotes) {
    TestFolder dir;
    PlayerRig rig(write_player_instrument(dir / "organ"));
    // Key 25 selects stac, its note-off is swallowed, and note 60 then plays the staccato file
    // alone.
    Block b = rig.run(1024, {note_on(0, 25), note_off(10, 25), note_on(20, 60)});
    EXPECT_EQ(rig.value(2), 1.0f);
    EXPECT_NEAR(b.left[500], kStaccato, 1e-4);
    EXPECT_EQ(rig.player.voices().active_count(), 1u);
    // A oneshot voice plays through all-notes-off; a sustain voice releases.
    b = rig.run(1024, {note_on(0, 24), note_on(0, 62), controller(100, 123)});
    EXPECT_EQ(rig.value(2), 0.0f);
    std::size_t releasing = 0, oneshot_playing = 0;
    for (const SampledVoice& v : rig.player.voices().voices) {
        if (!v.active) continue;
        releasing += v.releasing;
        oneshot_playing += v.kind == ArticulationKind::oneshot && !v.releasing;
    }
    EXPECT_EQ(releasing, 1u);
    EXPECT_EQ(oneshot_playing, 1u);
    // All-sound-off: silent within 5 ms.
    b = rig.run(1024, {note_on(0, 64), controller(10, 120)});
    // The fade starts at frame 10 and lasts 240 frames, so from frame 251 the output is silent.
    for (std::size_t i = 10 + 241; i < 1024; ++i) ASSERT_EQ(b.left[i], 0.0f) << i;
    EXPECT_EQ(rig.player.voices().active_count(), 0u);
}

TEST(SampledPlayer, SubBlocksRampTheLevelAndLateEventsComeAtTheEnd) {
    TestFolder dir;
    PlayerRig rig(write_player_instrument(dir / "organ"));
    // Before the first process call the level jumps: gain 10^-0.3.
    rig.player.set_param(0, -6.0);  // before the first call: at once
    EXPECT_NEAR(rig.player.running_gain(), std::pow(10.0, -0.3), 1e-6);
    Block b = rig.run(1024, {note_on(0, 60)});
    EXPECT_NEAR(b.left[512], kLoud * std::pow(10.0, -0.3), 1e-4);
    // Afterwards a linear ramp over 20 ms (960 frames), however the blocks fall.
    rig.player.set_param(0, 0.0);
    b = rig.run(300);
    const Block rest = rig.run(700);
    b.left.insert(b.left.end(), rest.left.begin(), rest.left.end());
    const double from = std::pow(10.0, -0.3);
    for (std::size_t i : {0u, 299u, 300u, 700u, 959u, 999u}) {
        // The linear ramp over 960 frames: the gain at frame i is from + (1 - from) × (i + 1) /
        // 960, continuing across the 300 + 700 split.
        const double gain = from + (1.0 - from) * std::min(1.0, static_cast<double>(i + 1) / 960.0);
        EXPECT_NEAR(b.left[i], kLoud * gain, 2e-4) << i;
    }
    // 10000 frames run as 4096 + 4096 + 1808: the blend moves once per sub-block, and
    // at 4096 frames (more than 30 ms) it arrives at once, for the next sub-block.
    rig.player.set_param(11, 1.0);
    // Frame 12000 lies past this 10000-frame block.
    b = rig.run(10000, {note_on(12000, 67)});
    EXPECT_NEAR(b.left[4095], kLoud, 1e-4);
    EXPECT_NEAR(b.left[4096], kRoom, 1e-4);
    EXPECT_NEAR(b.left[9998], kRoom, 1e-4);
    // The late note-on is struck at the last frame.
    EXPECT_NEAR(b.left[9999], 2 * kRoom, 1e-4);
    EXPECT_EQ(rig.player.voices().active_count(), 2u);
    b = rig.run(64);
    EXPECT_NEAR(b.left[0], 2 * kRoom, 1e-4);
    // No frames: its events are lost but the values are still published.
    rig.run(0, {note_on(0, 70)});
    EXPECT_EQ(rig.value(1), 2.0f);
}

// Float WAV of one channel holding signal(frame).
void write_signal_wav(const fs::path& path, std::uint32_t frames, const std::function<float(std::uint32_t)>& signal) {
    // A standard WAV header for 32-bit float mono at 48 kHz: format 3, byte rate 192000, block
    // align 4.
    std::string out = "RIFF";
    auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    // The RIFF size is the 36 header bytes after the size field plus the data.
    put(36 + frames * 4, 4);
    out += "WAVEfmt ";
    for (std::uint32_t v : {16u, 3u | (1u << 16), 48000u, 48000u * 4u, 4u | (32u << 16)}) put(v, 4);
    out += "data";
    put(frames * 4, 4);
    for (std::uint32_t k = 0; k < frames; ++k) {
        const float x = signal(k);
        std::uint32_t bits = 0;
        std::memcpy(&bits, &x, 4);
        put(bits, 4);
    }
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
}

TEST(SampledPlayer, ToneTiltsAroundSevenHundredHertz) {
    TestFolder dir;
    const fs::path folder = dir / "tones";
    write_signal_wav(folder / "tones.wav", 48000, [](std::uint32_t k) {
        const double t = k / 48000.0;
        // One tone below the 700 Hz split and one far above it.
        return static_cast<float>(0.3 * std::sin(2 * M_PI * 100 * t) + 0.3 * std::sin(2 * M_PI * 8000 * t));
    });
    write_instrument(folder, R"({"articulations":[{"id":"a","kind":"oneshot","zones":[{"root":60,"layers":[)"
                             R"({"vel":[1,127],"rr":[{"files":{"main":"tones.wav"}}]}]}]}]})");
    auto render = [&](double tone) {
        PlayerRig rig(folder);
        // Set before the first process call, so the tone jumps and the filter model below matches
        // from frame 0.
        rig.player.set_param(1, tone);
        return rig.run(8192, {note_on(0, 60)});
    };
    const Block flat = render(0.0);
    EXPECT_NEAR(flat.left[1234],
                0.3 * std::sin(2 * M_PI * 100 * 1234 / 48000.0) + 0.3 * std::sin(2 * M_PI * 8000 * 1234 / 48000.0),
                1e-3);
    for (double tone : {-1.0, 0.5}) {
        const Block tilted = render(tone);
        // The one-pole split at 700 Hz, in double.
        const double a = 1 - std::exp(-2 * M_PI * 700 / 48000.0);
        const double low = std::pow(10.0, -6 * tone / 20), high = std::pow(10.0, 6 * tone / 20);
        double lp = 0;
        for (std::size_t i = 0; i < flat.left.size(); ++i) {
            lp += (flat.left[i] - lp) * a;
            ASSERT_NEAR(tilted.left[i], lp * low + (flat.left[i] - lp) * high, 1e-4) << tone << " " << i;
        }
    }
}

TEST(SampledPlayer, AHeldNoteFadesOutOverAnInstrumentChange) {
    TestFolder dir;
    const fs::path first = write_player_instrument(dir / "organ");
    const fs::path second = write_player_instrument(dir / "quiet", 0.5f);
    PlayerRig rig(first);
    rig.run(1024, {note_on(0, 60)});
    rig.player.set_text(state_text(second));
    Block b = rig.run(1024);
    // Offline, so the second instrument is already active in this block.
    EXPECT_EQ(rig.value(0), 1.0f);
    // The old voice fades over 12 ms, 576 frames, so its first frame is scaled by 1 - 1/576.
    EXPECT_NEAR(b.left[0], kLoud * (1 - 1 / 576.0), 1e-4);
    // By frame 576 the fade has ended and the old voice is gone.
    for (std::size_t i = 576; i < 1024; ++i) ASSERT_EQ(b.left[i], 0.0f) << i;
    EXPECT_EQ(rig.player.voices().active_count(), 0u);
    b = rig.run(1024, {note_on(0, 60), note_off(10, 60)});
    // The new instrument plays at half the level and is released at frame 10.
    EXPECT_LT(b.left[500], 0.5f * kLoud);  // the new instrument, released
    // A text naming nothing empties the slot: status 0, silence.
    rig.player.set_text(std::nullopt);
    b = rig.run(1024, {note_on(0, 60)});
    // Without an instrument the note-on is ignored and the status reads 0.
    EXPECT_EQ(rig.value(0), 0.0f);
    b = rig.run(1024);
    for (float x : b.left) ASSERT_EQ(x, 0.0f);
}

TEST(SampledPlayer, FrettedInstrumentsPlayStringByString) {
    TestFolder dir;
    PlayerRig rig(write_fretted_instrument(dir / "bass"));
    // Note 45: the open second string (cost 1) before fret 5 of the first (0.6 + 2).
    Block b = rig.run(1024, {note_on(0, 45)});
    // 0.2 is the level of string 1.
    EXPECT_NEAR(b.left[512], 0.2f, 1e-4);
    // String 0 has no voice, so its fret slot reads 0.
    EXPECT_EQ(rig.value(8), 0.0f);
    EXPECT_EQ(rig.value(9), 1.0f);  // 1 + fret 0
    // Slot 17 is the level of string 1.
    EXPECT_GT(rig.value(17), 0.0f);
    // Note 44 only fits the first string, at fret 4: the newest fret is reported.
    b = rig.run(1024, {note_on(0, 44)});
    // Both strings now sound: 0.2 + 0.1.
    EXPECT_NEAR(b.left[512], 0.2f + 0.1f, 1e-3);
    EXPECT_EQ(rig.value(4), 4.0f);
    // Slot 8 reads 1 + fret 4 for string 0.
    EXPECT_EQ(rig.value(8), 5.0f);
}

// The every-device check of a reset against a fresh instance, here with an
// instrument loaded (the device table plays the player without one).
TEST(SampledPlayer, AResetPlayerPlaysAsAFreshOne) {
    TestFolder dir;
    for (const fs::path& folder : {write_player_instrument(dir / "organ"), write_fretted_instrument(dir / "bass")}) {
        // The shared check runs once for each instrument, offline, with its state text set.
        korvane::testing::DeviceUnderTest device = korvane::testing::device_for_key("sampled");
        device.text = state_text(folder);
        device.offline = true;
        for (const std::string& failure : korvane::testing::run_device_check(device, "fresh"))
            ADD_FAILURE() << folder.filename() << ": " << failure;
    }
}

// The every-device check of lists out of time order and past the block, here
// with an instrument loaded: an earlier note listed after a later one once
// rendered a span whose length wrapped, over the heap.
TEST(SampledPlayer, ListsOutOfTimeOrderPlayAsInTimeOrder) {
    TestFolder dir;
    for (const fs::path& folder : {write_player_instrument(dir / "organ"), write_fretted_instrument(dir / "bass")}) {
        // The same setup as the reset check, running the "order" check.
        korvane::testing::DeviceUnderTest device = korvane::testing::device_for_key("sampled");
        device.text = state_text(folder);
        device.offline = true;
        for (const std::string& failure : korvane::testing::run_device_check(device, "order"))
            ADD_FAILURE() << folder.filename() << ": " << failure;
    }
}

TEST(SampledPlayer, ProcessingNeverAllocatesLocksOrFrees) {
    TestFolder dir;
    const fs::path first = write_player_instrument(dir / "organ");
    const fs::path second = write_fretted_instrument(dir / "bass");
    PlayerRig rig(first);
    rig.player.set_param(1, 0.5);
    // Parameter 7 is humanize, set to full.
    rig.player.set_param(7, 1.0);
    korvane::testing::RealtimeCounts total;
    Options options;
    std::size_t most_busy = 0;
    for (int round = 0; round < 6; ++round) {
        // Loads alternate outside the counted scope, so the work of loading is not counted.
        rig.player.set_text(state_text(round % 2 ? second : first));
        std::vector<NoteEvent> events;
        for (std::uint32_t i = 0; i < 80; ++i) {
            // Eighty notes over keys 36..95 at varied velocities, with keyswitches 24 and 25 on
            // every ninth note and a note-off on every third.
            const auto note = static_cast<std::uint8_t>(36 + (i * 7) % 60);
            events.push_back(note_on(i * 6, note, static_cast<std::uint8_t>(1 + (i * 13) % 127)));
            if (i % 9 == 0) events.push_back(note_on(i * 6, static_cast<std::uint8_t>(24 + i % 2)));
            if (i % 3 == 0) events.push_back(note_off(i * 6 + 2, note));
        }
        // Controller 123 in odd rounds and 64 in even rounds, at frame 700.
        events.push_back(controller(700, round % 2 ? 123 : 64));
        options["tone"] = -0.5 + 0.2 * round;
        Block b{std::vector<float>(1024), std::vector<float>(1024)};
        ProcessContext context;
        context.events = events;
        std::size_t busy = 0;
        const std::uint64_t serial = rig.player.voices().serial;
        {
            // Everything inside this scope is counted: parameter and option changes, two process
            // calls and a reset.
            korvane::testing::RealtimeCounter counter;
            for (std::size_t p = 0; p < kSampledParams; ++p) rig.player.set_param(p, 0.1 * round);
            rig.player.apply_options(options);
            rig.player.process(b.left, b.right, context);
            busy = rig.player.voices().active_count();
            rig.player.reset();
            rig.player.process(b.left, b.right, context);
            const korvane::testing::RealtimeCounts c = counter.counts();
            total.allocations += c.allocations;
            total.frees += c.frees;
            total.locks += c.locks;
        }
        most_busy = std::max(most_busy, busy);
        // New voices started in the round: at least 160 with the organ and at least 40 with the
        // fretted instrument.
        EXPECT_GE(rig.player.voices().serial - serial, round % 2 ? 40u : 160u);
    }
    // More notes than voices: the pool filled, stole and kept its reserve.
    EXPECT_GE(most_busy, 56u);
    EXPECT_EQ(total.allocations, 0);
    EXPECT_EQ(total.frees, 0);
    EXPECT_EQ(total.locks, 0);
}

}  // namespace
}  // namespace korvane::sampled
