/*
 * Tests MosaicDevice through the testing helpers: prepared builds a device at a host rate with a
 * rig, play runs it on stereo buffers, and text_of turns a rig into the text set_text reads. The
 * cases check the parameter targets the knobs and rig give, the fallback to the crunch rig, which
 * rig changes rebuild and fade and which only move targets, model loading and its resampler
 * latency, knob clamping, bad input, block-size and mono hand-over independence, reset, the A/B
 * target, and that audio-thread calls neither allocate, free nor lock. Target sections live in a
 * store shared by name, so each test registers its own name.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/device/device_meters.h"
#include "engine/mosaic/device/device_test_support.h"
#include "engine/mosaic/device/target_store.h"
#include "engine/mosaic/nets/standard_capture.h"
#include "engine/testing/realtime_counter.h"

namespace korvane::mosaic {
namespace {

using testing::capture_rig;
using testing::crunch_rig;
using testing::learned_rig;
using testing::play;
using testing::prepared;
using testing::test_signal;
using testing::text_of;

// Turns name/value pairs into the Options that apply_options reads, so a case can set only the
// knobs it moves.
Options knobs(std::initializer_list<std::pair<const char*, double>> values) {
    Options o;
    for (const auto& [name, v] : values) o.emplace(name, v);
    return o;
}

// Each case edits the crunch rig, prepares a device, applies knobs and compares eight target
// fields to hand-worked values.
TEST(MosaicTargets, FollowTheRigAndTheKnobsByHand) {
    struct Case {
        const char* what;
        std::function<void(Rig&)> change;
        Options options;
        // Only these eight fields are compared; the rest of ChainParams keeps its defaults here
        // and is not checked.
        ChainParams expected;  // input gain, gain_db, tight_hz, push_db, sag, low_clean, level, drive checked
    };
    // Fills just the checked fields, in the order the expectations below are written.
    auto expect = [](float input_gain, float gain_db, float tight_hz, float push_db, float sag, float low_clean,
                     float level, float drive) {
        ChainParams p;
        p.input_gain = input_gain, p.gain_db = gain_db, p.tight_hz = tight_hz, p.push_db = push_db, p.sag = sag;
        p.low_clean = low_clean, p.level = level, p.drive = drive;
        return p;
    };
    const auto none = [](Rig&) {};
    const auto capture = [](Rig& r) { r.nam = testing::small_wavenet(); };
    // Worked numbers: input_db −6 gives 10^(−6/20) = 0.501187, gain 6 lifts 30 to 36 dB and
    // level_db 2 takes 0.630957 (−4 dB) to 0.794328 (−2 dB). On the crunch rig, tight ±1
    // multiplies or divides 95 Hz by 2^1.5, giving 268.701 and 33.5876. With a capture, −1 leaves
    // 95 and 0.5 gives 380. Gain clamps to 80 and −12 dB, tight_hz to 15..500, push to ±24 and sag
    // and low_clean to 0..4.
    const Case cases[] = {
        {"crunch", none, {}, expect(1, 30, 95, 5, 0.3f, 0, 0.630957f, 31.6228f)},
        {"knobs", none, knobs({{"gain", 6}, {"tight", 1}, {"level_db", 2}, {"input_db", -6}}),
         expect(0.501187f, 36, 268.701f, 5, 0.3f, 0, 0.794328f, 63.0957f)},
        {"looser", none, knobs({{"tight", -1}}), expect(1, 30, 33.5876f, 5, 0.3f, 0, 0.630957f, 31.6228f)},
        {"capture looser", capture, knobs({{"tight", -1}}), expect(1, 30, 95, 5, 0.3f, 0, 0.630957f, 31.6228f)},
        {"capture tighter", capture, knobs({{"tight", 0.5}}), expect(1, 30, 380, 5, 0.3f, 0, 0.630957f, 31.6228f)},
        {"solo learned", [](Rig& r) { r.learned = testing::learned_record(testing::small_tcn(true)); },
         knobs({{"tight", 0.25}}), expect(1, 30, 190, 5, 0.3f, 0, 0.630957f, 31.6228f)},
        {"correcting learned", [](Rig& r) { r.learned = testing::learned_record(testing::small_tcn(false)); },
         knobs({{"tight", 0.25}}), expect(1, 30, 123.200f, 5, 0.3f, 0, 0.630957f, 31.6228f)},
        {"gain past the top", [](Rig& r) { r.gain_db = 70; }, knobs({{"gain", 24}}),
         expect(1, 80, 95, 5, 0.3f, 0, 0.630957f, 63.0957f)},
        {"gain past the bottom",
         [](Rig& r) { r.gain_db = -50; },
         {},
         expect(1, -12, 95, 5, 0.3f, 0, 0.630957f, 0.0630957f)},
        {"low values",
         [](Rig& r) { r.sag = -1, r.push_db = -50, r.low_clean = -1, r.level_db = -200, r.tight_hz = 1; },
         {},
         expect(1, 30, 15, -24, 0, 0, 1.58489e-5f, 31.6228f)},
        {"high values", [](Rig& r) { r.sag = 9, r.push_db = 50, r.low_clean = 7, r.level_db = 100, r.tight_hz = 1e9; },
         knobs({{"level_db", 12}}), expect(1, 30, 500, 24, 4, 4, 251.189f, 31.6228f)},
    };
    // A fresh device per case, so nothing from an earlier case leaks into the targets.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig = crunch_rig();
        c.change(rig);
        auto device = prepared(48000, rig);
        device->apply_options(c.options);
        const ChainParams& t = device->targets();
        const ChainParams& e = c.expected;
        // Walks the eight fields through pointers to members, so one check covers them all.
        for (float ChainParams::*v :
             {&ChainParams::input_gain, &ChainParams::gain_db, &ChainParams::tight_hz, &ChainParams::push_db,
              &ChainParams::sag, &ChainParams::low_clean, &ChainParams::level, &ChainParams::drive}) {
            // The relative part scales with the expected value; the 1e-9 floor makes zero
            // expectations, such as low_clean, nearly exact.
            EXPECT_NEAR(t.*v, e.*v, 1e-5 * std::fabs(e.*v) + 1e-9);
        }
    }
}

// Absent, empty, an empty object, a cut-off array and a rig whose cab curve is one value short
// must all fall back to the built-in rig.
TEST(MosaicText, AnythingUnplayableIsTheCrunchGuitarRig) {
    Rig short_curve = rig_from_voicing(RigInstrument::bass, "clean");
    // Dropping one value from cab_db makes the rig unplayable even though the text still parses.
    short_curve.cab_db.pop_back();
    const std::optional<std::string> texts[] = {std::nullopt, std::string(), std::string("{}"),
                                                std::string("[1, \"x\""), text_of(short_curve)};
    for (const auto& text : texts) {
        auto device = std::make_unique<MosaicDevice>();
        device->prepare(48000, 1024);
        // A real bass rig goes in first, so the fallback must replace a playing rig, not merely
        // keep the default.
        device->set_text(text_of(rig_from_voicing(RigInstrument::bass, "grit")));
        device->set_text(text);
        EXPECT_EQ(device->rig().name, "Crunch guitar");
        EXPECT_EQ(device->rig().instrument, RigInstrument::guitar);
        // Nothing waits afterwards: the device has not played yet, so the fallback went in at
        // once.
        EXPECT_FALSE(device->has_pending());
    }
}

// Blocks of 32 until the pending runtime is in; how many samples that took.
std::size_t samples_to_install(MosaicDevice& device) {
    // Plays 32-sample blocks of 0.1 on both channels, counting samples until the pending runtime
    // is gone.
    std::size_t samples = 0;
    std::vector<float> l(32, 0.1f), r(32, 0.1f);
    // The 48000-sample cap ends the loop if the runtime never installs; the count then shows how
    // long it ran.
    while (device.has_pending() && samples < 48000) {
        play(device, l, r, 32);
        samples += 32;
    }
    return samples;
}

// Rig fields feeding the model (cab curve, voicing, instrument, capture) wait for a fade and
// rebuild; the rest apply at once.
TEST(MosaicText, ModelPartsRebuildAndFadeTheRestOnlyMoveTargets) {
    auto device = prepared(48000, crunch_rig());
    play(*device, test_signal(480), test_signal(480));
    const std::string first = text_of(crunch_rig());
    device->set_text(first);  // the text the constructor's rig stands for, but new bytes to the device
    EXPECT_FALSE(device->has_pending());
    // The same bytes a second time also leave nothing pending.
    device->set_text(first);
    EXPECT_FALSE(device->has_pending());
    struct Case {
        const char* what;
        std::function<void(Rig&)> change;
        bool rebuilds;
    };
    // Each change starts from the crunch rig, and the device returns to it after every rebuilding
    // case.
    const Case cases[] = {
        {"gain_db", [](Rig& r) { r.gain_db = 36; }, false},
        {"target", [](Rig& r) { r.target = "another section"; }, false},
        {"name and level", [](Rig& r) { r.name = "Mine", r.level_db = -2; }, false},
        {"cab_db", [](Rig& r) { r.cab_db[10] += 0.5f; }, true},
        {"voicing", [](Rig& r) { r.voicing = "edge"; }, true},
        {"instrument", [](Rig& r) { r.instrument = RigInstrument::bass; }, true},
        {"capture", [](Rig& r) { r.nam = testing::small_wavenet(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig = crunch_rig();
        c.change(rig);
        device->set_text(text_of(rig));
        EXPECT_EQ(device->has_pending(), c.rebuilds);
        // Target-only changes show in rig() at once and leave the fade at full.
        if (!c.rebuilds) {
            EXPECT_EQ(device->rig().gain_db, rig.gain_db);
            EXPECT_EQ(device->fade(), 1.0f);
            continue;
        }
        // 6 ms to silence at 48 kHz, then the install and 6 ms back.
        EXPECT_EQ(samples_to_install(*device), 288u);
        // The install happens at full silence, so the fade reads 0 right after it.
        EXPECT_EQ(device->fade(), 0.0f);
        // Another 288 silent samples bring the fade back to 1.
        play(*device, std::vector<float>(288), std::vector<float>(288), 32);
        EXPECT_EQ(device->fade(), 1.0f);
        // Going back to the crunch rig is a rebuild too, so the device installs and fades back in
        // before the next case.
        device->set_text(text_of(crunch_rig()));
        samples_to_install(*device);
        play(*device, std::vector<float>(288), std::vector<float>(288), 32);
    }
}

// Before any block has played, set_text installs at once, with no fade.
TEST(MosaicText, BeforeTheFirstBlockANewRigGoesInAtOnce) {
    auto device = std::make_unique<MosaicDevice>();
    device->prepare(48000, 1024);
    device->set_text(text_of(capture_rig(44100)));
    EXPECT_FALSE(device->has_pending());
    EXPECT_TRUE(device->has_model());
    // The latency is the 44.1 kHz capture's as soon as set_text returns.
    EXPECT_EQ(device->latency(), 37u);
    play(*device, test_signal(64), test_signal(64));
    EXPECT_EQ(device->fade(), 1.0f);
    // Once it has played, a new rig waits for its fade, and the latency is already the coming model's.
    device->set_text(text_of(capture_rig(48000)));
    EXPECT_TRUE(device->has_pending());
    // The latency already reports the waiting 48 kHz model's, while the old model still plays.
    EXPECT_EQ(device->latency(), 0u);
}

// Each case gives a host rate and a rig, and expects whether a model loads and the latency it
// adds.
TEST(MosaicModels, RatesGiveResamplersAndTheirLatency) {
    struct Case {
        const char* what;
        float host;
        Rig rig;
        bool model;
        std::uint32_t latency;
    };
    // Captures between 8 kHz and 384 kHz load; zero, negative and out-of-range rates give no
    // model. A learned net 0.4 Hz off the host plays with no added latency, while 0.6 Hz off adds
    // 35 samples.
    const Case cases[] = {
        {"crunch", 44100, crunch_rig(), false, 0},
        {"capture at the host rate", 48000, capture_rig(48000), true, 0},
        {"capture at 44.1 kHz", 48000, capture_rig(44100), true, 37},
        {"learned, host 0.4 Hz above", 48000.4f, learned_rig(), true, 0},
        {"learned, host 0.6 Hz above", 48000.6f, learned_rig(), true, 35},
        {"learned on 44.1 kHz", 44100, learned_rig(true), true, 34},
        {"capture at the lowest rate", 48000, capture_rig(8000), true, 198},
        {"capture at the highest rate", 48000, capture_rig(384000), true, 0},
        {"capture at 0 Hz", 48000, capture_rig(0), false, 0},
        {"capture at a negative rate", 48000, capture_rig(-48000), false, 0},
        {"capture below 8 kHz", 48000, capture_rig(7999), false, 0},
        {"capture above 384 kHz", 48000, capture_rig(384001), false, 0},
        {"capture that does not read", 48000,
         [] {
             // Weights that do not read leave the rig playing without a model.
             Rig r = capture_rig(48000);
             r.nam->weights = "!!";
             return r;
         }(),
         false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto device = prepared(c.host, c.rig);
        EXPECT_EQ(device->has_model(), c.model);
        // At 384 kHz the expected latency comes from make_resampler_pair itself rather than a
        // written number.
        if (std::string_view(c.what) == "capture at the highest rate") {
            EXPECT_EQ(device->latency(), make_resampler_pair(48000, 384000).latency);
        } else {
            EXPECT_EQ(device->latency(), c.latency);
        }
        // Every case, with a model or without, must give only finite output.
        const testing::Stereo out = play(*device, test_signal(4800), test_signal(4800, 0.2f));
        for (float v : out.left) ASSERT_TRUE(std::isfinite(v));
    }
}

// The capture runs at its own rate whatever the host's, so the work budget
// holds it at every rate the framework accepts; one past the budget gives the
// rig without a network, as any capture the reader refuses does.
TEST(MosaicModels, TheStandardCapturePlaysAtEveryHostRate) {
    // Host rates from 1 kHz to 1.536 MHz all keep the model.
    for (float host : {1000.0f, 8000.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f, 384000.0f, 768000.0f, 1536000.0f}) {
        SCOPED_TRACE(host);
        auto device = prepared(host, capture_rig(48000, examples::standard_capture()));
        EXPECT_TRUE(device->has_model());
        const testing::Stereo out = play(*device, test_signal(2048), test_signal(2048, 0.2f));
        for (float v : out.left) ASSERT_TRUE(std::isfinite(v));
    }
    // Against the budget, the standard capture at 96 kHz still loads at a 48 kHz host, but at 192
    // kHz it does not.
    EXPECT_TRUE(prepared(48000, capture_rig(96000, examples::standard_capture()))->has_model());
    EXPECT_FALSE(prepared(48000, capture_rig(192000, examples::standard_capture()))->has_model());
    // A one-weight Linear capture whose weight is 3e38f also gives no model.
    Rig huge = capture_rig(48000, testing::make_capture("Linear", R"({"receptive_field":1})", {3e38f}));
    EXPECT_FALSE(prepared(48000, huge)->has_model());
}

// Three learned nets the chain cannot take (solo with two inputs, three inputs, and one past the
// budget) each load to nullptr.
TEST(MosaicModels, LearnedNetsPastWhatTheChainPassesOrTheBudgetsGetNone) {
    CheckedLearned solo_two = testing::small_tcn(false);
    solo_two.solo = true;
    CheckedLearned three = testing::small_tcn(false);
    three.arch.inputs = 3;
    three.in_gain.assign(3, 1.0f);
    three.weights = testing::spread_weights(network_value_count(three.arch) + three.cab_taps);
    CheckedLearned largest;
    // Sixteen layers of 4096 make a net far past what the budget allows.
    largest.arch = {ArchKind::tcn, 2, 64, 8, std::vector<std::uint64_t>(16, 4096)};
    largest.in_gain = {1, 1};
    largest.cab_taps = 16;
    largest.weights.assign(network_value_count(largest.arch) + 16, 0.01f);
    for (const CheckedLearned* c : {&solo_two, &three, &largest}) {
        EXPECT_FALSE(learned_fits_chain(c->arch, c->solo));
        Rig rig = crunch_rig();
        rig.learned = testing::learned_record(*c);
        EXPECT_EQ(load_amp_model(rig, 48000), nullptr);
    }
    EXPECT_TRUE(learned_fits_chain(testing::small_tcn(true).arch, true));
    EXPECT_TRUE(learned_fits_chain(testing::small_tcn(false).arch, false));
    // A rig with both networks plays the capture.
    Rig both = capture_rig(48000);
    both.learned = testing::learned_record(testing::small_tcn(false));
    const std::unique_ptr<AmpModel> model = load_amp_model(both, 48000);
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(model->chains[0].capture.has_value());
    EXPECT_FALSE(model->chains[0].learned.has_value());
}

TEST(MosaicParams, EveryIndexIsHandledAndClamped) {
    auto device = prepared(48000, crunch_rig());
    const ChainParams before = device->targets();
    // Indices past the ten knobs are accepted (true) but move no target.
    EXPECT_TRUE(device->set_param(10, 5.0));
    EXPECT_TRUE(device->set_param(1000, 5.0));
    EXPECT_EQ(device->targets(), before);
    // Knob 0 is gain, added to the rig's 30 dB after clamping to +24, so 54.
    EXPECT_TRUE(device->set_param(0, 100.0));  // gain is clamped to +24
    EXPECT_FLOAT_EQ(device->targets().gain_db, 54.0f);
    // NaN reads as zero, putting gain back on the rig's 30 dB.
    EXPECT_TRUE(device->set_param(0, std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FLOAT_EQ(device->targets().gain_db, 30.0f);
    // Options go by name: bass −99 clamps to −12, and a NaN cab_blend gives 1.
    device->apply_options(knobs({{"bass", -99}, {"cab_blend", std::numeric_limits<double>::quiet_NaN()}}));
    EXPECT_FLOAT_EQ(device->targets().bass, -12.0f);
    EXPECT_FLOAT_EQ(device->targets().cab_blend, 1.0f);
}

TEST(MosaicProcess, InputThatIsNotANumberPlaysAsSilence) {
    for (const Rig& rig : {crunch_rig(), capture_rig(44100), learned_rig()}) {
        auto a = prepared(48000, rig), b = prepared(48000, rig);
        // The clean copy zeroes the same two samples the dirty copy spoils with NaN and infinity;
        // the outputs must match bit for bit.
        std::vector<float> x = test_signal(3000), clean = x;
        x[100] = std::numeric_limits<float>::quiet_NaN();
        x[900] = std::numeric_limits<float>::infinity();
        clean[100] = clean[900] = 0.0f;
        const testing::Stereo dirty = play(*a, x, x), expected = play(*b, clean, clean);
        EXPECT_EQ(dirty.left, expected.left);
        EXPECT_EQ(dirty.right, expected.right);
    }
}

// The same input, knob moves and rig change give the same output whatever
// the host's block sizes.
TEST(MosaicProcess, BlockSizesChangeNothing) {
    // The rig change below names this section as its target, so it must be in the store first.
    std::vector<float> section(9000, 0.2f);
    ASSERT_TRUE(register_target_audio("mosaic blocks section", section).ok());
    for (const Rig& rig : {crunch_rig(), capture_rig(44100), learned_rig()}) {
        SCOPED_TRACE(rig.nam ? "capture" : rig.learned ? "learned" : "crunch");
        Rig next = rig;
        // A cab_db change forces a rebuild with its fade, not just a target move.
        next.cab_db[20] -= 2.0f;
        next.target = "mosaic blocks section";
        const std::string next_text = text_of(next);
        const std::size_t frames = 12000;
        const std::vector<float> l = test_signal(frames), r = test_signal(frames, 0.21f);
        auto run = [&](const std::vector<std::size_t>& sizes) {
            auto device = prepared(48000, rig);
            std::vector<float> left = l, right = r;
            ProcessContext context;
            // Block sizes cycle through sizes, but no block crosses a multiple of 2048.
            for (std::size_t at = 0, s = 0; at < frames; ++s) {
                // Blocks end where a change comes, as the framework splits them.
                const std::size_t change = (at / 2048 + 1) * 2048;
                const std::size_t n = std::min({sizes[s % sizes.size()], frames - at, change - at});
                // Events land at block starts: gain, the new rig, the A/B switch on knob 9, then
                // knob 6.
                if (at == 2048) device->set_param(0, 9.0);
                if (at == 4096) device->set_text(next_text);
                if (at == 6144) device->set_param(9, 1.0);
                if (at == 8192) device->set_param(6, 0.4);
                device->process(std::span(left).subspan(at, n), std::span(right).subspan(at, n), context);
                at += n;
            }
            return std::pair(left, right);
        };
        // The reference runs one sample per block; every other split must match it bit for bit.
        const auto one = run({1});
        for (const std::vector<std::size_t>& sizes :
             std::vector<std::vector<std::size_t>>{{7, 1, 8}, {64}, {1024}, {100, 412, 3, 1}}) {
            const auto other = run(sizes);
            for (std::size_t i = 0; i < frames; ++i) {
                ASSERT_EQ(other.first[i], one.first[i]) << "blocks from " << sizes[0] << ", frame " << i;
                ASSERT_EQ(other.second[i], one.second[i]) << "blocks from " << sizes[0] << ", frame " << i;
            }
        }
    }
}

// While both inputs are equal the device runs one chain; when they part, the right must carry on
// exactly as a chain that had played r all along.
TEST(MosaicProcess, MonoHandOverContinuesAsTheStereoRunWould) {
    for (const Rig& rig : {crunch_rig(), capture_rig(44100), learned_rig(true)}) {
        SCOPED_TRACE(rig.nam ? "capture" : rig.learned ? "learned" : "crunch");
        // 60000 samples is 1.25 s at 48 kHz, past the one second of equal channels that the mono
        // path waits for.
        const std::size_t mono = 60000, after = 6000;
        const std::vector<float> l = test_signal(mono + after);
        std::vector<float> r = l;
        const std::vector<float> other = test_signal(after, 0.17f);
        std::copy(other.begin(), other.end(), r.begin() + mono);
        // The device under test goes mono after a second; the reference plays r on its left all along.
        auto device = prepared(48000, rig), reference = prepared(48000, rig);
        const testing::Stereo out = play(*device, l, r);
        const testing::Stereo expected = play(*reference, r, r);
        // Compared sample by sample over the whole run, including the mono stretch before the
        // hand-over.
        for (std::size_t i = 0; i < out.right.size(); ++i) ASSERT_EQ(out.right[i], expected.left[i]) << i;
    }
}

// The fresh device plays silence for the same length, so both have run equally before reset.
TEST(MosaicProcess, ResetSoundsLikeAFreshDevice) {
    for (const Rig& rig : {crunch_rig(), capture_rig(44100), learned_rig()}) {
        auto played = prepared(48000, rig), fresh = prepared(48000, rig);
        play(*played, test_signal(5000), test_signal(5000, 0.1f));
        play(*fresh, std::vector<float>(5000), std::vector<float>(5000));
        played->reset();
        fresh->reset();
        const testing::Stereo a = play(*played, test_signal(2000), test_signal(2000));
        const testing::Stereo b = play(*fresh, test_signal(2000), test_signal(2000));
        EXPECT_EQ(a.left, b.left);
        EXPECT_EQ(a.right, b.right);
    }
}

// With no target in the rig, knob 9 changes no sample.
TEST(MosaicAb, WithoutATargetTheSwitchDoesNothing) {
    auto on = prepared(48000, crunch_rig()), off = prepared(48000, crunch_rig());
    on->set_param(9, 1.0);
    const testing::Stereo a = play(*on, test_signal(4800), test_signal(4800));
    const testing::Stereo b = play(*off, test_signal(4800), test_signal(4800));
    EXPECT_EQ(a.left, b.left);
    // Meter 5 stays 0 when there is no target to switch to.
    EXPECT_EQ(on->meters()->value(5), 0.0f);
}

TEST(MosaicAb, PlaysTheTargetAtMatchedLoudnessAndRestartsOnPlay) {
    std::vector<float> section(24000);
    for (std::size_t i = 0; i < section.size(); ++i) section[i] = 0.5f * std::sin(0.13f * static_cast<float>(i));
    ASSERT_TRUE(register_target_audio("mosaic test section", section).ok());
    // A section holding NaN is refused and cannot be found later.
    EXPECT_FALSE(register_target_audio("mosaic bad section", {0.1f, std::nanf("")}).ok());
    EXPECT_EQ(find_target_audio("mosaic bad section"), nullptr);
    const float rms = find_target_audio("mosaic test section")->rms;
    // A sine of amplitude 0.5 has RMS 0.5/√2 ≈ 0.354.
    EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 1e-3);

    Rig rig = crunch_rig();
    rig.target = "mosaic test section";
    auto device = prepared(48000, rig);
    // Silence leaves the loudness unknown: the target plays at 0.1 RMS.
    device->set_param(9, 1.0);
    const testing::Stereo quiet = play(*device, std::vector<float>(4000), std::vector<float>(4000));
    // With no loudness known, the gain takes the section from about 0.354 RMS down to 0.1, so g ≈
    // 0.283.
    const float g = 0.1f / rms;
    // In over 20 ms (960 samples), while the section's own start fades in over as long.
    for (std::size_t i = 0; i < 4000; ++i) {
        // The switch ramps on (i+1)/960 and the section's start on i/960, so sample 0 is 0 and
        // both reach full after 960 samples.
        const float mix = std::min(1.0f, static_cast<float>(i + 1) / 960.0f);
        const float edge = std::min(1.0f, static_cast<float>(i) / 960.0f);
        ASSERT_NEAR(quiet.left[i], section[i] * g * edge * mix, 1e-5) << i;
    }
    // Meter 5 reads 1 once the switch is fully over; meter 4 reads how far into the 24000-sample
    // section playback has got.
    EXPECT_EQ(device->meters()->value(5), 1.0f);
    EXPECT_NEAR(device->meters()->value(4), 4000.0f / 24000.0f, 1e-6);
    // The transport starting over starts the section over.
    play(*device, std::vector<float>(256), std::vector<float>(256), 256, true);
    EXPECT_NEAR(device->meters()->value(4), 256.0f / 24000.0f, 1e-6);

    // After playing, the target comes in at the level of the rig's own output.
    auto loud = prepared(48000, rig);
    const std::vector<float> x = test_signal(96000);
    const testing::Stereo own = play(*loud, x, x);
    double power = 0;
    // Own loudness is measured over the second half, once the output has settled.
    for (std::size_t i = 48000; i < own.left.size(); ++i) power += double(own.left[i]) * own.left[i];
    const double own_rms = std::sqrt(power / 48000);
    loud->set_param(9, 1.0);
    const testing::Stereo ab = play(*loud, x, x);
    double ab_power = 0;
    // The first 2000 samples are skipped, past the 960-sample crossfade; the target must land
    // within 10% of the rig's own RMS.
    for (std::size_t i = 2000; i < 22000; ++i) ab_power += double(ab.left[i]) * ab.left[i];
    EXPECT_NEAR(std::sqrt(ab_power / 20000), own_rms, 0.1 * own_rms);
}

// Both counter windows leave out set_text, which builds the new runtime on the main thread.
TEST(MosaicRealtime, AudioThreadCallsNeitherAllocateFreeNorLock) {
    std::vector<float> section(20000, 0.25f);
    ASSERT_TRUE(register_target_audio("mosaic realtime section", section).ok());
    for (Rig rig : {crunch_rig(), capture_rig(44100, examples::standard_capture()), learned_rig()}) {
        SCOPED_TRACE(rig.nam ? "capture" : rig.learned ? "learned" : "crunch");
        auto device = prepared(48000, rig);
        Rig next = rig;
        next.cab_db[5] += 1.0f;
        next.target = "mosaic realtime section";
        const std::string next_text = text_of(next);
        const Options options = knobs({{"gain", 3}, {"bass", 2}, {"tight", 0.5}, {"ab", 0}});
        const std::vector<float> x = test_signal(1024), y = test_signal(1024, 0.2f);
        std::vector<float> left(1024), right(1024);
        ProcessContext context;
        auto block = [&](std::size_t n, bool same) {
            std::copy_n(x.begin(), n, left.begin());
            std::copy_n(same ? x.begin() : y.begin(), n, right.begin());
            device->process(std::span(left).first(n), std::span(right).first(n), context);
        };
        korvane::testing::RealtimeCounts counts;
        {
            korvane::testing::RealtimeCounter counter;
            // Twenty stereo blocks, then every knob, options, a full block, reset and an odd size.
            for (int i = 0; i < 20; ++i) block(256, false);
            for (std::size_t p = 0; p < 10; ++p) device->set_param(p, 0.5);
            device->apply_options(options);
            block(1024, false);
            device->reset();
            block(100, false);
            counts = counter.counts();
        }
        device->set_text(next_text);  // main thread: builds the runtime that process installs
        {
            korvane::testing::RealtimeCounter counter;
            for (int i = 0; i < 60; ++i) block(1024, true);  // the install, then more than a second of mono
            for (int i = 0; i < 5; ++i) block(512, false);   // the hand-over to stereo
            device->set_param(9, 1.0);
            context.playing = true;
            for (int i = 0; i < 10; ++i) block(333, false);  // the A/B crossfade, restarted on play
            device->reset();
            block(64, false);
            const korvane::testing::RealtimeCounts more = counter.counts();
            // The two windows' counts add up, and all three totals must be zero.
            counts.allocations += more.allocations;
            counts.frees += more.frees;
            counts.locks += more.locks;
        }
        // By the end the pending runtime has been installed inside process, with the new target.
        EXPECT_FALSE(device->has_pending());
        EXPECT_EQ(device->rig().target, next.target);
        EXPECT_EQ(counts.allocations, 0);
        EXPECT_EQ(counts.frees, 0);
        EXPECT_EQ(counts.locks, 0);
    }
}

}  // namespace
}  // namespace korvane::mosaic
