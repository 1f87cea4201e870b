/*
 * Tests the wavetable synthesizer device, mostly through the LumoPlayer test harness, which
 * applies options, renders frames with timed events and exposes the synth for inspection. The
 * checks cover parameter clamping and smoothing, the way routes split between voices and the
 * device, voice allocation, the mono, legato and sustain rules, glide, pitch bend, chaos and LFO
 * sources, mono-below and sleeping. Other tests check that renders repeat exactly and do not
 * depend on how calls are cut. Two tests work with the shared wavetable cache: audio-thread calls
 * must not allocate or lock, and they must never build a table. Expected values are traced by hand
 * from the same formulas the device is meant to follow.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>

#include "engine/catalogue/find_row.h"
#include "engine/device/create_device.h"
#include "engine/device/device_meters.h"
#include "engine/dsp/lumo/lumo_test_rig.h"
#include "engine/dsp/lumo/table_cache.h"
#include "engine/filters/cookbook_reference.h"
#include "engine/testing/device_rig.h"
#include "engine/testing/measure.h"
#include "engine/testing/realtime_counter.h"

namespace korvane::lumo {
namespace {

using korvane::testing::controller;
using korvane::testing::measure_tone;
using korvane::testing::note_off;
using korvane::testing::note_on;
using korvane::testing::pitch_bend;
using testing::at;
using testing::LumoPlayer;

// Parameter index by catalogue name; the optional is dereferenced unchecked, so every name passed
// here must exist in the catalogue.
std::size_t row(std::string_view name) { return *catalogue::lumo_param_index(name); }

// Position of a name among the modulation destinations; an unknown name yields the list's length,
// because std::find returns end().
std::size_t destination(std::string_view name) {
    const auto names = lumo_destination_names();
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

// A text with one user wavetable entry, given to set_text and to the device rig; the user-table
// test later rewrites only its "about" field.
constexpr std::string_view kUserText =
    R"({"user": [{"name": "one", "about": "x", "frames": 2, "harm": 3, "data": "AAAAAAAAAAAA"}]})";

// View of a render from one index to its end, used to skip the attack so measurements see the
// settled tone.
std::span<const float> tail(const std::vector<float>& x, std::size_t from) {
    return std::span<const float>(x).subspan(from);
}

// The factory key "lumo" must produce this class, not just some device.
TEST(LumoSynth, IsBuiltForItsKey) {
    auto device = create_device("lumo");
    ASSERT_NE(device, nullptr);
    EXPECT_NE(dynamic_cast<LumoSynth*>(device.get()), nullptr);
}

// Expected peak is 0.7 × 0.4 × 0.501 ≈ 0.1403, checked to 1% on both channels after skipping the
// first 4800 frames (100 ms at 48 kHz).
TEST(LumoSynth, DefaultNoteIsTheTableSineAtItsLevel) {
    LumoPlayer p;
    const auto out = p.play(48000, {at(0, note_on(69, 127))});
    // Table sine of peak 1 x osc level 0.7 (centre pan) x voice 0.4 x -6 dB.
    const double expected = 0.7 * 0.4 * std::pow(10.0, -6.0 / 20.0);
    for (const auto* channel : {&out.left, &out.right}) {
        const auto tone = measure_tone(tail(*channel, 4800), 440.0, 48000.0);
        EXPECT_NEAR(tone.amplitude, expected, expected * 0.01);
    }
    EXPECT_EQ(p.synth.voices()[0].state, kHeld);
}

// 16 frames up to 48 kHz, 32 at 88.2 and 96 kHz, 48 at 144 kHz, 64 from 176.4 kHz on; the 1 kHz
// and 1.536 MHz cases check that rates outside that span clamp to 16 and 64.
TEST(LumoSynth, ModulationBlockFollowsTheRate) {
    const std::pair<float, std::size_t> cases[] = {{22050.0f, 16}, {44100.0f, 16},  {48000.0f, 16},  {88200.0f, 32},
                                                   {96000.0f, 32}, {144000.0f, 48}, {176400.0f, 64}, {192000.0f, 64},
                                                   {1000.0f, 16},  {1536000.0f, 64}};
    for (auto [rate, block] : cases) EXPECT_EQ(lumo_mod_block(rate), block) << rate;
}

TEST(LumoSynth, SoftClipEasesIntoFullScale) {
    const std::pair<float, float> cases[] = {
        {0.5f, 0.5f}, {0.708f, 0.708f}, {1.584f, 1.0f}, {5.0f, 1.0f}, {-1.584f, -1.0f}};
    for (auto [x, y] : cases) EXPECT_NEAR(lumo_soft_clip(x), y, 1e-6) << x;
    // u = 1 (magnitude 1.0): 0.708 + 0.292 x 28 / 36.
    EXPECT_NEAR(lumo_soft_clip(1.0f), 0.708 + 0.292 * 28.0 / 36.0, 1e-6);
    // Sweeps 0 to 3 in steps of 0.001: the curve may never fall by more than float noise and never
    // exceed full scale.
    float previous = 0.0f;
    for (float x = 0.0f; x < 3.0f; x += 0.001f) {
        const float y = lumo_soft_clip(x);
        EXPECT_GE(y, previous - 1e-6f);
        EXPECT_LE(y, 1.0f);
        previous = y;
    }
}

// The table row and row 411 keep their stored values (0 and the catalogue default) although
// set_param reports success, and an index past the last row is accepted without effect.
TEST(LumoSynth, SetParamClampsRoundsAndSkipsMainThreadRows) {
    LumoSynth s;
    EXPECT_TRUE(s.set_param(row("osc1_table"), 5.0));
    EXPECT_EQ(s.value(row("osc1_table")), 0.0f);
    EXPECT_TRUE(s.set_param(411, -10.0));
    EXPECT_EQ(s.value(411), static_cast<float>(catalogue::find_row("lumo")->params[411].default_value));
    EXPECT_TRUE(s.set_param(600, 1.0));
    struct Case {
        std::string_view name;
        double value;
        float stored;
    };
    // Choice rows round half up and clamp (mode 1.4 gives 1, 1.5 gives 2, 9 gives 2), ranges clamp
    // (voices 0 gives 1, level 100 gives 24), a NaN stores the row's default, and a switch at 0.49
    // stays off.
    const Case cases[] = {{"mode", 1.4, 1.0f},       {"mode", 1.5, 2.0f},        {"mode", 9.0, 2.0f},
                          {"voices", 0.0, 1.0f},     {"level_db", 100.0, 24.0f}, {"level_db", NAN, -6.0f},
                          {"osc1_pos", 0.37, 0.37f}, {"osc2_on", 0.49, 0.0f},    {"mode", NAN, 0.0f}};
    for (const Case& c : cases) {
        EXPECT_TRUE(s.set_param(row(c.name), c.value));
        EXPECT_FLOAT_EQ(s.value(row(c.name)), c.stored) << c.name << " " << c.value;
    }
}

// Table numbers clamp to the highest row value, 165 becoming 162, a NaN falls back to 0 and an
// unknown name is ignored.
TEST(LumoSynth, ApplyOptionsClampsTablesAndKeysUserSlots) {
    LumoSynth s;
    s.apply_options({{"osc2_table", 165.0}, {"osc1_table", 3.0}, {"osc3_table", NAN}, {"nope", 1.0}});
    EXPECT_EQ(s.value(row("osc2_table")), 162.0f);
    EXPECT_EQ(s.table_key(1), 162u);                  // hash 0 before any text
    EXPECT_EQ(s.osc_table(1), s.shared().sub_table);  // an empty user slot plays bank table 0
    EXPECT_EQ(s.table_key(0), 3u);
    EXPECT_EQ(s.osc_table(0), wavetable(3).get());
    EXPECT_EQ(s.table_key(2), 0u);
    EXPECT_EQ(s.value(row("osc3_table")), 0.0f);
}

// With nothing sounding an apply snaps the smoothed value at once and leaves no glide pending;
// once a note sounds, the new target is reached only through rendering.
TEST(LumoSynth, ApplyWhileSilentSnapsAndWhileSoundingGlides) {
    LumoPlayer p;
    p.set("filter1_cutoff", 200.0);
    EXPECT_FALSE(p.synth.normals_changed());
    EXPECT_EQ(p.synth.shared().smoothed[row("filter1_cutoff")], 200.0f);
    p.play(512, {at(0, note_on(60, 100))});
    p.set("filter1_cutoff", 2000.0);
    EXPECT_TRUE(p.synth.normals_changed());
    EXPECT_EQ(p.synth.shared().smoothed[row("filter1_cutoff")], 200.0f);
    p.play(256);
    const float moving = p.synth.shared().smoothed[row("filter1_cutoff")];
    EXPECT_GT(moving, 200.0f);
    EXPECT_LT(moving, 2000.0f);
    // One second is far beyond the glide time, so the value lands exactly on 2000 and the changed
    // flag clears.
    p.play(48000);
    EXPECT_EQ(p.synth.shared().smoothed[row("filter1_cutoff")], 2000.0f);
    EXPECT_FALSE(p.synth.normals_changed());
}

// The test takes the osc1_pos normal to start at 0.
TEST(LumoSynth, TwelveMillisecondSmoothingMatchesItsRecurrence) {
    LumoPlayer p;
    p.play(256, {at(0, note_on(60, 100))});
    p.set("osc1_pos", 1.0);
    // 16-frame blocks at 48 kHz: c = 1 - exp(-(1/3) / 12) per block.
    double n = 0.0;
    // c ≈ 0.0274, so after block 1 the normal is ≈ 0.0274 and after 40 blocks (640 frames, 13.3
    // ms) it is 1 − 0.9726^40 ≈ 0.671.
    const double c = 1.0 - std::exp(-(16.0 / 48.0) / 12.0);
    for (int block = 1; block <= 40; ++block) {
        p.play(16, {}, 16);
        n += (1.0 - n) * c;
        ASSERT_NEAR(p.synth.shared().normals[row("osc1_pos")], n, 1e-5) << block;
    }
}

// One route is counted because mod1 names a source, a destination and a non-zero amount.
TEST(LumoSynth, ApplyingTheSameMapTwiceChangesNothing) {
    LumoPlayer p({{"filter1_on", 1.0}, {"mod1_src", 9.0}, {"mod1_dst", 33.0}, {"mod1_amt", 0.5}});
    EXPECT_EQ(p.synth.shared().routes.count, 1u);
    p.play(256, {at(0, note_on(60, 100))});
    auto changed = p.options();
    changed["filter1_cutoff"] = 500.0;
    p.synth.apply_options(changed);
    p.play(64);
    const LumoVoiceShared before = p.synth.shared();
    // The second apply of an identical map must leave every stored array untouched, while the
    // voice is still gliding toward the cutoff of 500 from the first apply.
    p.synth.apply_options(changed);
    EXPECT_EQ(p.synth.shared().values, before.values);
    EXPECT_EQ(p.synth.shared().smoothed, before.smoothed);
    EXPECT_EQ(p.synth.shared().normals, before.normals);
    EXPECT_TRUE(p.synth.normals_changed()) << "a sounding voice keeps gliding";
}

// Guards the row lookup kept by option position: each apply must resolve its own names rather than
// reuse the rows an earlier map had at the same positions.
TEST(LumoSynth, EachApplyReadsItsOwnNamesWhereverTheyStand) {
    // The same positions hold other names from one map to the next; unknown names hold places too.
    const std::vector<Options> maps = {
        {{"filter1_cutoff", 500.0}, {"osc1_pan", 0.5}, {"zz_unknown", 3.0}},
        {{"level_db", -12.0}, {"osc1_level", 0.25}, {"zz_unknown", 1.0}},
        {{"aa_unknown", 1.0}, {"filter1_cutoff", 800.0}, {"osc1_pan", -0.5}, {"voices", 99.0}},
        {{"filter1_cutoff", 500.0}, {"osc1_pan", 0.5}, {"zz_unknown", 3.0}},
        {},
    };
    LumoSynth synth;
    const auto rows = lumo_param_rows();
    for (std::size_t m = 0; m < maps.size(); ++m) {
        synth.apply_options(maps[m]);
        for (std::size_t r = 0; r < kLumoRowCount; ++r) {
            // A row the map does not name returns to its catalogue default, so the empty last map
            // resets every row; voices 99 shows that named values are clamped.
            double expected = rows[r].default_value;
            if (auto it = maps[m].find(rows[r].name); it != maps[m].end())
                expected = std::clamp(it->second, rows[r].min, rows[r].max);
            ASSERT_EQ(synth.value(r), static_cast<float>(expected)) << "map " << m << " row " << rows[r].name;
        }
    }
}

// Each case moves one setting after 14400 frames (300 ms) of a held note, then renders 24000 more;
// the fresh reference renders the same 38400 frames with the setting in place from the start.
TEST(LumoSynth, AHeldNoteFollowsEachChangeOfItsSettings) {
    // A note whose setting moves while it sounds ends where a note started with the new setting sounds.
    const Options sub{{"osc1_on", 0.0}, {"sub_on", 1.0}};
    const Options noise{{"osc1_on", 0.0}, {"noise_on", 1.0}};
    const Options stack{{"osc1_unison", 3.0}, {"osc1_detune", 0.0}, {"osc1_phase_rand", 0.0}};
    struct Case {
        Options base;
        std::string_view name;
        double value;
    };
    const Case cases[] = {
        {{}, "osc1_pan", -1.0}, {{}, "osc1_level", 0.2},    {{}, "level_db", -20.0},      {{}, "pitch", 12.0},
        {{}, "osc1_semi", 7.0}, {stack, "osc1_width", 0.0}, {stack, "osc1_blend", 0.2},   {sub, "sub_pan", 1.0},
        {sub, "pitch", -7.0},   {noise, "noise_pan", 0.7},  {noise, "noise_color", -0.5},
    };
    // Counts sign changes between neighbouring samples, with 0 counting as non-negative; this
    // compares pitch roughly where RMS compares level.
    const auto crossings = [](std::span<const float> x) {
        int n = 0;
        for (std::size_t i = 1; i < x.size(); ++i) n += (x[i - 1] < 0.0f) != (x[i] < 0.0f);
        return n;
    };
    for (const Case& c : cases) {
        LumoPlayer moved(c.base);
        moved.play(14400, {at(0, note_on(57, 100))});
        moved.synth.set_param(row(c.name), c.value);
        const auto end = moved.play(24000);
        Options settled = c.base;
        settled[std::string(c.name)] = c.value;
        LumoPlayer fresh(settled);
        const auto reference = fresh.play(38400, {at(0, note_on(57, 100))});
        for (int ch = 0; ch < 2; ++ch) {
            const auto& got = ch == 0 ? end.left : end.right;
            const auto& want = ch == 0 ? reference.left : reference.right;
            // Only the last 9600 frames (200 ms) are compared: RMS within 3% plus a small floor,
            // and crossings within 2.
            const auto a = tail(got, got.size() - 9600), b = tail(want, want.size() - 9600);
            EXPECT_NEAR(korvane::testing::rms(a), korvane::testing::rms(b), 0.03 * korvane::testing::rms(b) + 1e-5)
                << c.name << " channel " << ch;
            // Noise has no stable crossing count, so its two cases are compared by RMS alone.
            if (c.name != "noise_color" && c.name != "noise_pan") {
                EXPECT_NEAR(crossings(a), crossings(b), 2) << c.name << " channel " << ch;
            }
        }
    }
}

// Per the asserted indices, destination 46 is level_db and 33 is filter1_cutoff.
TEST(LumoSynth, RoutesSplitIntoVoiceAndGlobalLists) {
    const double reverb_mix = static_cast<double>(destination("fx_reverb_mix"));
    ASSERT_EQ(destination("level_db"), 46u);
    ASSERT_EQ(destination("filter1_cutoff"), 33u);
    LumoSynth s;
    // mod1 and mod7 (whose 0.6 rounds to destination 1) target osc1_pos and become voice routes;
    // mod2 and mod6 target device-wide rows and become global routes; mod3 (amount 0), mod4
    // (source 0) and mod5 (destination 143) make no route at all.
    s.apply_options({{"mod1_src", 5.0},  {"mod1_dst", 1.0},        {"mod1_amt", 0.5},   {"mod2_src", 20.0},
                     {"mod2_dst", 46.0}, {"mod2_amt", -1.0},       {"mod2_via", 3.0},   {"mod3_src", 9.0},
                     {"mod3_dst", 33.0}, {"mod3_amt", 0.0},        {"mod4_src", 0.0},   {"mod4_dst", 33.0},
                     {"mod4_amt", 1.0},  {"mod5_src", 12.0},       {"mod5_dst", 143.0}, {"mod5_amt", 1.0},
                     {"mod6_src", 7.0},  {"mod6_dst", reverb_mix}, {"mod6_amt", 0.25},  {"mod7_src", 1.0},
                     {"mod7_dst", 0.6},  {"mod7_amt", 0.3},        {"mod7_via", 4.0},   {"osc2_on", 1.0},
                     {"osc2_warp", 6.0}, {"osc2_warp_src", 3.0},   {"osc3_warp", 7.0}});
    const auto& voice = s.shared().routes;
    ASSERT_EQ(voice.count, 2u);
    EXPECT_EQ(voice.slots[0].dst, row("osc1_pos"));
    EXPECT_EQ(voice.slots[0].src, 5u);
    EXPECT_EQ(voice.slots[1].dst, row("osc1_pos"));  // 0.6 rounds to destination 1
    ASSERT_EQ(s.global_routes().count, 2u);
    EXPECT_EQ(s.global_routes().slots[0].dst, row("level_db"));
    EXPECT_EQ(s.global_routes().slots[0].via, 3u);
    EXPECT_EQ(s.global_routes().slots[1].dst, row("fx_reverb_mix"));
    const auto& sh = s.shared();
    EXPECT_EQ(sh.env_used, (std::array<bool, 4>{true, false, true, true}));
    EXPECT_EQ(sh.lfo_used, (std::array<bool, 4>{true, false, true, false}));
    // osc3 is off, so its ring warp names no source.
    EXPECT_EQ(sh.warp_source_used, (std::array<bool, 4>{false, false, false, true}));
}

// One allocation scenario: options, timed events, the frames to render in blocks of 16, and the
// expected (note, state) of each slot in use, in slot order.
struct Script {
    const char* name;
    Options options;
    std::vector<korvane::testing::TimedNote> notes;
    std::size_t frames;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> voices;  // expected (note, state) of every slot in use
};

// Walks the slots in order, so expectations depend on which slot each note was given, not only on
// which notes sound.
std::vector<std::pair<std::uint8_t, std::uint8_t>> in_use(const LumoSynth& s) {
    std::vector<std::pair<std::uint8_t, std::uint8_t>> out;
    for (const LumoVoice& v : s.voices())
        if (v.in_use()) out.emplace_back(v.note, v.state);
    return out;
}

// Two of these option sets matter: a 15 s release with two voices makes stealing visible, and
// modes 1 and 2 are mono and legato as the later tests use them.
TEST(LumoSynth, AllocationStackAndSustainScripts) {
    const Options long_release{{"env1_release_ms", 15000.0}, {"voices", 2.0}};
    const Options mono{{"mode", 1.0}};
    const Options legato{{"mode", 2.0}};
    const Script scripts[] = {
        {"poly limit steals the oldest released",
         long_release,
         {at(0, note_on(60, 100)), at(10, note_on(62, 100)), at(20, note_off(60)), at(30, note_on(64, 100))},
         40,
         {{60, kStolen}, {62, kHeld}, {64, kHeld}}},
        {"poly limit steals the oldest held",
         long_release,
         {at(0, note_on(60, 100)), at(10, note_on(62, 100)), at(30, note_on(64, 100))},
         40,
         {{60, kStolen}, {62, kHeld}, {64, kHeld}}},
        {"a stolen voice is free after 4 ms",
         long_release,
         {at(0, note_on(60, 100)), at(10, note_on(62, 100)), at(30, note_on(64, 100))},
         48 * 6,
         {{62, kHeld}, {64, kHeld}}},
        {"mono returns to the held key below",
         mono,
         {at(0, note_on(60, 100)), at(10, note_on(64, 100)), at(20, note_on(67, 100)), at(30, note_off(67))},
         40,
         {{64, kHeld}}},
        {"mono releases after the last key",
         mono,
         {at(0, note_on(60, 100)), at(10, note_on(64, 100)), at(30, note_off(64)), at(40, note_off(60))},
         50,
         {{60, kReleased}}},
        {"poly sustain holds released keys",
         {},
         {at(0, controller(64, 127)), at(1, note_on(60, 100)), at(5, note_off(60)), at(10, note_on(62, 100))},
         20,
         {{60, kHeld}, {62, kHeld}}},
        {"pedal up releases the sustained keys",
         {},
         {at(0, controller(64, 127)), at(1, note_on(60, 100)), at(5, note_off(60)), at(9, note_on(62, 100)),
          at(10, controller(64, 0))},
         20,
         {{60, kReleased}, {62, kHeld}}},
        {"a key struck again under the pedal survives pedal up",
         {},
         {at(0, controller(64, 127)), at(1, note_on(60, 100)), at(5, note_off(60)), at(6, note_on(60, 100)),
          at(10, controller(64, 0))},
         20,
         {{60, kHeld}, {60, kHeld}}},
        {"control 120 releases every held note",
         {},
         {at(0, note_on(60, 100)), at(0, note_on(64, 100)), at(8, controller(120, 0))},
         20,
         {{60, kReleased}, {64, kReleased}}},
        {"velocity 0 ends a note and unknown status bytes are skipped",
         {},
         {at(0, note_on(60, 100)), at(3, NoteEvent{0, 0xF8, 60, 0, 1}), at(5, note_on(60, 0)),
          at(6, NoteEvent{0, 0x70, 61, 100, 3})},
         20,
         {{60, kReleased}}},
    };
    // Each script gets a fresh player so no voice or pedal state leaks between scenarios; 48 × 6
    // frames is 6 ms, past the 4 ms a stolen voice takes to free its slot.
    for (const Script& script : scripts) {
        LumoPlayer p(script.options);
        p.play(script.frames, script.notes, 16);
        EXPECT_EQ(in_use(p.synth), script.voices) << script.name;
    }
}

// With a 100 ms attack the envelope is mid-rise after 50 ms; mono (mode 1) restarts it from the
// level reached, while legato keeps it.
TEST(LumoSynth, MonoRetriggersAndLegatoSlides) {
    for (const double mode : {1.0, 2.0}) {
        LumoPlayer p({{"mode", mode}, {"env1_attack_ms", 100.0}});
        p.play(48 * 50, {at(0, note_on(60, 100))}, 16);
        const float before = p.synth.voices()[0].envelopes[0].level;
        p.play(16, {at(0, note_on(64, 100))}, 16);
        const LumoVoice& v = p.synth.voices()[0];
        EXPECT_EQ(v.note, 64);
        EXPECT_EQ(v.sounding_note, 64.0f);
        const float expected_start = mode == 1.0 ? before : 0.0f;  // legato keeps its envelope
        EXPECT_EQ(v.envelopes[0].start, expected_start) << mode;
        // Both keys stay on the note stack although one voice plays only the newer.
        EXPECT_EQ(p.synth.note_stack().size(), 2u);
    }
}

// 300 ms at 48 kHz is 14400 frames, 900 blocks of 16; after 1 + 898 blocks the pitch must still be
// short of the target, after 2 more it must sit on it, for an octave and a semitone alike.
TEST(LumoSynth, GlideTakesItsTimeWhateverTheInterval) {
    for (const int interval : {12, 1}) {
        LumoPlayer p({{"mode", 2.0}, {"glide_ms", 300.0}});
        p.play(16, {at(0, note_on(60, 100))}, 16);
        p.play(16, {at(0, note_on(static_cast<std::uint8_t>(60 + interval), 100))}, 16);
        // 300 ms = 900 blocks of 16 frames; one block has run.
        p.play(16 * 898, {}, 16);
        EXPECT_LT(p.synth.voices()[0].sounding_note, 60.0f + interval) << interval;
        p.play(32, {}, 16);
        EXPECT_EQ(p.synth.voices()[0].sounding_note, 60.0f + interval) << interval;
    }
}

// The first key is released before the second arrives, so the second starts on its own pitch; the
// third overlaps the held second and must still be below 71 after one block of 100 ms glide.
TEST(LumoSynth, GlideLegatoGlidesOnlyBetweenOverlappingNotes) {
    LumoPlayer p({{"glide_ms", 100.0}, {"glide_legato", 1.0}});
    p.play(32, {at(0, note_on(60, 100)), at(16, note_off(60))}, 16);
    p.play(16, {at(0, note_on(67, 100))}, 16);
    const LumoVoice* v = nullptr;
    for (const LumoVoice& x : p.synth.voices())
        if (x.state == kHeld) v = &x;
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->sounding_note, 67.0f);
    p.play(16, {at(0, note_on(72, 100))}, 16);
    for (const LumoVoice& x : p.synth.voices())
        if (x.state == kHeld && x.note == 72) {
            EXPECT_LT(x.sounding_note, 71.0f);
        }
}

// Data bytes are low then high seven bits: 0x00, 0x40 is 8192, the centre, and 0x7F, 0x7F is
// 16383, one step short of a full bend up.
TEST(LumoSynth, PitchBendIsFourteenBitAndPerChannel) {
    LumoPlayer p;
    p.play(4800, {at(0, note_on(60, 100)), at(0, NoteEvent{0, 0xE0, 0x00, 0x40, 3})});
    EXPECT_EQ(p.synth.shared().bend, 0.0f);
    p.play(4800, {at(0, NoteEvent{0, 0xE0, 0x7F, 0x7F, 3})});
    EXPECT_NEAR(p.synth.shared().bend, 8191.0 / 8192.0, 1e-4);
    LumoPlayer q({{"mpe_bend_range", 12.0}});
    const auto out =
        q.play(48000, {at(0, note_on(69, 127, 3)), at(0, note_on(57, 127, 0)), at(0, pitch_bend(16383, 3))});
    // Channel 3 bends up almost an octave; the note on channel 0 stays put.
    const double up = 440.0 * std::pow(2.0, 12.0 * 8191.0 / 8192.0 / 12.0);
    EXPECT_GT(measure_tone(tail(out.left, 9600), up, 48000.0).amplitude, 0.05);
    EXPECT_GT(measure_tone(tail(out.left, 9600), 220.0, 48000.0).amplitude, 0.05);
    EXPECT_LT(measure_tone(tail(out.left, 9600), 440.0, 48000.0).amplitude, 0.005);
}

// A quarter second is 12000 frames at 48 kHz; 512 more give margin for the block grid before the
// asleep flag and meter are checked.
TEST(LumoSynth, SleepsAfterAQuarterSecondOfSilence) {
    LumoPlayer p({{"env1_release_ms", 5.0}});
    p.play(4800, {at(0, note_on(60, 100)), at(480, note_off(60))});
    EXPECT_FALSE(p.synth.asleep());
    p.play(48000 / 4 + 512);
    EXPECT_TRUE(p.synth.asleep());
    EXPECT_EQ(p.synth.meters()->value(kMeterAsleep), 1.0f);
    const auto out = p.play(1024);
    // Once asleep the output must be exact zeros, not merely quiet.
    for (float x : out.left) ASSERT_EQ(x, 0.0f);
    // A frozen shimmer holds its own tail, so the device must stay awake even seven seconds after
    // the note has ended.
    LumoPlayer frozen({{"fx_shimmer_on", 1.0}, {"fx_shimmer_freeze", 1.0}, {"env1_release_ms", 5.0}});
    frozen.play(48000 * 7, {at(0, note_on(60, 100)), at(480, note_off(60))}, 1024);
    EXPECT_FALSE(frozen.synth.asleep());
}

// Unison, noise, LFO, chaos and chorus state all feed the output, so reset must return each of
// them to the same start for the second render to match sample for sample.
TEST(LumoSynth, RendersFromResetRepeat) {
    LumoPlayer p({{"osc1_unison", 5.0},
                  {"noise_on", 1.0},
                  {"mod1_src", 14.0},
                  {"mod1_dst", 1.0},
                  {"mod1_amt", 0.5},
                  {"lfo1_shape", 5.0},
                  {"mod2_src", 5.0},
                  {"mod2_dst", 33.0},
                  {"mod2_amt", 0.3},
                  {"filter1_on", 1.0},
                  {"mod3_src", 19.0},
                  {"mod3_dst", 46.0},
                  {"mod3_amt", 0.1},
                  {"fx_chorus_on", 1.0}});
    const auto notes = korvane::testing::rough_note_stream(48000, 48000.0);
    const auto a = p.play(48000, notes, 200);
    p.synth.reset();
    p.context.sample_position = 0;
    const auto b = p.play(48000, notes, 200);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}

// Calls of 0 to 16 frames, cycling; a call takes the events before its end, one of 0 frames those at its frame.
testing::Render play_in_short_calls(LumoSynth& synth, const std::vector<korvane::testing::TimedNote>& notes,
                                    std::size_t frames) {
    // The twelve sizes add up to 61 frames and include zero-length calls, so event frames fall at
    // every kind of call boundary.
    constexpr std::size_t kCalls[] = {1, 2, 0, 15, 7, 0, 3, 16, 5, 11, 1, 0};
    testing::Render out{std::vector<float>(frames), std::vector<float>(frames)};
    ProcessContext context;
    context.sample_rate = 48000.0;
    std::vector<NoteEvent> events;
    events.reserve(notes.size());
    std::size_t next = 0;
    for (std::size_t at = 0, k = 0; at < frames; ++k) {
        const std::size_t n = std::min(kCalls[k % std::size(kCalls)], frames - at);
        events.clear();
        // A call takes the events before its end; a zero-length call takes those exactly at its
        // frame, so such events reach the device before any of their frame is rendered. For
        // example, after calls of 1 and 2 frames, the zero call at frame 3 gets all 6000
        // controllers and the note at frame 3.
        for (; next < notes.size() && (notes[next].frame < at + n || (n == 0 && notes[next].frame == at)); ++next) {
            events.push_back(notes[next].event);
            events.back().frame = static_cast<std::uint32_t>(notes[next].frame - at);
        }
        context.events = events;
        synth.process({out.left.data() + at, n}, {out.right.data() + at, n}, context);
        // The song position advances by what was handed over, as a host would, so
        // position-dependent sources see one continuous timeline.
        context.sample_position += n;
        at += n;
    }
    return out;
}

// The crowd reuses the controller values the plain render already has in effect, so exact equality
// shows that the event flood and the odd call sizes move no note off its frame.
TEST(LumoSynth, NotesAmongThousandsOfControllersInShortCallsKeepTheirFrames) {
    // Controllers that change nothing, on the frames of the notes and before them: the notes sound
    // exactly as they do alone.
    const std::vector<korvane::testing::TimedNote> alone = {at(3, note_on(60, 100)), at(40, note_on(64, 90)),
                                                            at(300, note_off(60)), at(301, note_off(64))};
    std::vector<korvane::testing::TimedNote> crowded;
    const auto flood = [&](std::uint64_t frame, std::size_t count, NoteEvent e) {
        for (std::size_t i = 0; i < count; ++i) crowded.push_back(at(frame, e));
    };
    flood(3, 6000, controller(3, 20));
    crowded.push_back(alone[0]);
    crowded.push_back(alone[1]);
    flood(300, 5000, controller(1, 0));
    crowded.push_back(alone[2]);
    flood(301, 4500, pitch_bend(8192));
    crowded.push_back(alone[3]);
    LumoPlayer plain({{"env1_release_ms", 20.0}});
    const auto expected = plain.play(9600, alone);
    LumoSynth synth;
    // Prepared by hand at 48 kHz with a 1024-frame maximum, with the same options as the plain
    // player.
    synth.prepare(48000.0f, 1024);
    synth.apply_options(plain.options());
    const auto got = play_in_short_calls(synth, crowded, 9600);
    EXPECT_GT(korvane::testing::peak(expected.left), 0.1);
    EXPECT_EQ(got.left, expected.left);
    EXPECT_EQ(got.right, expected.right);
}

// The reference integrates the Lorenz system with sigma 10, rho 28 and beta 8/3, starting from the
// same point as the device.
TEST(LumoSynth, LorenzChaosMatchesANaiveIntegration) {
    LumoPlayer p({{"chaos_rate", 10.0}, {"mod1_src", 19.0}, {"mod1_dst", 1.0}, {"mod1_amt", 0.1}});
    double x = 0.1, y = 0.0, z = 20.0;
    p.play(16, {at(0, note_on(60, 100))}, 16);
    for (int block = 0; block < 300; ++block) {
        // Each block advances 0.9 × 10 × (16/48) / 1000 = 0.003, below the 0.01 step cap, so every
        // block is one Euler step; the source is x / 18 clamped to ±1.
        double h = 0.9 * 10.0 * (16.0 / 48.0) / 1000.0;
        while (h > 0.0) {
            const double s = std::min(h, 0.01);
            const double nx = x + 10 * (y - x) * s, ny = y + (x * (28 - z) - y) * s,
                         nz = z + (x * y - 8.0 / 3.0 * z) * s;
            x = nx;
            y = ny;
            z = nz;
            h -= s;
        }
        if (block > 0) {
            ASSERT_NEAR(p.synth.shared().chaos, std::clamp(x / 18.0, -1.0, 1.0), 2e-3) << block;
        }
        p.play(16, {}, 16);
    }
}

// At 100 bpm a beat lasts 0.6 s, so the saw's phase is the song position in beats, whatever frame
// the note started on.
TEST(LumoSynth, SyncedGlobalLfoWithoutRetriggerFollowsTheSong) {
    // 1/4 (one beat a cycle), saw up, named by a route so that it runs.
    const Options options{{"lfo1_sync", 7.0}, {"lfo1_retrig", 0.0}, {"lfo1_shape", 2.0},
                          {"mod1_src", 5.0},  {"mod1_dst", 1.0},    {"mod1_amt", 0.1}};
    // The second start shifts both the song position and the note onset, to show that the phase
    // follows the song rather than the note.
    for (const std::uint64_t start : {0u, 12352u}) {
        LumoPlayer p(options);
        p.context.playing = true;
        p.context.tempo = 100.0;
        p.context.sample_position = 1000000 + start;
        p.play(2000 + start, {at(start, note_on(60, 100))}, 16);
        // The block just rendered is the last 16 frames handed over.
        const double frame = static_cast<double>(p.context.sample_position - 16);
        // For start 0: frame 1001984 is 20.8747 s, or 34.7911 beats, so the expected value is 2 ×
        // 0.7911 − 1 ≈ 0.582.
        const double beats = frame / 48000.0 * 100.0 / 60.0;
        EXPECT_NEAR(p.synth.shared().global_lfo[0], 2.0 * (beats - std::floor(beats)) - 1.0, 1e-3) << start;
    }
}

// With osc1 hard left, the right channel holds what the side filtering leaves; two stacked high
// passes of response h give R / L = |1 − h²| / |1 + h²|.
TEST(LumoSynth, MonoBelowCentresTheLowSide) {
    // osc1 hard left: the side is half the signal; two RBJ high-passes take it out below the corner.
    for (const double hz : {55.0, 110.0, 440.0, 1760.0}) {
        // Each frequency is rounded to the nearest MIDI note, and the expectation uses that note's
        // exact pitch.
        const double note = 69.0 + 12.0 * std::log2(hz / 440.0);
        LumoPlayer p({{"osc1_pan", -1.0}, {"mono_below", 200.0}});
        const auto out = p.play(48000, {at(0, note_on(static_cast<std::uint8_t>(std::lround(note)), 127))});
        const double f = 440.0 * std::pow(2.0, (std::lround(note) - 69.0) / 12.0);
        const std::complex<double> h = dsp::cookbook::response(1, 48000.0, 200.0, 0.707, 0.0, f);
        const double expected = std::abs(1.0 - h * h) / std::abs(1.0 + h * h);
        const double l = measure_tone(tail(out.left, 9600), f, 48000.0).amplitude;
        const double r = measure_tone(tail(out.right, 9600), f, 48000.0).amplitude;
        EXPECT_NEAR(r / l, expected, 0.01) << hz;
    }
}

// The second note, at velocity 127, must own the velocity and key-tracking sources; the meter
// values are read at the source number offset from kMeterSources.
TEST(LumoSynth, SourcesComeFromTheNewestVoiceAndReachTheMeters) {
    LumoPlayer p;
    p.play(512, {at(0, note_on(60, 40)), at(256, note_on(72, 127))});
    const auto meters = p.synth.meters();
    EXPECT_NEAR(meters->value(kMeterSources + kSrcVelocity), 1.0, 1e-6);
    EXPECT_NEAR(meters->value(kMeterSources + kSrcKeytrack), 0.2, 1e-6);
    EXPECT_EQ(meters->value(kMeterSounding), 2.0f);
    EXPECT_EQ(meters->value(kMeterAsleep), 0.0f);
    EXPECT_GT(meters->value(kMeterPeakLeft), 0.0f);
}

// Keeping wavetable(7) alive lets the later switch to table 7 find a live table without building
// it, which the audio thread may not do.
TEST(LumoSynth, AudioThreadCallsNeitherAllocateNorLock) {
    const TableRef held = wavetable(7);  // live, as the plug-in keeps it
    Options options{{"voices", 32.0},    {"noise_on", 1.0},     {"sub_on", 1.0},       {"filter1_on", 1.0},
                    {"filter2_on", 1.0}, {"filter1_type", 7.0}, {"filter2_type", 9.0}, {"routing", 1.0}};
    for (int o = 1; o <= 3; ++o) {
        const std::string osc = "osc" + std::to_string(o);
        options[osc + "_on"] = 1.0;
        options[osc + "_unison"] = 16.0;
        options[osc + "_warp"] = static_cast<double>(o * 3);
    }
    for (int slot = 1; slot <= 32; ++slot) {
        const std::string mod = "mod" + std::to_string(slot);
        // Sources cycle through 1 to 22, destinations spread over 1 to 142 in steps of 5, and the
        // via cycles through 0 to 3, so routes fill both voice and global lists.
        options[mod + "_src"] = static_cast<double>(1 + (slot - 1) % 22);
        options[mod + "_dst"] = static_cast<double>(1 + (slot * 5) % 142);
        options[mod + "_amt"] = 0.1;
        options[mod + "_via"] = static_cast<double>(slot % 4);
    }
    // Odd-numbered LFOs run per voice and even-numbered ones globally.
    for (int l = 1; l <= 4; ++l) options["lfo" + std::to_string(l) + "_poly"] = l % 2;
    korvane::testing::RigSettings settings;
    settings.text = std::string(kUserText);
    auto rig = korvane::testing::DeviceRig::for_key("lumo", settings);
    ASSERT_TRUE(rig.has_value());
    rig->activate();
    rig->apply_options(options);
    std::vector<korvane::testing::TimedNote> notes;
    for (int k = 0; k < 32; ++k)
        notes.push_back(at(static_cast<std::uint64_t>(k * 7), note_on(static_cast<std::uint8_t>(40 + k), 100)));
    notes.push_back(at(2000, controller(1, 100)));
    notes.push_back(at(2100, NoteEvent{0, 0xD0, 90, 0, 2}));
    notes.push_back(at(2200, pitch_bend(12000)));
    notes.push_back(at(2300, controller(74, 50, 3)));
    // Random call sizes from 1 to 1024 frames test the grid against every kind of cut; the output
    // must stay finite and audible.
    const auto out = rig->run_silence(9600, korvane::testing::BlockSizes::random(1, 1024, 3), notes);
    EXPECT_EQ(korvane::testing::first_non_finite(out.left), std::nullopt);
    EXPECT_GT(korvane::testing::peak(out.left), 0.01);
    const auto& rows = catalogue::find_row("lumo")->params;
    // Every row at its maximum at once puts the heaviest settings into one render.
    for (std::size_t r = 0; r < rows.size(); ++r) rig->set_param(r, rows[r].max);
    rig->run_silence(2048, korvane::testing::BlockSizes::fixed(256));
    // Switch to a live bank table and a user table while notes sound.
    options["osc1_table"] = 7.0;
    options["osc2_table"] = 160.0;
    options["osc3_table"] = 161.0;
    rig->apply_options(options);
    rig->run_silence(1024, korvane::testing::BlockSizes::fixed(256));
    // Reset with notes following also runs under the counters, not only steady rendering.
    rig->reset();
    rig->run_silence(1024, korvane::testing::BlockSizes::fixed(256), notes);
    // The rig's counters must show no allocation and no lock across all of the calls above.
    EXPECT_TRUE(rig->counts().clean()) << rig->counts().describe();
    auto& synth = dynamic_cast<LumoSynth&>(rig->device());
    EXPECT_EQ(synth.osc_table(0), held.get());
    EXPECT_EQ(synth.osc_table(1), synth.user_table(0));
    EXPECT_NE(synth.user_table(0), nullptr);
    EXPECT_EQ(synth.osc_table(2), synth.shared().sub_table);  // user slot 2 is empty
    // Releases the table references that the switches put in the retire queue, so no references
    // outlive the test.
    drain_retired_tables();
}

// After the first process call, an apply only looks tables up: table 131 exists nowhere, so osc1
// keeps key 0 and no build is counted.
TEST(LumoSynth, AnAudioThreadApplyWaitsForATableToBeBuilt) {
    LumoPlayer p;
    p.play(256);
    const std::uint64_t builds = wavetable_build_count();
    // Row 131 is held by nothing here: the apply leaves osc1 where it was.
    p.set("osc1_table", 131.0);
    EXPECT_EQ(wavetable_build_count(), builds);
    EXPECT_EQ(p.synth.table_key(0), 0u);
    // Once the test has built table 131 itself, the same apply finds it and osc1 plays exactly
    // that table.
    const TableRef built = wavetable(131);
    p.synth.apply_options(p.options());
    EXPECT_EQ(p.synth.table_key(0), 131u);
    EXPECT_EQ(p.synth.osc_table(0), built.get());
    // Moving osc1 away hands its reference to the retire queue, unless it is already gone; after
    // draining, only the test's own reference remains.
    p.set("osc1_table", 0.0);
    EXPECT_TRUE(retired_tables_waiting() || built.use_count() == 1);
    drain_retired_tables();
    EXPECT_EQ(built.use_count(), 1u);
}

// Editing only the "about" field must keep the same table object, while text that does not parse
// must leave the slot empty.
TEST(LumoSynth, UserTablesAreRebuiltOnlyWhenTheirHashChanges) {
    LumoSynth s;
    s.set_text(std::string(kUserText));
    const MipTable* first = s.user_table(0);
    ASSERT_NE(first, nullptr);
    std::string described(kUserText);
    described.replace(described.find("\"about\": \"x\""), 12, "\"about\": \"y\"");
    s.set_text(described);
    EXPECT_EQ(s.user_table(0), first);
    s.set_text("not json");
    EXPECT_EQ(s.user_table(0), nullptr);
}

}  // namespace
}  // namespace korvane::lumo
