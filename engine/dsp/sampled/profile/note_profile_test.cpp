/*
 * Tests zone costs, velocity shaping and the order of humanize draws, then the default profile's
 * note-on and note-off. ProfileRig owns the instrument, pool, settings and random seed. It builds
 * a fresh NoteContext for each call, with articulation 0 and time 0, so profile state carries
 * across calls but the context does not.
 */
#include "engine/dsp/sampled/profile/note_profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "engine/dsp/sampled/profile/default_profile.h"
#include "engine/dsp/sampled/test_voices.h"

namespace korvane::sampled {
namespace {

using testing::articulation_of;
using testing::layer_of;
using testing::level_sample;
using testing::one_zone_instrument;
using testing::zone_of;

// A zone with one full-velocity layer holding a 4800-sample sample at the given level.
LoadedZone level_zone(std::uint8_t root, std::uint8_t lo, std::uint8_t hi, float level = 0.1f) {
    return zone_of(root, lo, hi, {layer_of(1, 127, {level_sample(4800, level)}, 0)});
}

TEST(ZoneChoice, CostsPreferInsideZonesThenTheNearestRoot) {
    LoadedInstrument inst;
    // Articulation 0 has root 60 over keys 58..62 and root 64 over keys 63..66.
    inst.articulations.push_back(articulation_of({level_zone(60, 58, 62), level_zone(64, 63, 66)}));
    // Two zones rooted at 64 and 76, neither holding note 70: both cost 1000 + 11 * 6 = 1066.
    inst.articulations.push_back(articulation_of({level_zone(64, 63, 66), level_zone(76, 76, 80)}));
    // Same distance inside both: the earlier wins.
    inst.articulations.push_back(articulation_of({level_zone(58, 50, 70), level_zone(62, 50, 70)}));
    struct Case {
        std::size_t articulation;
        std::uint8_t note;
        std::optional<std::size_t> zone;
    } cases[] = {{0, 62, 0}, {0, 63, 1}, {0, 70, 1},           {0, 80, std::nullopt}, {0, 45, std::nullopt},
                 {1, 70, 0}, {2, 60, 0}, {3, 60, std::nullopt}};
    for (const Case& c : cases)
        EXPECT_EQ(pick_zone(inst, c.articulation, c.note), c.zone) << c.articulation << " " << int(c.note);

    // A zone on another string costs 300 more; a zone without a string nothing.
    LoadedInstrument strung;
    LoadedZone on_two = level_zone(60, 55, 65), on_one = level_zone(62, 55, 65);
    on_two.string = 2;
    on_one.string = 1;
    strung.articulations.push_back(articulation_of({on_two, on_one}));
    // For string 1, zone 0 costs 0 + 300 and zone 1 costs 2. For string 2, zone 0 costs 0 and zone
    // 1 costs 302.
    EXPECT_EQ(pick_zone(strung, 0, 60, 1), 1u);
    EXPECT_EQ(pick_zone(strung, 0, 60, 2), 0u);
    strung.articulations[0].zones[1].string = kNoString;
    EXPECT_EQ(pick_zone(strung, 0, 61, 0), 1u);  // 301 against 1
    // The start note adds 4 per semitone from the zone's `from`.
    strung.articulations[0].zones[0].from = 57;
    strung.articulations[0].zones[1].from = 50;
    strung.articulations[0].zones[0].string = kNoString;
    // Zone 1's from is 7 semitones from 57, which adds 28 to its distance of 1.
    EXPECT_EQ(pick_zone(strung, 0, 61, -1, 57), 0u);  // 1 + 0 against 1 + 28
}

TEST(ZoneChoice, VelocityCurveAndHumanize) {
    struct Case {
        std::uint8_t velocity;
        float curve;
        double velocity_out, gain;
    } cases[] = {{64, 1.0f, 127 * std::pow(64 / 127.0, 0.5), 0.55 + 0.45 * std::pow(64 / 127.0, 0.5)},   // 90.16
                 {64, -1.0f, 127 * std::pow(64 / 127.0, 2.0), 0.55 + 0.45 * std::pow(64 / 127.0, 2.0)},  // 32.25
                 {1, 0.0f, 1.0, 0.55 + 0.45 / 127},                                                      // 0.5535
                 {127, 0.3f, 127.0, 1.0}};
    for (const Case& c : cases) {
        PlaySettings settings;
        settings.vel_curve = c.curve;
        std::uint32_t random = kRandomSeed;
        const ShapedVelocity got = shape_velocity(c.velocity, settings, random);
        EXPECT_NEAR(got.velocity, c.velocity_out, 1e-3);
        EXPECT_NEAR(got.gain, c.gain, 1e-5);
        // Without humanize no draw is taken, so the seed is unchanged.
        EXPECT_EQ(random, kRandomSeed);  // no humanize, no draw
        EXPECT_EQ(humanize_offsets(settings, 48000.0f, random).delay, 0u);
        EXPECT_EQ(random, kRandomSeed);
    }
    EXPECT_NEAR(127 * std::pow(64 / 127.0, 0.5), 90.16, 0.005);
    EXPECT_NEAR(127 * std::pow(64 / 127.0, 2.0), 32.25, 0.005);

    // Humanize 1: draws in the order velocity, delay, detune, from an xorshift written here.
    std::uint32_t x = 0x2545F491u;
    // Returns doubles with the same 24-bit scaling as draw. Each loop step calls next three times,
    // in the order velocity, delay, detune, matching the profile's calls.
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return (x >> 8) / 16777216.0;
    };
    PlaySettings human;
    human.humanize = 1.0f;
    std::uint32_t random = kRandomSeed;
    for (int n = 0; n < 50; ++n) {
        const ShapedVelocity v = shape_velocity(64, human, random);
        const HumanizeOffsets o = humanize_offsets(human, 48000.0f, random);
        const double dv = 64 + (2 * next() - 1) * 10;
        const double delay = next() * 0.006 * 48000;
        const double cents = (2 * next() - 1) * 3;
        EXPECT_NEAR(v.velocity, dv, 1e-4);
        EXPECT_EQ(o.delay, static_cast<std::uint32_t>(delay));
        // 0.006 * 48000 = 288 is the largest delay humanize 1 can give.
        EXPECT_LE(o.delay, 288u);
        EXPECT_NEAR(o.cents, cents, 1e-5);
    }
}

struct ProfileRig {
    explicit ProfileRig(std::shared_ptr<LoadedInstrument> instrument) : inst(std::move(instrument)) {}
    std::shared_ptr<LoadedInstrument> inst;
    VoicePool pool;
    PlaySettings settings;
    std::uint32_t random = kRandomSeed;
    DefaultProfile profile;

    NoteContext context() { return NoteContext{*inst, pool, settings, random, 0, 0}; }
    void on(std::uint8_t note, std::uint8_t velocity = 100) {
        NoteContext c = context();
        profile.note_on(c, 0, note, velocity);
    }
    void off(std::uint8_t note) {
        NoteContext c = context();
        profile.note_off(c, 0, note);
    }
    // Pointers into pool.voices stay valid only while the pool is unchanged.
    std::vector<const SampledVoice*> active() const {
        std::vector<const SampledVoice*> out;
        for (const SampledVoice& v : pool.voices)
            if (v.active) out.push_back(&v);
        return out;
    }
};

// A repeated key starts a second voice. The first voice is unheld and fades, so the note-off
// releases only the second.
TEST(DefaultProfile, RepeatedNoteFadesAndNoteOffReleasesOnlyTheNewVoice) {
    ProfileRig rig(one_zone_instrument({layer_of(1, 127, {level_sample(48000, 0.1f)}, 0)}));
    rig.on(60);
    rig.on(60);
    ASSERT_EQ(rig.active().size(), 2u);
    const SampledVoice& first = rig.pool.voices[0];
    const SampledVoice& second = rig.pool.voices[1];
    // 25 ms at 48000 samples is 1200 samples.
    EXPECT_FLOAT_EQ(first.fade_rate, 1.0f / (0.025f * 48000.0f));
    EXPECT_FALSE(first.held);
    EXPECT_EQ(second.fade_rate, 0.0f);
    rig.off(60);
    EXPECT_FALSE(first.releasing);
    EXPECT_TRUE(second.releasing);
    // This is the default release_ms of 120, taken through release_coefficient.
    EXPECT_FLOAT_EQ(second.release_coef, std::exp(-6.9077554f / (48000.0f * 0.12f)));
    // A note no zone can reach starts nothing.
    rig.inst->articulations[0].zones[0].hi = 70;
    rig.on(90);
    EXPECT_EQ(rig.active().size(), 2u);
}

TEST(DefaultProfile, ReleaseSamplesAtNoteOff) {
    ProfileRig rig(one_zone_instrument({layer_of(1, 127, {level_sample(48000, 0.1f)}, 0)}));
    // A release articulation with zones rooted at 40 (keys 38..42) and 52 (keys 50..54).
    rig.inst->articulations.push_back(
        articulation_of({level_zone(40, 38, 42, 0.3f), level_zone(52, 50, 54, 0.3f)}, ArticulationKind::release));
    // Articulation 0's release list names articulation 1.
    rig.inst->releases[0] = {1};
    rig.on(47);
    rig.off(47);
    auto voices = rig.active();
    ASSERT_EQ(voices.size(), 2u);
    // The release sample starts after the played note, so it takes the second active slot.
    const SampledVoice& release = *voices[1];
    EXPECT_EQ(release.articulation, 1);
    // Root 52 is 5 from note 47 and root 40 is 7 away, so zone 1 wins even though neither zone
    // holds the note.
    EXPECT_EQ(release.zone, 1);
    EXPECT_EQ(release.note, 52);  // outside its keys: played at its own pitch
    EXPECT_EQ(release.key, SampledVoice::kNoKey);
    // The gain 0.5 matches the default release_noise of 0.5.
    EXPECT_FLOAT_EQ(release.gain, 0.5f);
    EXPECT_TRUE(release.one_shot());
    // release_noise 0 plays none.
    rig.settings.release_noise = 0.0f;
    rig.on(41);
    rig.off(41);
    // The three voices are the two from before plus the played 41. No release sample joins them.
    EXPECT_EQ(rig.active().size(), 3u);
}

TEST(DefaultProfile, OneShotNotesPlayThroughTheirNoteOff) {
    // The articulation is oneshot, and a release articulation is listed for it.
    ProfileRig rig(one_zone_instrument({layer_of(1, 127, {level_sample(48000, 0.1f)}, 0)}, ArticulationKind::oneshot));
    rig.inst->articulations.push_back(articulation_of({level_zone(60, 0, 127)}, ArticulationKind::release));
    rig.inst->releases[0] = {1};
    rig.on(60);
    rig.off(60);
    // The note-off neither releases the voice nor adds a release sample.
    ASSERT_EQ(rig.active().size(), 1u);
    EXPECT_FALSE(rig.active()[0]->releasing);
    EXPECT_FALSE(rig.active()[0]->held);
}

}  // namespace
}  // namespace korvane::sampled
