/*
 * Plays generated sample kits through the rollick sampler and checks output samples, meters and
 * voice counts against levels worked out by hand. Each test writes constant-level or shaped wav
 * files into the fixture folder and builds kit JSON with the small rr, pad and layer string
 * builders. It then makes a device from a kit state plus pad overrides and options, and plays
 * timed hits. Most files hold one constant level per channel, so a single output sample shows
 * which files sound and at what gain. The last tests hand kits between threads, count allocations,
 * frees and locks inside audio calls, and free let-go kits on the test thread with
 * release_let_go_kits.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>

#include "engine/assets/pcm_buffer.h"
#include "engine/dsp/rollick/kit_paths.h"
#include "engine/dsp/rollick/kit_release.h"
#include "engine/dsp/rollick/rollick_fixture.h"
#include "engine/testing/device_checks.h"
#include "engine/testing/measure.h"
#include "engine/testing/realtime_counter.h"

namespace korvane::rollick {
namespace {

using testing::kDefaultOutput;
using testing::kit_state;
using testing::kRate;
using testing::one_pad_kit;
using testing::Played;
using testing::RollickTest;
using testing::write_level;
using testing::write_shape;

// Absolute tolerance on single output samples. Checks taken at a fade's midpoint use a looser
// 0.002 because they sit on a moving slope.
constexpr float kLevelTolerance = 2e-4f;

// An rr entry reading one file on mic "main".
std::string rr(const std::string& file) { return R"({"files":{"main":")" + file + "\"}}"; }

// The extra text goes straight after the note number, so it must begin with a comma, as the choke
// cases' ,"choke":1 does.
std::string pad(int note, const std::string& layers, const std::string& extra = "") {
    return R"({"note":)" + std::to_string(note) + extra + R"(,"layers":[)" + layers + "]}";
}

// Velocities lo to hi pick this layer; rrs is a comma-joined list of rr() entries.
std::string layer(int lo, int hi, const std::string& rrs) {
    return R"({"vel":[)" + std::to_string(lo) + "," + std::to_string(hi) + R"(],"rr":[)" + rrs + "]}";
}

// Returns x.size() when every sample is zero, so a hit that never sounds fails a frame comparison
// instead of matching frame 0.
std::size_t first_sound(const std::vector<float>& x) {
    for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i] != 0.0f) return i;
    return x.size();
}

class RollickPlayback : public RollickTest {
protected:
    korvane::testing::DeviceUnderTest with_a_kit();
};

// Pad 36 sounds close and room, pad 38 sounds snare, all at frame 0. Left sums 0.3 + 0.2 + 0.1 =
// 0.6 and right sums 0.3 + 0.2 + 0.4 = 0.9, so a one-level write puts that level on both channels.
TEST_F(RollickPlayback, DefaultsGiveTheVoiceSumAtTheKitLevel) {
    write_level(folder_ / "sum/close.wav", 0.3f);
    write_level(folder_ / "sum/room.wav", 0.2f);
    write_level(folder_ / "sum/snare.wav", 0.1f, 0.4f);
    const auto folder = kit("sum", R"({"mics":["close","room"],"pads":[)" +
                                       pad(36, layer(1, 127, R"({"files":{"close":"close.wav","room":"room.wav"}})")) +
                                       "," + pad(38, layer(1, 127, R"({"files":{"close":"snare.wav"}})")) + "]}");
    auto d = device(kit_state(folder));
    const Played out = play(*d, 4800, {hit(0, 36), hit(0, 38)});
    // Only the first 4700 of the 4800 frames are checked, which leaves the tail of the buffer out.
    for (std::size_t i = 0; i < 4700; ++i) {
        ASSERT_NEAR(out.left[i], 0.6f * kDefaultOutput, kLevelTolerance) << i;
        ASSERT_NEAR(out.right[i], 0.9f * kDefaultOutput, kLevelTolerance) << i;
    }
    EXPECT_EQ(d->meters()->value(kMeterKitStatus), 1.0f);
    // 38 is the later of the two frame-0 hits in list order, so it is the last note reported.
    EXPECT_EQ(d->meters()->value(kMeterLastNote), 38.0f);
    EXPECT_EQ(d->meters()->value(kMeterHitCounter), 2.0f);
    EXPECT_GE(d->meters()->value(kMeterPeakRight), 0.9f * kDefaultOutput - kLevelTolerance);
}

TEST_F(RollickPlayback, VelocityLayersCrossfadeAtEqualPower) {
    write_level(folder_ / "layers/soft.wav", 0.1f, 0.0f);
    write_level(folder_ / "layers/hard.wav", 0.0f, 0.2f);
    const auto folder = kit(
        "layers", R"({"pads":[)" + pad(36, layer(1, 63, rr("soft.wav")) + "," + layer(64, 127, rr("hard.wav"))) + "]}");
    struct Case {
        double xfade;
        std::uint8_t velocity;
        float soft, hard;
    };
    // The expected gains fit a window of xfade velocity units centred between 63 and 64, in which
    // the hard layer's power rises 1/8 per unit. At 64 that gives 0.5 + 0.5/8 = 0.5625 = 0.75²,
    // and at 60 it gives 0.5 - 3.5/8 = 0.0625 = 0.25². The soft power is the rest, 1 - 0.0625 =
    // 0.9375, so the squares always sum to 1.
    const Case cases[] = {
        {0, 64, 0.0f, 1.0f},
        {0, 63, 1.0f, 0.0f},
        {8, 64, std::sqrt(0.4375f), 0.75f},
        {8, 63, 0.75f, std::sqrt(0.4375f)},
        {8, 60, std::sqrt(0.9375f), 0.25f},
        {8, 100, 0.0f, 1.0f},
        {8, 1, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        // vel_sens 0 keeps velocity from scaling the level, so only the crossfade gains show.
        auto d = device(kit_state(folder, R"("pads":{"36":{"vel_sens":0}})"), {{"layer_xfade", c.xfade}});
        const Played out = play(*d, 1024, {hit(0, 36, c.velocity)});
        // Unary plus prints the uint8_t velocity as a number rather than as a character.
        EXPECT_NEAR(out.left[100], 0.1f * c.soft * kDefaultOutput, kLevelTolerance) << c.xfade << " " << +c.velocity;
        EXPECT_NEAR(out.right[100], 0.2f * c.hard * kDefaultOutput, kLevelTolerance) << c.xfade << " " << +c.velocity;
    }
}

TEST_F(RollickPlayback, VelocityScalesInsideALayer) {
    write_level(folder_ / "vel/k.wav", 0.5f);
    const auto folder = kit("vel", R"({"pads":[)" + pad(36, layer(1, 100, rr("k.wav"))) + "]}");
    auto d = device(kit_state(folder, R"("pads":{"36":{"vel_sens":0.5}})"));
    const Played out = play(*d, 1024, {hit(0, 36, 50)});
    // The expected gain is 0.5 raised to 0.6, on top of the file's 0.5 level, for velocity 50 in a
    // layer reaching 100 at vel_sens 0.5.
    EXPECT_NEAR(out.left[100], 0.5f * std::pow(0.5f, 0.6f) * kDefaultOutput, kLevelTolerance);
}

// The round robin each hit played, read from its level (0.1 per index, from 0.1).
std::vector<int> played_rrs(const Played& out, std::size_t hits, std::size_t spacing) {
    // Frame 50 of each hit is read, and hits spaced past the file length leave only that hit
    // sounding there. For example, a level of 0.2 gives lround(2.0) - 1 = robin 1.
    std::vector<int> picks;
    for (std::size_t h = 0; h < hits; ++h)
        picks.push_back(static_cast<int>(std::lround(out.left[h * spacing + 50] / kDefaultOutput / 0.1f)) - 1);
    return picks;
}

// The random choice as written down for musicians: never the one played last.
std::vector<int> reference_random(std::size_t hits, std::uint32_t n) {
    std::uint32_t x = 0x9E3779B9u;
    // last starts above any robin count, so the first pick excludes nothing. k runs from 0 to n -
    // 2, so the first pick is never n - 1.
    std::uint32_t last = 0xFFFF;
    std::vector<int> picks;
    for (std::size_t h = 0; h < hits; ++h) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // The top 24 bits of the state, scaled into [0, 1).
        const double r = static_cast<double>(x >> 8) / 16777216.0;
        const std::uint32_t k = static_cast<std::uint32_t>(r * (n - 1)) % (n - 1);
        // Picks below the last one stand and the rest move up one, so the last pick is skipped.
        // With n = 3 and last = 1, k = 0 picks 0 and k = 1 picks 2. With n = 2, k is always 0, so
        // the picks run 0, 1, 0, 1.
        const std::uint32_t pick = k < std::min(last, n) ? k : std::min(k + 1, n - 1);
        picks.push_back(static_cast<int>(pick));
        last = pick;
    }
    return picks;
}

TEST_F(RollickPlayback, RoundRobinsCycleRandomiseOrStayFixed) {
    // Files 1 to 3 hold levels 0.1, 0.2 and 0.3 for 1000 frames, which played_rrs turns back into
    // indices 0 to 2.
    for (int i = 1; i <= 3; ++i) write_level(folder_ / ("rr/" + std::to_string(i) + ".wav"), 0.1f * i, {}, 1000);
    const auto folder =
        kit("rr", R"({"pads":[)" + pad(36, layer(1, 127, rr("1.wav") + "," + rr("2.wav") + "," + rr("3.wav"))) + "," +
                      pad(38, layer(1, 127, rr("1.wav") + "," + rr("2.wav"))) + "," +
                      pad(41, layer(1, 127, rr("1.wav"))) + "]}");
    struct Case {
        const char* what;
        std::uint8_t note;
        double rr_mode;
        std::string pads;
        std::vector<int> expected;
    };
    // The random-of-three case holds the device to the same seed and sequence as reference_random.
    // The hit cases pin one robin, counting from 1, and hit 3 on a two-robin pad is expected to
    // clamp to the second robin.
    const Case cases[] = {
        {"cycle of three", 36, 0, "", {0, 1, 2, 0, 1, 2, 0}},
        {"random of two alternates", 38, 1, "", {0, 1, 0, 1, 0, 1, 0}},
        {"random of three", 36, 1, "", reference_random(7, 3)},
        {"random of one", 41, 1, "", {0, 0, 0, 0, 0, 0, 0}},
        {"hit 3 of two plays the second", 38, 0, R"("pads":{"38":{"hit":3}})", {1, 1, 1, 1, 1, 1, 1}},
        {"hit 1 of three", 36, 1, R"("pads":{"36":{"hit":1}})", {0, 0, 0, 0, 0, 0, 0}},
    };
    // With hits 1500 frames apart, each 1000-frame hit has ended before the next one starts.
    constexpr std::size_t kSpacing = 1500;
    for (const Case& c : cases) {
        auto d = device(kit_state(folder, c.pads), {{"rr_mode", c.rr_mode}});
        std::vector<korvane::testing::TimedNote> notes;
        for (std::size_t h = 0; h < c.expected.size(); ++h) notes.push_back(hit(h * kSpacing, c.note));
        const Played out = play(*d, c.expected.size() * kSpacing, notes);
        EXPECT_EQ(played_rrs(out, c.expected.size(), kSpacing), c.expected) << c.what;
    }
    // The reference itself never repeats.
    const std::vector<int> random = reference_random(50, 3);
    for (std::size_t i = 1; i < random.size(); ++i) EXPECT_NE(random[i], random[i - 1]);
}

TEST_F(RollickPlayback, SecondaryDrumNotesFallBackToTheirMainPad) {
    write_level(folder_ / "gm/kick.wav", 0.1f);
    write_level(folder_ / "gm/snare.wav", 0.2f);
    const auto folder = kit("gm", R"({"pads":[)" + pad(36, layer(1, 127, rr("kick.wav"))) + "," +
                                      pad(38, layer(1, 127, rr("snare.wav"))) + "]}");
    struct Case {
        std::uint8_t note;
        float level;
    };
    // Notes 40 and 35 have no pad of their own and are expected to sound the pads on 38 and 36.
    // Notes 39, 44 and 100 stay silent.
    const Case cases[] = {{40, 0.2f}, {35, 0.1f}, {38, 0.2f}, {39, 0.0f}, {44, 0.0f}, {100, 0.0f}};
    for (const Case& c : cases) {
        auto d = device(kit_state(folder));
        const Played out = play(*d, 512, {hit(0, c.note)});
        EXPECT_NEAR(out.left[100], c.level * kDefaultOutput, kLevelTolerance) << +c.note;
    }
}

TEST_F(RollickPlayback, PadLimitAndPolyphonyFadeTheRightVoices) {
    // The levels double from pad to pad, so every sum names its set of voices: 0.31 is all five
    // pads, and 0.30 is all but the 0.01 pad.
    const float levels[] = {0.01f, 0.02f, 0.04f, 0.08f, 0.16f};
    const int notes[] = {36, 38, 41, 43, 45};
    std::string pads;
    for (int i = 0; i < 5; ++i) {
        write_level(folder_ / ("poly/" + std::to_string(i) + ".wav"), levels[i], {}, 9600);
        pads += (i ? "," : "") + pad(notes[i], layer(1, 127, rr(std::to_string(i) + ".wav")));
    }
    const auto folder = kit("poly", R"({"pads":[)" + pads + "]}");

    // Four quick hits on one pad: the oldest fades over 4 ms, three keep sounding.
    auto limited = device(kit_state(folder));
    const Played quick = play(*limited, 1024, {hit(0, 45), hit(100, 45), hit(200, 45), hit(300, 45)});
    // At frame 250 three hits of the 0.16 pad sound together, giving 0.48.
    EXPECT_NEAR(quick.left[250], 0.48f * kDefaultOutput, kLevelTolerance);
    // If 4 ms is 192 frames at 48 kHz, frame 96 of the fade leaves the oldest hit at half. That
    // gives 3 × 0.16 + 0.08 = 0.16 × 3.5.
    EXPECT_NEAR(quick.left[300 + 96], 0.16f * 3.5f * kDefaultOutput, 0.002f);  // half way through the fade
    EXPECT_NEAR(quick.left[300 + 200], 0.48f * kDefaultOutput, kLevelTolerance);
    // Once the fade ends three voices remain, which is the per-pad limit this test expects.
    EXPECT_EQ(limited->active_voices(), 3u);

    // Five pads at one frame with room for four: the first (all levels still 0, oldest) fades.
    struct Case {
        double polyphony;
        float sum;
    };
    // With polyphony 4 the sum drops the 0.01 pad, while 5 and 32 keep all five. Frame 400 lies
    // past the 4 ms fade.
    for (const Case c : {Case{4, 0.30f}, Case{5, 0.31f}, Case{32, 0.31f}}) {
        auto d = device(kit_state(folder), {{"polyphony", c.polyphony}});
        std::vector<korvane::testing::TimedNote> hits;
        for (int note : notes) hits.push_back(hit(0, static_cast<std::uint8_t>(note)));
        const Played out = play(*d, 1024, hits);
        EXPECT_NEAR(out.left[400], c.sum * kDefaultOutput, kLevelTolerance) << c.polyphony;
    }
}

TEST_F(RollickPlayback, ChokeGroupsCutOtherPadsIn2point5Ms) {
    struct Case {
        const char* what;
        std::string open_extra, closed_extra, state;
        bool choked;
    };
    // An explicit choke 0 in the kit still groups both pads, while choke 0 in the state takes a
    // pad out of its group.
    const Case cases[] = {
        {"kit group 1 on both", R"(,"choke":1)", R"(,"choke":1)", "", true},
        {"kit choke 0 on both", R"(,"choke":0)", R"(,"choke":0)", "", true},
        {"kit groups differ", R"(,"choke":1)", R"(,"choke":2)", "", false},
        {"no kit groups", "", "", "", false},
        {"the state sets one group", "", "", R"("pads":{"46":{"choke":3},"42":{"choke":3}})", true},
        {"the state takes a pad out", R"(,"choke":1)", R"(,"choke":1)", R"("pads":{"46":{"choke":0}})", false},
    };
    int k = 0;
    for (const Case& c : cases) {
        // A fresh folder per case keeps each case's kit file apart from the others.
        const std::string name = "choke" + std::to_string(k++);
        write_level(folder_ / (name + "/open.wav"), 0.2f, 0.0f, 9600);
        write_level(folder_ / (name + "/closed.wav"), 0.0f, 0.1f, 9600);
        const auto folder = kit(name, R"({"pads":[)" + pad(46, layer(1, 127, rr("open.wav")), c.open_extra) + "," +
                                          pad(42, layer(1, 127, rr("closed.wav")), c.closed_extra) + "]}");
        auto d = device(kit_state(folder, c.state));
        // The open pad sounds only on the left and the closed pad only on the right, so each
        // channel follows one pad.
        const Played out = play(*d, 2048, {hit(0, 46), hit(1000, 42), hit(1500, 42)});
        const float open = 0.2f * kDefaultOutput;
        EXPECT_NEAR(out.left[999], open, kLevelTolerance) << c.what;
        if (c.choked) {
            // If 2.5 ms is 120 frames at 48 kHz, frame 59 sits near the fade's midpoint and frame
            // 121 lies past its end. Frame 116 is still just inside the fade.
            EXPECT_NEAR(out.left[1000 + 59], open * 0.5f, 0.002f) << c.what;
            EXPECT_GT(out.left[1000 + 116], 0.0f) << c.what;
            EXPECT_EQ(out.left[1000 + 121], 0.0f) << c.what;
        } else {
            // The 0.2 checked at frame 1600 below is the two 0.1 closed hits summed.
            EXPECT_NEAR(out.left[1200], open, kLevelTolerance) << c.what;
        }
        // A second hit of the same pad never chokes the first.
        EXPECT_NEAR(out.right[1600], 0.2f * kDefaultOutput, kLevelTolerance) << c.what;
    }
}

TEST_F(RollickPlayback, NoteOffReleasesOnlyGatedPads) {
    write_level(folder_ / "gate/gated.wav", 0.2f, 0.0f, 48000);
    write_level(folder_ / "gate/shot.wav", 0.0f, 0.2f, 48000);
    const auto folder = kit("gate", R"({"pads":[)" + pad(36, layer(1, 127, rr("gated.wav"))) + "," +
                                        pad(38, layer(1, 127, rr("shot.wav"))) + "]}");
    // Only pad 36 is gated, with a 150 ms release. Pad 38 plays its whole file whatever note-offs
    // arrive.
    const std::string gated = R"("pads":{"36":{"gated":1,"release_ms":150}})";
    const float full = 0.2f * kDefaultOutput;
    // 3600 samples into a 150 ms release: 30 dB down.
    const float released = full * std::pow(std::exp(-6.9078f / (0.15f * kRate)), 3601.0f);
    struct Case {
        const char* what;
        std::vector<korvane::testing::TimedNote> ends;
        float gated_after, shot_after;  // 3600 frames after the end
    };
    // Controller 123 is expected to act like note-offs on both pads, releasing only the gated one.
    // Controller 120 silences both.
    const Case cases[] = {
        {"note-offs", {release(4800, 36), release(4800, 38)}, released, full},
        {"controller 123", {control(4800, 123)}, released, full},
        {"controller 120", {control(4800, 120)}, 0.0f, 0.0f},
        {"nothing", {}, full, full},
    };
    for (const Case& c : cases) {
        auto d = device(kit_state(folder, gated));
        std::vector<korvane::testing::TimedNote> notes{hit(0, 36), hit(0, 38)};
        notes.insert(notes.end(), c.ends.begin(), c.ends.end());
        const Played out = play(*d, 9600, notes);
        EXPECT_NEAR(out.left[4799], full, kLevelTolerance) << c.what;
        // The release curve is checked to 1% of full level rather than to kLevelTolerance.
        EXPECT_NEAR(out.left[4800 + 3600], c.gated_after, full * 0.01f) << c.what;
        EXPECT_NEAR(out.right[4800 + 3600], c.shot_after, kLevelTolerance) << c.what;
    }
    // Controller 120 fades everything within 4 ms.
    auto d = device(kit_state(folder, gated));
    const Played out = play(*d, 9600, {hit(0, 36), hit(0, 38), control(4800, 120)});
    // If 4 ms is 192 frames at 48 kHz, frame 185 is inside the fade and frame 194 is past it.
    EXPECT_GT(out.right[4800 + 185], 0.0f);
    EXPECT_EQ(out.right[4800 + 194], 0.0f);
    EXPECT_EQ(out.left[4800 + 194], 0.0f);
}

TEST_F(RollickPlayback, TuneStartAndReverseReadTheSampleAsAsked) {
    constexpr std::size_t kFrames = 4800;
    write_level(folder_ / "read/dc.wav", 0.5f, {}, kFrames);
    // The ramp rises by k/4800, so each output sample names the source frame it read, which ramp()
    // below converts back.
    write_shape(folder_ / "read/ramp.wav", kFrames, [](std::size_t k) { return static_cast<float>(k) / kFrames; });
    write_shape(folder_ / "read/sine.wav", 48000, [](std::size_t k) {
        return 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(k) / kRate));
    });
    const auto folder =
        kit("read", R"({"pads":[)" + pad(36, layer(1, 127, rr("dc.wav"))) + "," +
                        pad(38, layer(1, 127, rr("ramp.wav"))) + "," + pad(41, layer(1, 127, rr("sine.wav"))) + "]}");
    const auto ramp = [](double frame) { return static_cast<float>(frame / kFrames) * kDefaultOutput; };

    // An octave up plays the hit in half the time.
    auto octave = device(kit_state(folder, R"("pads":{"36":{"tune_st":12}})"));
    const Played shorter = play(*octave, kFrames, {hit(0, 36)});
    // Played twice as fast, the 4800-frame file ends at output frame 2400: frame 2300 still sounds
    // and frame 2401 is silent.
    EXPECT_NEAR(shorter.left[2300], 0.5f * kDefaultOutput, kLevelTolerance);
    EXPECT_EQ(shorter.left[2401], 0.0f);

    // Pitch: a 1 kHz sine moves by the tuning.
    struct Pitch {
        const char* pads;
        double hz;
    };
    for (const Pitch p :
         {Pitch{R"("pads":{"41":{"tune_st":12}})", 2000.0}, Pitch{R"("pads":{"41":{"tune_st":-12}})", 500.0},
          Pitch{R"("pads":{"41":{"cents":100}})", 1000.0 * std::pow(2.0, 1.0 / 12.0)}}) {
        auto d = device(kit_state(folder, p.pads));
        const Played out = play(*d, 12000, {hit(0, 41)});
        // Frames 1000 to 9000 skip the onset. Even at -12 semitones the 48000-frame sine lasts far
        // beyond frame 12000, so the window holds a steady tone.
        const std::span<const float> body(out.left.data() + 1000, 8000);
        EXPECT_NEAR(korvane::testing::measure_tone(body, p.hz, kRate).amplitude, 0.5 * kDefaultOutput, 0.01) << p.hz;
        // The untuned 1 kHz must be absent, which shows the tuning replaced the original pitch
        // rather than adding to it.
        EXPECT_LT(korvane::testing::measure_tone(body, 1000.0, kRate).amplitude, 0.01) << p.hz;
    }

    // Reverse starts at the end.
    auto backwards = device(kit_state(folder, R"("pads":{"38":{"reverse":1}})"));
    const Played reversed = play(*backwards, kFrames, {hit(0, 38)});
    // Output frame i is expected to hold source frame 4799 - i, so the file is read from its last
    // frame back.
    for (std::size_t i : {10u, 1000u, 4000u}) EXPECT_NEAR(reversed.left[i], ramp(4799.0 - i), kLevelTolerance) << i;

    // A start offset skips in and fades in over 1 ms.
    auto skipped = device(kit_state(folder, R"("pads":{"38":{"start_ms":20}})"));
    const Played late = play(*skipped, kFrames, {hit(0, 38)});
    EXPECT_NEAR(late.left[0], 0.0f, kLevelTolerance);
    // If 20 ms is 960 frames at 48 kHz, frame 24 reads source frame 984 half way through the
    // 48-frame fade-in. Frame 200, past the fade, reads frame 1160 at full gain.
    EXPECT_NEAR(late.left[24], ramp(984.0) * 0.5f, kLevelTolerance);
    EXPECT_NEAR(late.left[200], ramp(1160.0), kLevelTolerance);
}

TEST_F(RollickPlayback, EventsActAtTheirExactFrames) {
    write_level(folder_ / "frames/l.wav", 0.2f, 0.0f, 48000);
    write_level(folder_ / "frames/r.wav", 0.0f, 0.2f, 48000);
    const auto folder = kit("frames", R"({"pads":[)" + pad(36, layer(1, 127, rr("l.wav"))) + "," +
                                          pad(38, layer(1, 127, rr("r.wav"))) + "]}");
    // One call longer than a chunk.
    auto d = device(kit_state(folder), {}, 20000);
    // The hits at 37 and 9000 must first sound at exactly those frames, so no event is moved to a
    // chunk edge.
    const Played out = play(*d, 20000, {hit(37, 36), hit(9000, 38)}, 20000);
    EXPECT_EQ(first_sound(out.left), 37u);
    EXPECT_EQ(first_sound(out.right), 9000u);

    // Humanized timing is late by the device's first draw.
    std::uint32_t x = 0x9E3779B9u;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    const double r = static_cast<double>(x >> 8) / 16777216.0;
    auto loose = device(kit_state(folder), {{"humanize_ms", 10.0}});
    const Played late = play(*loose, 2048, {hit(37, 36)});
    // The delay is floor(r × 10 ms × rate) frames; for instance r = 0.5 at 48 kHz would give 240.
    EXPECT_EQ(first_sound(late.left), 37u + static_cast<std::size_t>(r * 10.0 * 0.001 * kRate));
}

TEST_F(RollickPlayback, MuteAndSoloSilencePads) {
    write_level(folder_ / "solo/l.wav", 0.2f, 0.0f);
    write_level(folder_ / "solo/r.wav", 0.0f, 0.2f);
    const auto folder = kit("solo", R"({"pads":[)" + pad(36, layer(1, 127, rr("l.wav"))) + "," +
                                        pad(38, layer(1, 127, rr("r.wav"))) + "]}");
    struct Case {
        const char* pads;
        bool left, right;
    };
    // Solo on 38 silences the unsoloed 36. With solo and mute together on 38 nothing sounds, so
    // mute overrides solo on the soloed pad.
    for (const Case c :
         {Case{R"("pads":{"36":{"mute":1}})", false, true}, Case{R"("pads":{"38":{"solo":1}})", false, true},
          Case{R"("pads":{"38":{"solo":1,"mute":1}})", false, false}}) {
        auto d = device(kit_state(folder, c.pads));
        const Played out = play(*d, 1024, {hit(0, 36), hit(0, 38)});
        EXPECT_NEAR(out.left[100], c.left ? 0.2f * kDefaultOutput : 0.0f, kLevelTolerance) << c.pads;
        EXPECT_NEAR(out.right[100], c.right ? 0.2f * kDefaultOutput : 0.0f, kLevelTolerance) << c.pads;
    }
}

TEST_F(RollickPlayback, ANewKitFadesTheOldOneIn8Ms) {
    write_level(folder_ / "a/k.wav", 0.2f, 0.0f, 48000);
    write_level(folder_ / "b/k.wav", 0.0f, 0.1f, 48000);
    const auto a = kit("a", one_pad_kit(36, "k.wav"));
    const auto b = kit("b", one_pad_kit(36, "k.wav"));
    auto d = device(kit_state(a));
    // Kit a's hit is 48000 frames long, so it is still sounding when kit b arrives.
    play(*d, 2048, {hit(0, 36)});
    d->set_text(kit_state(b));
    d->pick_up_kit(testing::kLoadWaitSeconds);
    const Played out = play(*d, 1024, {hit(0, 36)});
    const float old_level = 0.2f * kDefaultOutput;
    // If 8 ms is 384 frames at 48 kHz, frame 191 is near the fade's midpoint and frame 385 lies
    // past its end.
    EXPECT_NEAR(out.left[191], old_level * 0.5f, 0.002f);
    EXPECT_EQ(out.left[385], 0.0f);
    EXPECT_NEAR(out.right[100], 0.1f * kDefaultOutput, kLevelTolerance);  // new hits play the new kit
    // Only the new hit's voice is left once the old voice has faded.
    EXPECT_EQ(d->active_voices(), 1u);
    EXPECT_EQ(d->meters()->value(kMeterKitStatus), 1.0f);
}

TEST_F(RollickPlayback, PlaysFiniteAcrossTheFrameworksRates) {
    write_level(folder_ / "rates/k.wav", 0.5f, 0.25f, 4800);
    const auto folder = kit("rates", one_pad_kit(36, "k.wav"));
    const std::string chain =
        R"("pads":{"36":{"eq_low_db":6,"comp_ratio":4,"drive":0.5,"trans_attack_db":3,"lowpass_hz":2000,"highpass_hz":300,
           "resonance":1,"attack_ms":5,"decay_ms":50}})";
    // Rates run from 1 kHz to 1.536 MHz. Each plays 200 ms with every pad stage and bus option on:
    // a full hit at 0 and a velocity-1 hit a third of the way in.
    for (const float rate : {1000.0f, 8000.0f, 192000.0f, 1536000.0f}) {
        auto d = device(kit_state(folder, chain), {{"room", 1.0}, {"glue", 1.0}, {"parallel", 1.0}, {"bus_drive", 1.0}},
                        1024, rate);
        const auto frames = static_cast<std::size_t>(rate * 0.2f);
        const Played out = play(*d, frames, {hit(0, 36), hit(frames / 3, 36, 1)}, 1024, rate);
        float peak = 0.0f;
        for (std::size_t i = 0; i < frames; ++i) {
            ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << rate << " " << i;
            peak = std::max(peak, std::fabs(out.left[i]));
        }
        // The bounds of 0.01 and 8 only rule out silence and runaway gain; they do not check exact
        // levels.
        EXPECT_GT(peak, 0.01f) << rate;
        EXPECT_LT(peak, 8.0f) << rate;
    }
}

// A one-pad kit built by hand whose deletion is recorded.
struct KitDeletions {
    std::atomic<int> count{0};
    std::thread::id thread;
};

// Builds the kit without the loader. Only note 36 maps to a pad, and that pad has one layer of one
// robin holding a constant 48000-frame buffer. The deleter captures deletions by reference, so the
// KitDeletions must outlive every copy of the pointer.
std::shared_ptr<const LoadedKit> hand_made_kit(float level, KitDeletions& deletions) {
    auto kit = new LoadedKit;
    // Key 1 is the key the test passes to want() before storing this kit.
    kit->key = 1;
    kit->mic_ids = {hash_name_nocase("main")};
    kit->note_map.fill(kNoPad);
    kit->note_map[36] = 0;
    LoadedPad& p = kit->pads.emplace_back();
    p.note = 36;
    LoadedRr& r = p.layers.emplace_back().rrs.emplace_back();
    r.samples.push_back(
        std::make_shared<const assets::PcmBuffer>(assets::pcm_with_peaks({std::vector<float>(48000, level)}, kRate)));
    r.length_s = 1.0;
    // The deleter records which thread ran the delete, which lets the test tell test-thread frees
    // from audio-thread ones.
    return std::shared_ptr<const LoadedKit>(kit, [&deletions](const LoadedKit* k) {
        deletions.thread = std::this_thread::get_id();
        ++deletions.count;
        delete k;
    });
}

TEST_F(RollickPlayback, ReplacedKitsAreFreedOnTheMainThread) {
    KitDeletions first, second;
    // With no kit state, the kit reaches the device only through the handoff.
    auto d = device(std::nullopt);
    d->handoff().want(1);
    { auto released = d->handoff().store(hand_made_kit(0.2f, first)); }
    std::vector<float> left(4096), right(4096);
    std::vector<NoteEvent> notes{korvane::testing::note_on(36, 127)};
    korvane::testing::RealtimeCounts counts;
    // Each block runs process on a new thread under a RealtimeCounter and expects no allocations
    // or frees. counts is read only after join, which orders the audio thread's write before the
    // read.
    const auto audio_block = [&](bool with_notes) {
        std::thread audio([&] {
            korvane::testing::RealtimeCounter counter;
            ProcessContext context;
            if (with_notes) context.events = notes;
            d->process(left, right, context);
            counts = counter.counts();
        });
        audio.join();
        EXPECT_EQ(counts.frees, 0);
        EXPECT_EQ(counts.allocations, 0);
    };
    audio_block(true);
    EXPECT_NEAR(left[100], 0.2f * kDefaultOutput, kLevelTolerance);
    { auto released = d->handoff().store(hand_made_kit(0.1f, second)); }  // the first is still read
    // The voice from the first hit still reads the first kit, so storing the second kit must not
    // free the first.
    EXPECT_EQ(first.count, 0);
    audio_block(false);  // the old voice fades out and the audio thread lets go
    EXPECT_EQ(first.count, 0);
    // The audio thread only lets go of the kit. The free waits for release_let_go_kits, and the
    // thread id check shows the deleter ran on the test thread.
    EXPECT_TRUE(kits_waiting_release());
    release_let_go_kits();
    EXPECT_FALSE(kits_waiting_release());
    EXPECT_EQ(first.count, 1);
    EXPECT_EQ(first.thread, std::this_thread::get_id());
    EXPECT_EQ(second.count, 0);
}

TEST_F(RollickPlayback, AudioThreadCallsNeitherAllocateNorLock) {
    write_level(folder_ / "rt/a.wav", 0.2f, 0.1f, 9600);
    write_level(folder_ / "rt/b.wav", 0.3f, {}, 4800);
    // Two robins in the low layer, one in the high layer and choke group 1 on 36 and 38 give robin
    // choice, layer choice and choking work on the hits.
    const std::string layers = layer(1, 63, rr("a.wav") + "," + rr("b.wav")) + "," + layer(64, 127, rr("b.wav"));
    const std::string json = R"({"pads":[)" + pad(36, layers, R"(,"choke":1)") + "," +
                             pad(38, layers, R"(,"choke":1)") + "," + pad(42, layers) + "]}";
    const auto one = kit("rt", json);
    write_level(folder_ / "rt2/a.wav", 0.1f, {}, 4800);
    write_level(folder_ / "rt2/b.wav", 0.2f, 0.3f, 9600);
    const auto two = kit("rt2", json);
    const std::string chain =
        R"("pads":{"36":{"eq_low_db":6,"comp_ratio":4,"drive":0.5,"trans_attack_db":3,"lowpass_hz":2000},
           "38":{"gated":1,"reverse":1,"highpass_hz":400,"resonance":0.7,"sat_type":2,"drive":0.3}})";
    auto d = device(kit_state(one, chain), {{"room", 0.5}, {"glue", 0.5}, {"parallel", 0.5}, {"bus_drive", 0.5}});
    // The kits published by two separately built devices serve as ready-made kits to swap into d.
    const auto first = d->handoff().published();
    auto other = device(kit_state(two, R"("raw":true)"));
    const auto second = other->handoff().published();
    ASSERT_TRUE(first && second);

    const std::vector<korvane::testing::TimedNote> stream = korvane::testing::rough_note_stream(48000, kRate);
    Options options = default_options("rollick");
    std::vector<float> left(1024), right(1024);
    std::vector<NoteEvent> events;
    korvane::testing::RealtimeCounts total;
    std::size_t next = 0;
    for (std::size_t block = 0; block * 1024 < 48000; ++block) {
        // Kits are stored in blocks 3, 11, 19, 27, 35 and 43: blocks 3, 19 and 35 get the second
        // kit and the rest get the first. The returned pointer dies at the end of this statement,
        // before the counter starts, so any free it causes goes uncounted.
        if (block % 8 == 3) auto released = d->handoff().store(block % 16 == 3 ? second : first);
        events.clear();
        const std::size_t end = (block + 1) * 1024;
        for (; next < stream.size() && stream[next].frame < end; ++next) {
            NoteEvent e = stream[next].event;
            // Stream frames are absolute, so subtracting the block start makes them
            // block-relative.
            e.frame = static_cast<std::uint32_t>(stream[next].frame - block * 1024);
            events.push_back(e);
            // Each stream event is paired with a note-on at the same frame, cycling through notes
            // 36, 38 and 40.
            events.push_back(korvane::testing::note_on(static_cast<std::uint8_t>(36 + (next % 3) * 2), 100));
            events.back().frame = e.frame;
        }
        // The option values cycle with different periods, so many settings change between
        // consecutive blocks.
        options["level_db"] = -6.0 + static_cast<double>(block % 5);
        options["bus_low_db"] = static_cast<double>(block % 7);
        options["glue"] = (block % 3) * 0.4;
        options["room"] = (block % 4) * 0.3;
        options["polyphony"] = 4.0 + static_cast<double>(block % 9);
        options["layer_xfade"] = static_cast<double>(block % 11);
        options["rr_mode"] = static_cast<double>(block % 2);
        options["humanize_ms"] = static_cast<double>(block % 6);
        {
            korvane::testing::RealtimeCounter counter;
            d->apply_options(options);
            ProcessContext context;
            context.events = events;
            d->process(left, right, context);
            // Every 13th block also resets the device inside the counted region.
            if (block % 13 == 12) d->reset();
            const auto c = counter.counts();
            total.allocations += c.allocations;
            total.frees += c.frees;
            total.locks += c.locks;
        }
        for (float x : left) ASSERT_TRUE(std::isfinite(x));
    }
    EXPECT_EQ(total.allocations, 0);
    EXPECT_EQ(total.frees, 0);
    EXPECT_EQ(total.locks, 0);
    // Frees any kits let go during the loop, here on the test thread.
    release_let_go_kits();
}

// The sampler for the every-device checks with a kit loaded (the device table
// plays it without one): every note the checks play has a pad of two velocity
// layers and two round robins, each a decaying tone of its own, so that a
// layer, a robin or a voice position kept over a reset shows.
korvane::testing::DeviceUnderTest RollickPlayback::with_a_kit() {
    const char* files[] = {"soft_a.wav", "soft_b.wav", "loud_a.wav", "loud_b.wav"};
    for (std::size_t f = 0; f < 4; ++f)
        write_shape(folder_ / "fresh" / files[f], 9600, [f](std::size_t k) {
            const double t = static_cast<double>(k) / kRate;
            return static_cast<float>(0.3 * std::exp(-8.0 * t) * std::sin(2.0 * std::numbers::pi * (150.0 + 70.0 * f) * t));
        });
    std::string pads;
    // Notes 36 to 96 give 61 pads, each split into layers at velocity 90/91.
    for (int note = 36; note <= 96; ++note)
        pads += std::string(pads.empty() ? "" : ",") + R"({"note":)" + std::to_string(note) +
                R"(,"layers":[{"vel":[1,90],"rr":[)" + rr(files[0]) + "," + rr(files[1]) +
                R"(]},{"vel":[91,127],"rr":[)" + rr(files[2]) + "," + rr(files[3]) + "]}]}";
    korvane::testing::DeviceUnderTest device = korvane::testing::device_for_key("rollick");
    // The kit state replaces the device's text, so the checks start with this kit loaded.
    device.text = kit_state(kit("fresh", R"({"pads":[)" + pads + "]}"));
    device.offline = true;
    return device;
}

TEST_F(RollickPlayback, AResetSamplerPlaysAsAFreshOne) {
    // Each message the check returns becomes its own test failure. Kits let go during the check
    // are freed afterwards.
    for (const std::string& failure : korvane::testing::run_device_check(with_a_kit(), "fresh"))
        ADD_FAILURE() << failure;
    release_let_go_kits();
}

TEST_F(RollickPlayback, ListsOutOfTimeOrderPlayAsInTimeOrder) {
    for (const std::string& failure : korvane::testing::run_device_check(with_a_kit(), "order"))
        ADD_FAILURE() << failure;
    release_let_go_kits();
}

}  // namespace
}  // namespace korvane::rollick
