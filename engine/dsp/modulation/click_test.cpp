/*
 * Tests the click device against a double-precision model of each sound, built here from its
 * formulas rather than from the device's code. The grid function is checked against hand
 * arithmetic, and the device's output is checked against the model under many block splits, random
 * block sizes, an added input, a tempo map, a stop, out-of-range options and unusable tempos.
 * `reference` mixes the modelled clicks for a list of expected grid points. `click_rig` builds a
 * device with the given `Settings`, so each test only lists where the clicks should fall.
 */
#include "engine/dsp/modulation/click.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "engine/device/create_device.h"
#include "engine/device/device_meters.h"
#include "engine/dsp/modulation/modulation_test_support.h"
#include "engine/tempo/tempo_map.h"
#include "engine/testing/measure.h"
#include "engine/testing/signals.h"

namespace korvane::dsp {
namespace {

using testing::BlockSizes;
using testing::StereoBuffer;
using namespace test;

// One expected click: the sample it starts on and its kind.
struct Expected {
    std::uint64_t at;
    int kind;  // 0 bar, 1 beat, 2 subdivision
};

// Per sound: the frequency for an accented bar, a beat and a subdivision, and the click length in
// seconds. `kSounds` is indexed by the "sound" option value.
struct Sound {
    double accent_hz, beat_hz, subdivision_hz, seconds;
};
constexpr Sound kSounds[] = {
    {1600, 1000, 1250, 0.03}, {2350, 1800, 1500, 0.06}, {4200, 3200, 2600, 0.02}, {760, 560, 480, 0.25}};

// The defaults match the device's own. The tempo-map test applies empty options and compares with
// `Settings{}`, and -6 dB is the header's level 0.5011872.
struct Settings {
    int sound = 0;
    bool accent = true;
    double accent_db = 6;
    int subdivision = 1;
    double level_db = -6;
};

testing::Transport transport(double tempo, std::uint32_t numerator, std::uint32_t denominator) {
    testing::Transport t;
    t.tempo = tempo;
    t.numerator = numerator;
    t.denominator = denominator;
    return t;
}

// Sample j of a click, straight from its formulas in double.
double click_sample(int sound, double hz, double amplitude, std::uint32_t length, std::uint32_t j, double rate) {
    // The oscillator uses only the fractional part of f·t, so the sine argument stays within one
    // cycle however late the sample is.
    const double t = j / rate;
    const auto osc = [&](double f) {
        const double x = f * t;
        return std::sin(2.0 * std::numbers::pi * (x - std::floor(x)));
    };
    double y = 0;
    // Beep: a sine under a squared linear decay that reaches zero at the end of the click.
    if (sound == 0) {
        y = osc(hz) * std::pow(static_cast<double>(length - j) / length, 2.0);
    } else if (sound == 1) {
        // Wood: two partials, the second at 1.58 times the frequency, decaying with a 9 ms time
        // constant.
        y = (osc(hz) + 0.55 * osc(1.58 * hz)) * std::exp(-t / 0.009) * 0.8;
    } else if (sound == 2) {
        // The noise generator is stepped j + 1 times from the seed, so sample 0 already uses the
        // first step.
        std::uint32_t noise = kClickNoiseSeed;
        for (std::uint32_t k = 0; k <= j; ++k) noise = noise * 1664525u + 1013904223u;
        // The top 23 bits of the state give u in [0, 1).
        const double u = (noise >> 9) / 8388608.0;
        // The noise burst lasts only the first 1.5 ms and fades linearly within it.
        const double burst = t < 0.0015 ? (1.0 - t / 0.0015) * (2.0 * u - 1.0) * 0.6 : 0.0;
        y = osc(hz) * std::exp(-t / 0.0025) + burst;
    } else {
        // Bell: two partials saturated by tanh and decaying with a 55 ms time constant.
        y = std::tanh((osc(hz) + 0.8 * osc(1.504 * hz)) * 1.6) * std::exp(-t / 0.055) * 0.75;
    }
    // A fade over the last 0.5 ms. At 48 kHz that is 24 samples, so the last sample (j = length -
    // 1) is scaled by 1/24.
    return y * amplitude * std::min((length - j) / (0.0005 * rate), 1.0);
}

// Bars get the accent only when it is on, and subdivisions are 8 dB below the level. At -6 dB with
// a 6 dB accent, a bar has amplitude 1.0, a beat 0.501 and a subdivision about 0.2.
double amplitude_of(const Settings& s, int kind) {
    const double level = std::pow(10.0, s.level_db / 20.0);
    if (kind == 0 && s.accent) return level * std::pow(10.0, s.accent_db / 20.0);
    return kind == 2 ? level * std::pow(10.0, -8.0 / 20.0) : level;
}

// Two voices in turn: a click is cut where the click after next takes its voice.
std::vector<double> reference(const std::vector<Expected>& clicks, const Settings& s, double rate, std::size_t frames) {
    std::vector<double> out(frames, 0.0);
    const Sound& sound = kSounds[s.sound];
    const auto length = static_cast<std::uint32_t>(sound.seconds * rate);
    for (std::size_t c = 0; c < clicks.size(); ++c) {
        const int kind = clicks[c].kind;
        // An unaccented bar takes the beat's frequency as well as its level.
        const double hz = kind == 0 && s.accent ? sound.accent_hz : kind == 2 ? sound.subdivision_hz : sound.beat_hz;
        std::uint64_t end = clicks[c].at + length;
        // Click c and click c + 2 share a voice, so c stops where c + 2 starts, even if its length
        // would run further.
        if (c + 2 < clicks.size()) end = std::min(end, clicks[c + 2].at);
        for (std::uint64_t n = clicks[c].at; n < end && n < frames; ++n)
            out[n] += click_sample(s.sound, hz, amplitude_of(s, kind), length,
                                   static_cast<std::uint32_t>(n - clicks[c].at), rate);
    }
    return out;
}

testing::DeviceRig click_rig(float rate, const Settings& s, testing::Transport t) {
    return settled_rig("click", rate,
                       {{"sound", s.sound},
                        {"accent", s.accent ? 1 : 0},
                        {"accent_db", s.accent_db},
                        {"subdivision", s.subdivision},
                        {"level_db", s.level_db}},
                       t);
}

// ASSERT_NEAR stops at the first mismatch and names its frame, rather than reporting thousands of
// failures.
void expect_matches(const std::vector<float>& out, const std::vector<double>& want, double tolerance) {
    ASSERT_EQ(out.size(), want.size());
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], want[i], tolerance) << "frame " << i;
}

struct GridCase {
    const char* what;
    double tempo;
    std::uint32_t numerator, denominator, subdivision;
    float rate;
    std::vector<Expected> clicks;  // to the next bar
};

// The tempo counts quarter notes and the beat follows the denominator. In 6/8 at 120 a beat is an
// eighth, 0.25 s or 12000 samples. Triplets split the 24000-sample quarter into steps of 8000.
const std::vector<GridCase>& grid_cases() {
    static const std::vector<GridCase> cases = {
        {"4/4 at 120", 120, 4, 4, 1, 48000, {{0, 0}, {24000, 1}, {48000, 1}, {72000, 1}, {96000, 0}}},
        {"4/4 at 120 in eighths",
         120,
         4,
         4,
         2,
         48000,
         {{0, 0}, {12000, 2}, {24000, 1}, {36000, 2}, {48000, 1}, {60000, 2}, {72000, 1}, {84000, 2}, {96000, 0}}},
        {"4/4 at 120 in triplets",
         120,
         4,
         4,
         3,
         48000,
         {{0, 0},
          {8000, 2},
          {16000, 2},
          {24000, 1},
          {32000, 2},
          {40000, 2},
          {48000, 1},
          {56000, 2},
          {64000, 2},
          {72000, 1},
          {80000, 2},
          {88000, 2},
          {96000, 0}}},
        {"6/8 at 120",
         120,
         6,
         8,
         1,
         48000,
         {{0, 0}, {12000, 1}, {24000, 1}, {36000, 1}, {48000, 1}, {60000, 1}, {72000, 0}}},
        // A beat is 20353.846 samples: each lands on the sample after its time.
        {"3/4 at 130, 44.1 kHz", 130, 3, 4, 1, 44100, {{0, 0}, {20354, 1}, {40708, 1}, {61062, 0}, {81416, 1}}},
    };
    return cases;
}

// Each query starts one sample past the previous point, so it returns the next distinct point, up
// to and including the next bar.
TEST(Click, GridPointsByHandArithmetic) {
    for (const GridCase& c : grid_cases()) {
        SCOPED_TRACE(c.what);
        ProcessContext context;
        context.tempo = c.tempo;
        context.numerator = c.numerator;
        context.denominator = c.denominator;
        context.playing = true;
        std::uint64_t from = 0;
        for (const Expected& e : c.clicks) {
            const ClickGridPoint p = click_grid_position(c.rate, c.subdivision, context, from);
            EXPECT_EQ(p.position, e.at);
            EXPECT_EQ(p.kind, e.kind) << e.at;
            from = p.position + 1;
        }
    }
}

// The clicks the device adds, each one exactly once on its sample, whether a
// block starts on it, just before or just after it, or anywhere.
TEST(Click, EveryGridPointSoundsOnceWhateverTheBlockSplit) {
    for (const GridCase& c : grid_cases()) {
        SCOPED_TRACE(c.what);
        Settings s;
        s.subdivision = static_cast<int>(c.subdivision);
        // The extra 2000 samples let the last click finish: the beep lasts 1440 samples at 48 kHz.
        const std::size_t frames = c.clicks.back().at + 2000;
        const std::vector<double> want = reference(c.clicks, s, c.rate, frames);
        // Four sets of block starts: on each click, one sample before it, one sample after it, and
        // at pseudo-random gaps.
        std::vector<std::vector<std::uint64_t>> splits(4);
        for (const Expected& e : c.clicks) {
            splits[0].push_back(e.at);
            if (e.at > 0) splits[1].push_back(e.at - 1);
            splits[2].push_back(e.at + 1);
        }
        // The gaps run from 1 to 1021 samples and vary with the position, so block starts fall at
        // many offsets from the clicks.
        for (std::uint64_t at = 0; at < frames; at += 1 + (at * 7919) % 1021) splits[3].push_back(at);
        for (const auto& starts : splits) {
            auto rig = click_rig(c.rate, s, transport(c.tempo, c.numerator, c.denominator));
            std::vector<float> out;
            std::uint64_t done = 0;
            // Each call runs the same rig up to `end`, so every listed start becomes a block
            // boundary. An empty or repeated start is skipped.
            auto run_to = [&](std::uint64_t end) {
                if (end <= done) return;
                const StereoBuffer part = rig.run(StereoBuffer(end - done), BlockSizes::fixed(1024));
                out.insert(out.end(), part.left.begin(), part.left.end());
                done = end;
            };
            for (std::uint64_t at : starts) run_to(std::min<std::uint64_t>(at, frames));
            run_to(frames);
            expect_matches(out, want, 2e-5);
        }
    }
}

// Compares every sound, accent on and off, subdivisions 1 to 4 and several levels with the model,
// across random block sizes.
TEST(Click, VoicesMatchTheirFormulas) {
    struct Case {
        Settings settings;
        std::vector<Expected> clicks;  // 4/4 at 120 bpm, 48 kHz
    };
    // A bell rings 0.25 s while sixteenths come every 0.125 s: two voices overlap.
    const std::vector<Expected> sixteenths = {{0, 0}, {6000, 2}, {12000, 2}, {18000, 2}, {24000, 1}, {30000, 2}};
    // The tick case turns the accent off, so its bar sounds at the beat's frequency and level.
    const Case cases[] = {
        {{0, true, 6, 1, -6}, {{0, 0}, {24000, 1}}},
        {{1, true, 12, 2, 0}, {{0, 0}, {12000, 2}, {24000, 1}}},
        {{2, false, 6, 2, -3}, {{0, 0}, {12000, 2}, {24000, 1}}},
        {{3, true, 3, 4, -10}, sixteenths},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "sound " << c.settings.sound);
        auto rig = click_rig(48000, c.settings, transport(120, 4, 4));
        const std::size_t frames = 36000;
        // Clicks are added to what the blocks hold.
        const std::vector<float> in = testing::white_noise(-20, frames, 5);
        const StereoBuffer out = rig.run(StereoBuffer(in), BlockSizes::random(1, 1024, 6));
        std::vector<double> want = reference(c.clicks, c.settings, 48000, frames);
        for (std::size_t i = 0; i < frames; ++i) want[i] += in[i];
        expect_matches(out.left, want, 5e-5);
        expect_matches(out.right, want, 5e-5);
        const DeviceMeters& m = *rig.device().meters();
        // Meter 0 holds the kind of the latest click and meter 1 its amplitude.
        EXPECT_EQ(m.value(0), c.clicks.back().kind);
        EXPECT_NEAR(m.value(1), amplitude_of(c.settings, c.clicks.back().kind), 1e-6);
    }
}

// At 30 bpm the next beat is 2 s away and only 1 s is run, so the bar at sample 0 is the only
// click.
TEST(Click, EachSoundLastsItsTableLengthAndFadesToZero) {
    for (int sound = 0; sound < 4; ++sound) {
        for (const float rate : {44100.0f, 48000.0f, 96000.0f}) {
            Settings s;
            s.sound = sound;
            auto rig = click_rig(rate, s, transport(30, 4, 4));  // beats two seconds apart
            const StereoBuffer out = rig.run(StereoBuffer(static_cast<std::size_t>(rate)), BlockSizes::fixed(500));
            const auto length = static_cast<std::size_t>(kSounds[sound].seconds * rate);
            std::size_t last = 0;
            for (std::size_t i = 0; i < out.frames(); ++i)
                if (out.left[i] != 0.0f) last = i;
            // The last nonzero sample must be the final sample of the table length, e.g. 0.03 ×
            // 44100 = 1323, so index 1322.
            EXPECT_EQ(last, length - 1) << sound << " at " << rate;
            // At the final sample the 0.5 ms fade scales by 1/(0.0005·rate), e.g. 1/24 at 48 kHz,
            // so the output must be below that.
            EXPECT_LT(std::fabs(out.left[length - 1]), 1.0 / (0.0005 * rate));
        }
    }
}

// A bell starts on the bar at sample 0, and the transport stops after 100 samples. The bell's
// 12000 samples still ring out, but no beat follows at 24000.
TEST(Click, StoppingSchedulesNothingButLetsAClickRingOut) {
    auto rig = click_rig(48000, Settings{3, true, 6, 1, -6}, transport(120, 4, 4));
    StereoBuffer out = rig.run(StereoBuffer(100), BlockSizes::fixed(100));
    rig.transport().playing = false;
    const StereoBuffer rest = rig.run(StereoBuffer(59900), BlockSizes::fixed(256));
    out.left.insert(out.left.end(), rest.left.begin(), rest.left.end());
    expect_matches(out.left, reference({{0, 0}}, Settings{3, true, 6, 1, -6}, 48000, 60000), 2e-5);

    // Stopped from the start nothing sounds.
    auto stopped = click_rig(48000, Settings{}, transport(120, 4, 4));
    stopped.transport().playing = false;
    EXPECT_EQ(testing::peak(stopped.run(StereoBuffer(50000), BlockSizes::fixed(256)).left), 0.0);
}

// The sound 3.7 comes out as the bell, the subdivision 0.2 as 1, a level of 50 dB as 6 dB, and an
// accent of 0.49 as off.
TEST(Click, ChoicesAreRoundedAndLimited) {
    auto rig = settled_rig("click", 48000, {{"sound", 3.7}, {"subdivision", 0.2}, {"level_db", 50}, {"accent", 0.49}});
    rig.run(StereoBuffer(1), BlockSizes::fixed(1));
    const DeviceMeters& m = *rig.device().meters();
    EXPECT_EQ(m.value(0), 0.0f);
    EXPECT_NEAR(m.value(1), std::pow(10.0, 6.0 / 20.0), 1e-6);  // at most 6 dB, and no accent
    // One click in the first 24000 samples: subdivision 1; ringing 0.25 s: the bell.
    const StereoBuffer out = rig.run(StereoBuffer(23999), BlockSizes::fixed(1000));
    // The first run used one sample, so index 11998 here is sample 11999: the last of the bell's
    // 12000.
    EXPECT_NE(out.left[11998], 0.0f);
    EXPECT_EQ(out.left[11999], 0.0f);
    EXPECT_EQ(testing::peak(std::span(out.left).subspan(12000)), 0.0);
}

// With a tempo map the grid is the map's: a point lands on the first sample at
// or after its time, also when a block starts there.
TEST(Click, TempoMapGridLandsOnTheSampleAfterItsTime) {
    // 90 to 150 bpm over the first 8 beats in 3/4, then steady.
    TempoMap map;
    // The tempo rises linearly in beats, 7.5 bpm per beat, so the time to beat b is 60/k · ln((90
    // + k·b)/90). The ramp ends at beat 8 after about 4.09 s.
    const double k = 60.0 / 8.0, ramp_seconds = 60.0 / k * std::log(150.0 / 90.0);
    map.segments.push_back({0.0, 0.0, 90.0, 150.0, 8.0});
    map.segments.push_back({8.0, ramp_seconds, 150.0, 150.0, std::numeric_limits<double>::infinity()});
    map.meter_changes.push_back({0.0, 0.0, 3, 4});
    const auto seconds_of = [&](double beat) {
        if (beat <= 8.0) return 60.0 / k * std::log((90.0 + k * beat) / 90.0);
        return ramp_seconds + (beat - 8.0) * 60.0 / 150.0;
    };
    const double rate = 44100;
    std::vector<Expected> clicks;
    for (int beat = 0; beat < 12; ++beat)
        clicks.push_back(
            {static_cast<std::uint64_t>(std::ceil(seconds_of(beat) * rate - 1e-6)), beat % 3 == 0 ? 0 : 1});
    const std::size_t frames = clicks.back().at + 3000;
    const std::vector<double> want = reference(clicks, Settings{}, rate, frames);

    // Runs once in blocks of 1000, and once with blocks cut so that each one starts exactly on a
    // click.
    for (const bool on_click_samples : {false, true}) {
        SCOPED_TRACE(on_click_samples ? "blocks start on the clicks" : "blocks of 1000");
        auto device = create_device("click");
        device->prepare(static_cast<float>(rate), 1024);
        device->apply_options({});
        ProcessContext context;
        context.tempo_map = &map;
        context.tempo = 77;  // the map, not the context's tempo, places the grid
        context.playing = true;
        std::vector<float> out(frames, 0.0f), right(frames, 0.0f);
        std::size_t at = 0, next_click = 0;
        while (at < frames) {
            std::size_t n = std::min<std::size_t>(1000, frames - at);
            if (on_click_samples) {
                while (next_click < clicks.size() && clicks[next_click].at <= at) ++next_click;
                // Cuts the block so that the next one begins on the next click.
                if (next_click < clicks.size()) n = std::min<std::size_t>(n, clicks[next_click].at - at);
            }
            // The device is called directly here, so the sample position must be set for each
            // block.
            context.sample_position = at;
            device->process(std::span(out).subspan(at, n), std::span(right).subspan(at, n), context);
            at += n;
        }
        expect_matches(out, want, 2e-5);
    }
}

// NaN falls back to 120 bpm, so the second beat is at 24000. Tempos below 1 bpm, including 0.5 and
// -40, give 1 bpm, so 60 s between beats. Infinity leaves no usable step, so no second point.
TEST(Click, TempoFromADirectCallerIsMadeUsable) {
    struct Case {
        double tempo;
        std::uint64_t second_click;  // none when the grid has no usable step
    };
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (const Case c :
         {Case{nan, 24000}, Case{0.5, 48000 * 60}, Case{-40, 48000 * 60}, Case{inf, ClickGridPoint::kNone}}) {
        ProcessContext context;
        context.tempo = c.tempo;
        context.playing = true;
        const ClickGridPoint first = click_grid_position(48000, 1, context, 0);
        const ClickGridPoint second = click_grid_position(48000, 1, context, first.position + 1);
        EXPECT_EQ(second.position, c.second_click) << c.tempo;
        if (c.second_click != ClickGridPoint::kNone) {
            EXPECT_EQ(first.position, 0u) << c.tempo;
        }
    }
}

}  // namespace
}  // namespace korvane::dsp
