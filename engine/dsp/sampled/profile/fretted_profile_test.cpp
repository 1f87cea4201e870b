#include "engine/dsp/sampled/profile/fretted_profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/dsp/sampled/test_voices.h"

namespace korvane::sampled {
namespace {

using testing::articulation_of;
using testing::layer_of;
using testing::level_sample;
using testing::zone_of;

constexpr std::uint8_t kOpen[] = {40, 45, 50, 55, 59, 64};

// Six strings, frets 19; articulation 0 plays string s at the level 0.1 (s + 1).
// 1: a hammer transition, 2: one without a via, 3: a shift noise, 4: a slide noise, 5: a release.
std::shared_ptr<LoadedInstrument> guitar(bool transitions = true) {
    auto inst = std::make_shared<LoadedInstrument>();
    std::vector<LoadedZone> zones;
    for (std::uint8_t s = 0; s < 6; ++s) {
        LoadedZone z =
            zone_of(static_cast<std::uint8_t>(kOpen[s] + 5), kOpen[s], static_cast<std::uint8_t>(kOpen[s] + 19),
                    {layer_of(1, 127, {level_sample(48000, 0.1f * (s + 1))}, s)});
        z.string = s;
        zones.push_back(z);
    }
    inst->articulations.push_back(articulation_of(zones));
    auto transition = [&](LegatoVia via) {
        LoadedArticulation a = articulation_of({zone_of(60, 0, 127, {layer_of(1, 127, {level_sample(4800, 0.7f)}, 9)})},
                                               ArticulationKind::legato);
        a.via = via;
        return a;
    };
    inst->articulations.push_back(transition(LegatoVia::hammer));
    inst->articulations.push_back(transition(LegatoVia::any));
    for (NoiseTrigger on : {NoiseTrigger::shift, NoiseTrigger::slide}) {
        LoadedArticulation a = articulation_of(
            {zone_of(60, 0, 127, {layer_of(1, 127, {level_sample(4800, 0.9f)}, 10)})}, ArticulationKind::noise);
        a.on = on;
        inst->articulations.push_back(a);
    }
    inst->articulations.push_back(articulation_of(
        {zone_of(60, 0, 127, {layer_of(1, 127, {level_sample(4800, 0.8f)}, 11)})}, ArticulationKind::release));
    inst->selectable = {0};
    inst->legato.resize(6);
    if (transitions) inst->legato[0] = {2, 1};  // the via-less one listed first
    inst->releases.resize(6);
    inst->releases[0] = {5};
    inst->noises.resize(6);
    inst->noises[0] = {3, 4};
    inst->keyswitches.fill(-1);
    inst->strings = 6;
    inst->frets = 19;
    for (std::size_t s = 0; s < 6; ++s) inst->open_notes[s] = kOpen[s];
    return inst;
}

struct Rig {
    explicit Rig(std::shared_ptr<LoadedInstrument> instrument) : inst(std::move(instrument)) {}
    std::shared_ptr<LoadedInstrument> inst;
    VoicePool pool;
    PlaySettings settings;
    std::uint32_t random = kRandomSeed;
    FrettedProfile profile;
    std::uint64_t time = 0;

    NoteContext context() { return NoteContext{*inst, pool, settings, random, 0, time}; }
    // The voices the note-on started.
    std::vector<SampledVoice> on(std::uint8_t note, std::uint8_t channel = 0, std::uint64_t after = 4800) {
        time += after;
        const std::uint64_t before = pool.serial;
        NoteContext c = context();
        profile.note_on(c, channel, note, 100);
        return started_since(before);
    }
    std::vector<SampledVoice> off(std::uint8_t note) {
        const std::uint64_t before = pool.serial;
        NoteContext c = context();
        profile.note_off(c, 0, note);
        return started_since(before);
    }
    std::vector<SampledVoice> started_since(std::uint64_t serial) const {
        std::vector<SampledVoice> out;
        for (const SampledVoice& v : pool.voices)
            if (v.active && v.serial > serial) out.push_back(v);
        return out;
    }
    const SampledVoice* sounding(std::uint8_t key) const {
        for (const SampledVoice& v : pool.voices)
            if (v.active && v.key == key && v.fade_rate == 0.0f && !v.releasing) return &v;
        return nullptr;
    }
};

TEST(FrettedProfile, StringCostsFollowTheHandWithALowFretBias) {
    struct Case {
        float hand;
        std::uint8_t note;
        int string;
        float cost;
        int other;
        float other_cost;
    } cases[] = {{3, 64, 5, 1.0f, 4, 2.6f},
                 {3, 52, 2, 1.24f, 1, 0.12f * 7 + 4},
                 {3, 67, 5, 0.36f, 4, 0.96f + 5},
                 {12, 67, 3, 1.44f, 5, 9.36f}};
    for (const Case& c : cases) {
        Rig rig(guitar());
        rig.profile.set_hand(c.hand);
        NoteContext ctx = rig.context();
        EXPECT_NEAR(rig.profile.string_cost(ctx, static_cast<std::size_t>(c.string), c.note, false), c.cost, 1e-5);
        EXPECT_NEAR(rig.profile.string_cost(ctx, static_cast<std::size_t>(c.other), c.note, false), c.other_cost, 1e-5);
        const auto v = rig.on(c.note);
        ASSERT_EQ(v.size(), 1u) << int(c.note);
        EXPECT_EQ(v[0].string, c.string) << int(c.note);
        EXPECT_EQ(v[0].zone, c.string);
    }
}

TEST(FrettedProfile, HandShiftNoiseAndForcedStrings) {
    Rig rig(guitar());
    // Fret 10 on the last string from the hand at 3: the shift noise at min(7 / 7, 1) x 0.4 x 0.6.
    rig.settings.string_lock = 1;
    auto v = rig.on(74);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].articulation, 3);
    EXPECT_NEAR(v[0].gain, 0.24f, 1e-6);
    EXPECT_EQ(v[1].string, 5);
    EXPECT_EQ(rig.profile.hand(), 10.0f);
    // Below the locked string's open note: the automatic choice.
    v = rig.on(50);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].string, 2);
    // Over the held 74 on the last string, 69 is a legato slide there, with the slide noise.
    rig.settings.string_lock = 0;
    rig.profile.set_hand(3);
    v = rig.on(69);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].articulation, 2);
    EXPECT_EQ(v[1].articulation, 4);
    Rig fresh(guitar());
    EXPECT_EQ(fresh.on(69).size(), 1u);  // fret 5 on the last string from 3: no noise

    // chan_strings: channel 1 the last string, channel 6 the first; channel 7 chooses.
    rig.settings.chan_strings = true;
    struct Case {
        std::uint8_t channel, note;
        int string;
    } cases[] = {{0, 66, 5}, {5, 47, 0}, {6, 47, 1}};
    for (const Case& c : cases) {
        rig.profile.set_hand(3);
        v = rig.on(c.note, c.channel);
        ASSERT_FALSE(v.empty());
        EXPECT_EQ(v.back().string, c.string) << int(c.channel);
    }
}

TEST(FrettedProfile, HammerOnPullOffAndRelease) {
    Rig rig(guitar());
    rig.profile.set_hand(10);
    ASSERT_EQ(rig.on(60).size(), 1u);  // fret 5 on the string at 55
    const int string = rig.sounding(60)->string;
    auto v = rig.on(62);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].articulation, 1);  // the hammer before the via-less transition
    EXPECT_EQ(v[0].string, string);
    EXPECT_EQ(v[0].level, 0.0f);  // a 2 ms attack
    EXPECT_EQ(rig.profile.string(string).count, 1);
    // Letting 62 go while 60 is held pulls off back to 60.
    v = rig.off(62);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].articulation, 2);  // no pull transition: the via-less one
    EXPECT_EQ(v[0].note, 60);
    // Letting 60 go releases the string with its release sound.
    v = rig.off(60);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].articulation, 5);
    EXPECT_FALSE(rig.profile.string(string).held);
    // More than five semitones on one string: a new pluck, and the ringing note fades over 8 ms.
    rig.settings.string_lock = 3;  // the string at 55
    rig.on(60);
    const SampledVoice* first = rig.sounding(60);
    const std::size_t first_index = static_cast<std::size_t>(first - rig.pool.voices.data());
    v = rig.on(67);
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v.back().articulation, 0);
    EXPECT_EQ(v.back().string, 3);
    EXPECT_FLOAT_EQ(rig.pool.voices[first_index].fade_rate, 1.0f / 384.0f);
}

TEST(FrettedProfile, WithoutTransitionsTheStringGlidesOrRestartsWithoutItsPluck) {
    for (float slide : {100.0f, 0.0f}) {
        SCOPED_TRACE(slide);
        Rig rig(guitar(false));
        rig.settings.slide_ms = slide;
        rig.settings.string_lock = 3;  // both on the string at 55
        rig.on(60);
        const auto ringing = static_cast<std::size_t>(rig.sounding(60) - rig.pool.voices.data());
        const double increment = rig.pool.voices[ringing].increment;
        const auto v = rig.on(63);
        if (slide > 0) {
            // The same voice glides three semitones up over 100 ms, with the slide noise.
            ASSERT_EQ(v.size(), 1u);
            EXPECT_EQ(v[0].articulation, 4);
            const SampledVoice& g = rig.pool.voices[ringing];
            EXPECT_EQ(g.key, 63);
            EXPECT_NEAR(g.target_increment, increment * std::pow(2.0, 3 / 12.0), 1e-12);
            EXPECT_NEAR(std::pow(g.glide, 4800.0), std::pow(2.0, 3 / 12.0), 1e-9);
        } else {
            // A new voice 25 ms in, fading in over 8 ms at 0.8 of the gain; the old one fades over 10 ms.
            ASSERT_EQ(v.size(), 1u);  // no slide noise: nothing slid
            const SampledVoice& n = v[0];
            EXPECT_EQ(n.note, 63);
            EXPECT_DOUBLE_EQ(n.position, 1200.0);
            EXPECT_NEAR(n.attack_step, 1.0f / 384.0f, 1e-9);
            EXPECT_NEAR(n.gain, 0.8f * (0.55f + 0.45f * 100.0f / 127.0f), 1e-6);
            EXPECT_FLOAT_EQ(rig.pool.voices[ringing].fade_rate, 1.0f / 480.0f);
        }
    }
}

TEST(FrettedProfile, ChordsAndTheLegatoStack) {
    Rig rig(guitar());
    rig.profile.set_hand(5);
    rig.on(60);
    const auto v = rig.on(62, 0, 480);  // 10 ms later: a chord, on another string
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].articulation, 0);
    EXPECT_NE(v[0].string, rig.sounding(60)->string);

    Rig run(guitar());
    run.profile.set_hand(5);
    for (std::uint8_t n : {60, 61, 62, 63, 64}) run.on(n);
    const int s = run.sounding(64)->string;
    ASSERT_EQ(run.profile.string(s).count, 4);
    EXPECT_EQ(run.profile.string(s).stack[0].note, 60);
    EXPECT_TRUE(run.off(62).empty());  // only leaves the stack
    EXPECT_EQ(run.profile.string(s).count, 3);
    EXPECT_EQ(run.profile.string(s).stack[2].note, 63);

    Rig plucked(guitar());
    plucked.settings.legato = false;
    plucked.profile.set_hand(5);
    plucked.on(60);
    const auto again = plucked.on(62);
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again.back().articulation, 0);
    EXPECT_EQ(plucked.profile.string(again.back().string).count, 0);
}

}  // namespace
}  // namespace korvane::sampled
