/*
 * Checks the sample voice code against hand-worked numbers, using instruments from test_voices.h
 * whose samples each hold a known level or signal. The render helper draws one block into fresh
 * zeroed buffers, so each result is that voice alone. The tests cover layer choice and crossfade
 * gains, round-robin counters, start position, pitch, attack, delay and the end of a sample. They
 * also cover the loop crossfade and release against a plain reference renderer, glide, the reserve
 * fade, stealing and output blending.
 */
#include "engine/dsp/sampled/voice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/dsp/sampled/test_voices.h"

namespace korvane::sampled {
namespace {

using testing::layer_of;
using testing::level_sample;
using testing::one_zone_instrument;

struct Render {
    std::vector<float> left, right;
};

// The buffers start at zero because render_voice adds into them.
Render render(VoicePool& pool, std::size_t i, const LoadedInstrument& inst, std::size_t n, float w0 = 1.0f,
              float w1 = 0.0f) {
    Render r{std::vector<float>(n), std::vector<float>(n)};
    render_voice(pool, i, inst, w0, w1, r.left, r.right);
    return r;
}

// Velocity 66 falls 3.5 below layer 1's lo_edge of 69.5. Velocity 70 lies past that edge, and 30
// is under layer 0's hi_edge of 57.5, so neither of those crossfades.
TEST(SampleVoice, VelocityCrossfadesBetweenNeighbourLayers) {
    // Layers 1..63 and 64..127; x and the equal-power gains worked out by hand.
    struct Case {
        float velocity;
        int layers, a, b;
        double gain_a, gain_b;
    } cases[] = {
        {64, 2, 1, 0, std::sqrt(1 - 5.5 / 12), std::sqrt(5.5 / 12)},  // 0.736, 0.677
        {63, 2, 0, 1, std::sqrt(1 - 5.5 / 12), std::sqrt(5.5 / 12)},
        {66, 2, 1, 0, std::sqrt(1 - 3.5 / 12), std::sqrt(3.5 / 12)},  // 0.842, 0.540
        {70, 1, 1, 1, 1, 0},
        {30, 1, 0, 0, 1, 0},
        {200, 1, 1, 1, 1, 0},  // clamped to 127
    };
    const auto inst = one_zone_instrument(
        {layer_of(1, 63, {level_sample(4800, 0.1f)}, 0), layer_of(64, 127, {level_sample(4800, 0.2f)}, 1)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.velocity);
        const LayerChoice got = choose_layers(inst->articulations[0].zones[0], c.velocity);
        EXPECT_EQ(got.layers, c.layers);
        EXPECT_EQ(got.layer_a, c.a);
        EXPECT_EQ(got.layer_b, c.b);
        EXPECT_NEAR(got.gain_a, c.gain_a, 1e-5);
        EXPECT_NEAR(got.gain_b, c.gain_b, 1e-5);
        // The output is the gain-weighted sum of the two layers' levels.
        VoicePool pool;
        const VoiceStart s = start_voice(pool, *inst, {.velocity = c.velocity, .note = 60, .key = 60});
        ASSERT_TRUE(s.started);
        const float la = got.layer_a == 0 ? 0.1f : 0.2f, lb = got.layer_b == 0 ? 0.1f : 0.2f;
        const double want = c.gain_a * la + (c.layers == 2 ? c.gain_b * lb : 0.0);
        const Render r = render(pool, s.index, *inst, 64);
        // No attack is requested, so the level is full from the first frame.
        EXPECT_NEAR(r.left[10], want, 2e-5);
        EXPECT_NEAR(r.right[10], want, 2e-5);
    }
}

TEST(SampleVoice, RoundRobinsCycleAndShareCountersByTheirLowTwelveBits) {
    const auto inst = one_zone_instrument(
        {layer_of(1, 127, {level_sample(4800, 0.1f), level_sample(4800, 0.2f), level_sample(4800, 0.3f)}, 0x1005)});
    VoicePool pool;
    std::vector<int> order;
    // Serial 0x1005 uses counter 5. Four starts play 0, 1, 2, 0 and leave the counter at 1.
    for (int n = 0; n < 4; ++n) order.push_back(pool.voices[start_voice(pool, *inst, {.note = 60}).index].rr_a);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 0}));
    EXPECT_EQ(pool.counters[5], 1);  // 0x1005 & 0xFFF
    pool.counters.fill(0);           // as an instrument change does
    EXPECT_EQ(pool.voices[start_voice(pool, *inst, {.note = 60}).index].rr_a, 0);
    // A single sample leaves its counter alone.
    const auto single = one_zone_instrument({layer_of(1, 127, {level_sample(4800, 0.1f)}, 7)});
    // Serial 7 with one sample returns early in next_round_robin.
    start_voice(pool, *single, {.note = 60});
    EXPECT_EQ(pool.counters[7], 0);
}

TEST(SampleVoice, StartPositionPitchAndAttack) {
    auto inst = one_zone_instrument({layer_of(1, 127, {level_sample(48000, 0.5f)}, 0)});
    // The ratio scales the increment on top of the note's pitch.
    inst->articulations[0].zones[0].layers[0].samples[0].ratio = 1.5;
    VoicePool pool;
    // An offset past the middle stops there; the pitch is 2^(semitones/12) times the ratio.
    const SampledVoice& a = pool.voices[start_voice(pool, *inst, {.offset_ms = 2000, .cents = 50, .note = 67}).index];
    EXPECT_DOUBLE_EQ(a.position, 24000.0);
    EXPECT_NEAR(a.increment, 1.5 * std::pow(2.0, 7.5 / 12.0), 1e-12);
    // 2 ms at 48 kHz ramps over 96 frames; under one frame starts at full level.
    const VoiceStart b = start_voice(pool, *inst, {.attack_ms = 2, .note = 60});
    const Render r = render(pool, b.index, *inst, 128);
    // After k+1 steps the level is (k+1)/96, so it reaches 1 at frame 95 and stays there.
    for (int k : {0, 47, 94, 95, 120}) EXPECT_NEAR(r.left[k], 0.5 * std::min(1.0, (k + 1) / 96.0), 1e-5) << k;
    // 0.01 ms is 0.48 frames, which is under one frame.
    EXPECT_EQ(pool.voices[start_voice(pool, *inst, {.attack_ms = 0.01f}).index].level, 1.0f);
    // Refused requests.
    EXPECT_FALSE(start_voice(pool, *inst, {.articulation = 1}).started);
    EXPECT_FALSE(start_voice(pool, *inst, {.zone = 1}).started);
}

TEST(SampleVoice, DelayThenEndOfSample) {
    const auto inst = one_zone_instrument({layer_of(1, 127, {level_sample(600, 0.25f)}, 0)});
    VoicePool pool;
    // Blocks of 256 frames: the first is silent, the second waits 44 frames and then sounds 212.
    const VoiceStart s = start_voice(pool, *inst, {.delay = 300, .note = 60});
    const Render first = render(pool, s.index, *inst, 256);
    for (float x : first.left) EXPECT_EQ(x, 0.0f);
    const Render second = render(pool, s.index, *inst, 256);
    for (int k = 0; k < 44; ++k) EXPECT_EQ(second.left[k], 0.0f);
    EXPECT_NEAR(second.left[44], 0.25f, 1e-6);
    int rendered = 0;
    for (float x : second.left) rendered += x != 0.0f;
    EXPECT_EQ(rendered, 212);
    // 599 frames sound (positions 0..598), then the voice ends by itself.
    render(pool, s.index, *inst, 512);
    EXPECT_FALSE(pool.voices[s.index].active);
    EXPECT_EQ(pool.voices[s.index].meter, 0.0f);
}

// The loop, envelopes and glide written out plainly, reading integer positions.
std::vector<float> naive_voice(const std::vector<float>& x, double loop_start, double loop_end, std::size_t n,
                               float release_coef, std::size_t release_at, double glide, double target) {
    const double d = loop_end - loop_start, cross = std::min(0.25 * d, 512.0), cs = loop_end - cross;
    auto at = [&](double p) {
        const auto k = static_cast<long>(p);
        return k < 0 || k >= static_cast<long>(x.size()) ? 0.0 : static_cast<double>(x[k]);
    };
    std::vector<float> out;
    double pos = 0, inc = 1, level = 1;
    for (std::size_t j = 0; j < n; ++j) {
        double v = at(pos);
        if (pos > cs) {
            const double t = (pos - cs) / cross;
            v = (1 - t) * at(pos) + t * at(pos - d);
        }
        if (j >= release_at) level *= release_coef;
        out.push_back(static_cast<float>(v * level));
        pos += inc;
        if (pos >= loop_end) pos -= d;
        if (glide != 1.0) {
            inc *= glide;
            if (inc >= target) inc = target, glide = 1.0;
        }
        if (j >= release_at && level < 0.0001) break;
    }
    return out;
}

TEST(SampleVoice, LoopCrossfadeAndReleaseMatchAPlainRenderer) {
    for (double loop : {1000.0, 4000.0}) {
        SCOPED_TRACE(loop);
        const std::size_t frames = 6000;
        std::vector<float> ramp(frames);
        for (std::size_t k = 0; k < frames; ++k) ramp[k] = 0.5f * std::sin(0.0031f * static_cast<float>(k));
        // The constant sample is replaced by a one-channel signal, which render_voice reads on
        // both channels.
        auto inst = one_zone_instrument({layer_of(1, 127, {level_sample(frames, 0.0f)}, 0)});
        LoadedSample& s = inst->articulations[0].zones[0].layers[0].samples[0];
        s.buffers[0] = testing::signal_pcm(frames, 1, [&](std::size_t, std::size_t k) { return ramp[k]; });
        s.looped = true;
        s.loop_start = 1000;
        s.loop_end = 1000 + loop;
        // The stored samples carry 16-bit steps: the reference reads those.
        std::vector<float> stored(frames);
        for (std::size_t k = 0; k < frames; ++k) stored[k] = s.buffers[0]->sample(0, k);
        VoicePool pool;
        const std::size_t n = 30000, release_at = 20000;
        const float k = 0.999f;
        const VoiceStart v = start_voice(pool, *inst, {.note = 60});
        std::vector<float> got;
        // The release is switched on at the start of the block beginning at frame 20000, matching
        // release_at in the reference.
        for (std::size_t done = 0; done < n; done += 1000) {
            if (done == release_at) {
                pool.voices[v.index].releasing = true;
                pool.voices[v.index].release_coef = k;
            }
            const Render r = render(pool, v.index, *inst, 1000);
            got.insert(got.end(), r.left.begin(), r.left.end());
        }
        const std::vector<float> want = naive_voice(stored, 1000, 1000 + loop, n, k, release_at, 1.0, 1.0);
        ASSERT_LT(want.size(), n);  // the release ended it
        for (std::size_t j = 0; j < want.size(); ++j) ASSERT_NEAR(got[j], want[j], 1e-5) << j;
        // Once the release ends the voice, later blocks add nothing.
        for (std::size_t j = want.size(); j < n; ++j) ASSERT_EQ(got[j], 0.0f) << j;
        EXPECT_FALSE(pool.voices[v.index].active);
    }
}

TEST(SampleVoice, GlideMovesTheIncrementToItsTarget) {
    const std::size_t frames = 48000;
    auto inst = one_zone_instrument({layer_of(1, 127, {level_sample(frames, 0.0f)}, 0)});
    LoadedSample& s = inst->articulations[0].zones[0].layers[0].samples[0];
    s.buffers[0] =
        testing::signal_pcm(frames, 1, [](std::size_t, std::size_t k) { return 1e-5f * static_cast<float>(k); });
    VoicePool pool;
    const VoiceStart v = start_voice(pool, *inst, {.note = 60});
    // At 1.001 per frame, 1.0 reaches 1.2 after about 182 frames. The first 100 frames stay under
    // the cap, and 300 frames pass it.
    pool.voices[v.index].glide = 1.001;
    pool.voices[v.index].target_increment = 1.2;
    render(pool, v.index, *inst, 100);
    double inc = 1.0, pos = 0.0;
    for (int j = 0; j < 100; ++j) {
        pos += inc;
        inc = std::min(inc * 1.001, 1.2);
    }
    EXPECT_NEAR(pool.voices[v.index].position, pos, 1e-9);
    render(pool, v.index, *inst, 200);
    EXPECT_EQ(pool.voices[v.index].increment, 1.2);
    EXPECT_EQ(pool.voices[v.index].glide, 1.0);
}

TEST(SampleVoice, ReserveFadesOneMoreVoiceAndAFullPoolSteals) {
    const auto inst = one_zone_instrument({layer_of(1, 127, {level_sample(48000, 0.1f)}, 0)});
    VoicePool pool;
    // 61 voices fill slots 0 to 60, leaving 3 free, which is under kReserve, so the next start
    // fades one voice.
    for (int i = 0; i < 61; ++i) start_voice(pool, *inst, {.note = 60});
    for (std::size_t i = 0; i < 61; ++i) pool.voices[i].meter = 0.5f + 0.001f * static_cast<float>(i);
    pool.voices[20].releasing = true;
    pool.voices[30].releasing = true;
    // Both voices are releasing, so the lower meter picks voice 30 for the fade; voice 20 keeps a
    // fade rate of 0.
    pool.voices[30].meter = 0.2f;  // the quieter releasing voice
    const VoiceStart s = start_voice(pool, *inst, {.note = 60});
    EXPECT_EQ(s.index, 61u);
    EXPECT_FLOAT_EQ(pool.voices[30].fade_rate, 1.0f / 240.0f);
    EXPECT_FALSE(pool.voices[30].held);
    EXPECT_EQ(pool.voices[20].fade_rate, 0.0f);
    // Fill the pool, nothing releasing: the lowest meter (lowest index among equals) is replaced.
    for (SampledVoice& v : pool.voices) v.releasing = false, v.fade_rate = 0.0f;
    while (pool.active_count() < VoicePool::kVoices) start_voice(pool, *inst, {.note = 60});
    for (std::size_t i = 0; i < VoicePool::kVoices; ++i) pool.voices[i].meter = 1.0f;
    pool.voices[40].meter = 0.01f;
    pool.voices[50].meter = 0.01f;
    // Voices 40 and 50 tie on the lowest meter; the strict comparison keeps the lower index, 40.
    const VoiceStart stolen = start_voice(pool, *inst, {.note = 72});
    EXPECT_EQ(stolen.index, 40u);
    EXPECT_EQ(pool.voices[40].note, 72);
    EXPECT_EQ(pool.voices[40].serial, pool.serial);
}

TEST(SampleVoice, BlendWeightsTwoOutputsAtConstantPower) {
    // Output 0 holds 0.4 and output 1 holds 0.2. At blend 0.5 frame 8 is 0.707 * (0.4 + 0.2), and
    // at blend 1 only the 0.2 of output 1 remains.
    auto inst = one_zone_instrument({layer_of(1, 127, {level_sample(4800, 0.4f, 0.2f)}, 0)});
    inst->outputs = 2;
    const auto half = output_weights(*inst, 0.5f);
    EXPECT_NEAR(half[0], std::sqrt(0.5), 1e-6);
    EXPECT_NEAR(half[1], std::sqrt(0.5), 1e-6);
    VoicePool pool;
    const VoiceStart v = start_voice(pool, *inst, {.note = 60});
    EXPECT_NEAR(render(pool, v.index, *inst, 16, half[0], half[1]).left[8], std::sqrt(0.5) * 0.6, 1e-5);
    const auto second = output_weights(*inst, 1.0f);
    EXPECT_NEAR(render(pool, v.index, *inst, 16, second[0], second[1]).left[8], 0.2, 1e-5);
    inst->outputs = 1;
    EXPECT_EQ(output_weights(*inst, 0.5f), (std::array<float, 2>{1.0f, 0.0f}));
}

}  // namespace
}  // namespace korvane::sampled
