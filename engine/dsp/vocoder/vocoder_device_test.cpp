/*
 * Drives VocoderDevice through its options and processing. It checks project-key following,
 * immediate range redesigns versus faded count changes, the formant glide, freeze, the gate,
 * consonant detection, clarity's band gains, the meters, MIDI switching, the sidechain carrier,
 * recovery from non-finite input, and allocation on the audio thread. Most tests build a prepared,
 * reset device from the default options with a few changed, run synthetic voices through it in
 * blocks, then read its accessors and meters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "engine/device/device_meters.h"
#include "engine/device/device_options.h"
#include "engine/dsp/vocoder/vocoder_device.h"
#include "engine/testing/device_rig.h"
#include "engine/testing/measure.h"
#include "engine/testing/note_stream.h"
#include "engine/testing/signals.h"

namespace korvane::dsp {
namespace {

using testing::StereoBuffer;

// A vowel-like voice: a pulse train at hz, its harmonics falling with frequency.
std::vector<float> voice(double hz, std::size_t frames, float level = 0.3f) {
    // Builds twelve harmonics at 1/h amplitude, scaled by 0.6 × level, at a fixed 48 kHz.
    std::vector<float> x(frames);
    double phase = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        double sum = 0.0;
        for (int h = 1; h <= 12; ++h) sum += std::sin(h * phase) / h;
        x[i] = static_cast<float>(level * sum * 0.6);
        phase += 2.0 * M_PI * hz / 48000.0;
    }
    return x;
}

// Processes a copy of signal in place, block frames at a time with a shorter last block, and
// returns that copy.
StereoBuffer run(VocoderDevice& device, StereoBuffer signal, std::size_t block = 64,
                 const ProcessContext& context = {}) {
    for (std::size_t at = 0; at < signal.frames(); at += block) {
        const std::size_t n = std::min(block, signal.frames() - at);
        device.process({signal.left.data() + at, n}, {signal.right.data() + at, n}, context);
    }
    return signal;
}

// Lays the given options over the vocoder defaults, so each test names only what it changes.
Options with(Options options) {
    Options all = default_options("vocoder");
    for (const auto& [name, value] : options) all.insert_or_assign(name, value);
    return all;
}

std::unique_ptr<VocoderDevice> vocoder(const Options& changes = {}) {
    auto device = std::make_unique<VocoderDevice>();
    device->prepare(48000.0f, 1024);
    device->apply_options(with(changes));
    // Resetting after apply starts every smoothed value on the applied settings.
    device->reset();
    return device;
}

ScaleMask device_mask_of(std::initializer_list<int> classes) {
    ScaleMask mask{};
    for (int p : classes) mask[static_cast<std::size_t>(p)] = 1;
    return mask;
}

TEST(Vocoder, TheProjectKeyRulesWhileFollowed) {
    const ScaleMask c_major = device_mask_of({0, 2, 4, 5, 7, 9, 11});
    const ScaleMask a_dorian = device_mask_of({9, 11, 0, 2, 4, 6, 7});
    struct Case {
        Options options;
        ScaleMask mask;
    };
    // Project key 7 with scale 1 overrides the device's own A dorian, because follow_project
    // defaults to on. _pkey −1 leaves the device's key. A missing _pscale reads as 2, giving all
    // twelve classes. 13 is taken as 12. follow_project 0 ignores the project.
    const Case cases[] = {
        {{{"_pkey", 7.0}, {"_pscale", 1.0}, {"key", 9.0}, {"scale", 3.0}}, device_mask_of({7, 9, 10, 0, 2, 3, 5})},
        {{{"_pkey", -1.0}, {"_pscale", 1.0}, {"key", 9.0}, {"scale", 3.0}}, a_dorian},
        {{{"_pkey", 7.0}, {"key", 9.0}}, device_mask_of({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})},
        {{{"_pkey", 2.0}, {"_pscale", 13.0}}, device_mask_of({2, 4, 5, 7, 9, 11, 1})},  // melodic minor on D
        {{{"_pkey", 7.0}, {"_pscale", 1.0}, {"follow_project", 0.0}, {"key", 9.0}, {"scale", 3.0}}, a_dorian},
        {{{"key", 9.0}, {"scale", 3.0}}, a_dorian},
    };
    for (const Case& c : cases) {
        VocoderDevice device;
        device.apply_options(with(c.options));
        EXPECT_EQ(device.mask(), c.mask);
    }
    // Empty options skip the project lookup and leave the defaults: C major and 20 bands.
    VocoderDevice empty;
    empty.apply_options({});
    EXPECT_EQ(empty.mask(), c_major);
    EXPECT_EQ(empty.layout().count, 20u);
}

TEST(Vocoder, RangeChangesRedesignAtOnceAndCountChangesFadeOver) {
    auto device = vocoder();
    const StereoBuffer sung(voice(220.0, 4800));
    run(*device, sung);
    device->apply_options(with({{"low_hz", 200.0}}));
    // The count is unchanged, so the new low edge applies before any frame runs: centre[0] = 200 ×
    // 45^(0.5/20).
    EXPECT_NEAR(device->layout().centre[0], 200.0 * std::pow(9000.0 / 200.0, 0.5 / 20.0), 0.01);

    device->apply_options(with({{"low_hz", 200.0}, {"bands", 32.0}}));
    // Adding a new count keeps the old layout until the fade completes.
    EXPECT_EQ(device->layout().count, 20u);
    // Frame by frame: pending within 16 frames, swapped when the 1.5 ms fade is under 0.001 (about 10.4 ms).
    std::size_t pending_at = 0, swapped_at = 0;
    for (std::size_t i = 0; i < 2000 && swapped_at == 0; ++i) {
        float l = sung.left[i % 4800], r = l;
        device->process({&l, 1}, {&r, 1}, {});
        if (pending_at == 0 && device->band_change_pending()) pending_at = i + 1;
        if (device->layout().count == 32) swapped_at = i + 1;
    }
    EXPECT_GT(pending_at, 0u);
    EXPECT_LE(pending_at, 16u);
    // Each frame the fade keeps e^(−1/72) of itself (1.5 ms at 48 kHz). It therefore falls under
    // 0.001 after 72·ln 1000 ≈ 497 frames, about 10.4 ms after the flag is set.
    const double expected = pending_at + std::log(1000.0) / (-std::log(1.0 - (1.0 - std::exp(-1.0 / 72.0))));
    EXPECT_NEAR(static_cast<double>(swapped_at), expected, 3.0);
    EXPECT_FALSE(device->band_change_pending());
    for (float e : device->envelopes()) EXPECT_LT(e, 1e-3f);  // the new layout starts from silence
    EXPECT_LT(device->fade(), 0.01f);
    // Another 4800 frames bring the fade back to 1.
    run(*device, sung);
    EXPECT_GT(device->fade(), 0.999f);
    EXPECT_EQ(device->meters()->value(VocoderDevice::kBandsSlot), 32.0f);
}

TEST(Vocoder, TheFormantGlidesAtSixtySemitonesASecond) {
    auto device = vocoder();
    device->apply_options(with({{"formant", 12.0}}));
    std::size_t reached = 0;
    std::vector<float> l(16), r(16);
    // A 16-frame block is exactly one tick. At 0.02 semitones per tick, 12 semitones take 600
    // ticks: 9600 frames, or 200 ms.
    for (std::size_t tick = 1; tick <= 1000 && reached == 0; ++tick) {
        device->process(l, r, {});
        if (device->smoothed_formant() >= 12.0f - 1e-4f) reached = tick * 16;
    }
    EXPECT_NEAR(static_cast<double>(reached) / 48.0, 200.0, 1.0);  // ms
    const VocoderBandLayout shifted = design_vocoder_bands({.count = 20, .formant = 12.0f}, 48000.0f);
    // The finished glide leaves the same coefficients that a direct design at +12 gives.
    EXPECT_FLOAT_EQ(device->layout().carrier[5].a1, shifted.carrier[5].a1);
    EXPECT_FLOAT_EQ(device->layout().analysis[5].a1, shifted.analysis[5].a1);
}

TEST(Vocoder, FreezeHoldsTheVowelAndTheGateOpen) {
    auto device = vocoder({{"notes", 1.0}});
    run(*device, StereoBuffer(voice(180.0, 24000)));
    device->apply_options(with({{"notes", 1.0}, {"freeze", 1.0}}));
    const std::vector<float> held(device->envelopes().begin(), device->envelopes().end());
    const StereoBuffer out = run(*device, StereoBuffer(std::vector<float>(24000, 0.0f)));
    // While frozen, the envelopes stay bit for bit through 24000 silent frames and the gate stays
    // open, so the carrier keeps sounding.
    EXPECT_EQ(std::vector<float>(device->envelopes().begin(), device->envelopes().end()), held);
    EXPECT_NEAR(device->gate(), 1.0f, 1e-5);
    EXPECT_GT(testing::rms({out.left.data() + 12000, 12000}), 1e-3);
    // Unfrozen, silence closes the gate and the wet output dies away.
    device->apply_options(with({{"notes", 1.0}}));
    // Unfrozen, 48000 silent frames shut the gate and leave the last quarter second under 1e-4.
    const StereoBuffer after = run(*device, StereoBuffer(std::vector<float>(48000, 0.0f)));
    EXPECT_LT(device->gate(), 1e-4f);
    EXPECT_LT(testing::peak({after.left.data() + 36000, 12000}), 1e-4);
}

TEST(Vocoder, TheGateShutsTheCarrierAndTheDryPartPasses) {
    // At mix 0.5, a shut gate leaves exactly half the input, which is the dry part.
    auto device = vocoder({{"notes", 1.0}, {"mix", 0.5}});
    run(*device, StereoBuffer(voice(180.0, 24000)));
    EXPECT_GT(device->gate(), 0.99f);
    const StereoBuffer quiet(testing::sine(300.0, -80.0, 48000.0, 48000));  // under gate_db -60
    const StereoBuffer out = run(*device, quiet);
    // The 80 ms fall: a fifth of a second in, a fraction of the opening is left; a second in, next to nothing.
    const float shut = device->gate();
    EXPECT_LT(shut, 1e-4f);
    // From 0.75 s on, only that dry half remains, within 1e-5.
    for (std::size_t i = 36000; i < 48000; ++i) ASSERT_NEAR(out.left[i], 0.5f * quiet.left[i], 1e-5f) << i;

    // At mix 0 and unity output, the dry path multiplies by exactly 1 and the wet part by 0, so
    // the output equals the input bit for bit.
    auto dry = vocoder({{"mix", 0.0}});
    const StereoBuffer sung(voice(220.0, 9600));
    const StereoBuffer passed = run(*dry, sung);
    EXPECT_EQ(passed.left, sung.left);
}

TEST(Vocoder, SibilantsReadAsConsonantsAndVowelsDoNot) {
    struct Case {
        std::vector<float> input;
        float lo, hi;
    };
    // High sines read as consonant near 1 because the low-pass hears almost nothing. The pulse
    // voice and the 400 Hz sine stay near 0.
    const Case cases[] = {
        {testing::sine(8000.0, -12.0, 48000.0, 9600), 0.9f, 1.0f},
        {testing::sine(6000.0, -12.0, 48000.0, 9600), 0.9f, 1.0f},
        {voice(180.0, 9600), 0.0f, 0.05f},
        {testing::sine(400.0, -12.0, 48000.0, 9600), 0.0f, 0.01f},
    };
    for (const Case& c : cases) {
        auto device = vocoder();
        run(*device, StereoBuffer(c.input));
        EXPECT_GE(device->consonant_amount(), c.lo);
        EXPECT_LE(device->consonant_amount(), c.hi);
        // The meter holds the value from the last tick, so it can trail the live amount slightly.
        EXPECT_NEAR(device->meters()->value(VocoderDevice::kConsonantSlot), device->consonant_amount(), 0.02f);
    }
}

// |H| of a band's three carrier sections at hz, from the constant-peak band-pass in double.
double carrier_response(double centre, double q, double hz) {
    // Uses the same constant-peak band-pass as the design, with alpha = sin(w0)/(2q), cubed for
    // the three sections.
    const double w0 = 2.0 * M_PI * centre / 48000.0, alpha = std::sin(w0) / (2.0 * q);
    const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * hz / 48000.0);
    const std::complex<double> h =
        alpha * (1.0 - z * z) / ((1.0 + alpha) - 2.0 * std::cos(w0) * z + (1.0 - alpha) * z * z);
    return std::pow(std::abs(h), 3.0);
}

TEST(Vocoder, ClarityLevelsTheCarrierBandByBand) {
    // A carrier track of two tones 30 dB apart, shaped by a flat voice.
    constexpr std::size_t frames = 256 * 94;
    const std::vector<float> strong = testing::sine(300.0, -6.0, 48000.0, frames);
    const std::vector<float> weak = testing::sine(5000.0, -36.0, 48000.0, frames);
    std::vector<float> pad(frames);
    for (std::size_t i = 0; i < pad.size(); ++i) pad[i] = strong[i] + weak[i];
    for (const double clarity : {0.0, 0.6, 1.0}) {
        auto device =
            vocoder({{"carrier", 1.0}, {"clarity", clarity}, {"noise", 0.0}, {"consonants", 0.0}, {"tilt_db", 3.0}});
        StereoBuffer out(testing::white_noise(-20.0, frames, 11));
        for (std::size_t at = 0; at < frames; at += 256) {
            ProcessContext context;
            context.sidechain_left = {pad.data() + at, 256};
            context.sidechain_right = {pad.data() + at, 256};
            device->process({out.left.data() + at, 256}, {out.right.data() + at, 256}, context);
        }
        const VocoderBandLayout& layout = device->layout();
        // The carrier bands hold the tones' peaks as the band-passes pass them.
        const double at_300 = 0.5 * carrier_response(layout.centre[5], layout.q, 300.0);
        const double at_5k = std::pow(10.0, -36.0 / 20.0) * carrier_response(layout.centre[17], layout.q, 5000.0);
        EXPECT_NEAR(device->carrier_levels()[5], at_300, 0.03 * at_300);
        EXPECT_NEAR(device->carrier_levels()[17], at_5k, 0.05 * at_5k);
        // Every band's gain must match the control_tick formula, with its 0.008 floor and its
        // 0.08^(1−clarity) factor.
        for (std::size_t i = 0; i < layout.count; ++i) {
            const double level = std::max(device->carrier_levels()[i], 0.008f);
            const double wanted = layout.tilt[i] * 2.2 * layout.normalisation /
                                  (std::pow(level, clarity) * std::pow(0.08, 1.0 - clarity));
            ASSERT_NEAR(device->band_gains()[i], wanted, 0.02 * wanted) << "band " << i << " clarity " << clarity;
        }
    }
}

TEST(Vocoder, HarmonyFollowsTheSungNoteIntoTheMeters) {
    auto device = vocoder();                                                // harmony, triad, C major, root 48
    const StereoBuffer sung(testing::sine(329.63, -12.0, 48000.0, 48000));  // E4
    const StereoBuffer out = run(*device, sung);
    const DeviceMeters& m = *device->meters();
    // E4 at 329.63 Hz is MIDI 64. The meters should show classes C, E and G (bits 0, 4 and 7) and
    // a lowest note of 48, the root.
    EXPECT_NEAR(m.value(VocoderDevice::kSungSlot), 64.0, 0.1);
    EXPECT_EQ(m.value(VocoderDevice::kClassesSlot), static_cast<float>((1 << 0) | (1 << 4) | (1 << 7)));
    EXPECT_NEAR(m.value(VocoderDevice::kLowestSlot), 48.0, 1e-3);
    EXPECT_EQ(m.value(VocoderDevice::kBandsSlot), 20.0f);
    EXPECT_GT(m.value(VocoderDevice::kGateSlot), 0.99f);
    EXPECT_GT(m.value(VocoderDevice::kOutputPeakSlot), 0.0f);
    // The input peak is the −12 dB sine's amplitude, 0.251.
    EXPECT_NEAR(m.value(VocoderDevice::kInputPeakSlot), std::pow(10.0, -12.0 / 20.0), 1e-3);
    EXPECT_GT(testing::rms({out.left.data() + 24000, 24000}), 1e-3);
    // 48000 frames are 3000 ticks: 50 pushes of 32 values into each ring.
    EXPECT_EQ(m.rings()[0].position(), 50u * 32u);
    EXPECT_EQ(m.rings()[1].position(), 50u * 32u);
}

TEST(Vocoder, SwitchingToMidiReleasesTheChordVoices) {
    auto device = vocoder({{"notes", 1.0}});
    run(*device, StereoBuffer(voice(200.0, 4800)));
    EXPECT_NE(device->meters()->value(VocoderDevice::kClassesSlot), 0.0f);
    // After the switch to MIDI, no chord voice is left sounding and no class is shown.
    device->apply_options(with({{"notes", 2.0}}));
    run(*device, StereoBuffer(voice(200.0, 24000)));
    EXPECT_EQ(device->meters()->value(VocoderDevice::kClassesSlot), 0.0f);
    for (const CarrierVoice& v : device->notes().voices) EXPECT_EQ(v.level, 0.0f);

    // MIDI notes sound from the frame they arrive on, an octave up with octave 1.
    device->apply_options(with({{"notes", 2.0}, {"octave", 1.0}}));
    // 0x90 is a MIDI note-on, here for note 57 at velocity 100.
    const NoteEvent on{3, 0x90, 57, 100, 3};
    ProcessContext context;
    context.events = {&on, 1};
    std::vector<float> l(64, 0.0f), r(64, 0.0f);
    device->process(l, r, context);
    EXPECT_EQ(device->notes().voices[0].note, 57);
    run(*device, StereoBuffer(std::vector<float>(64, 0.0f)));
    // Octave 1 puts the lowest sounding note at 57 + 12 = 69.
    EXPECT_EQ(device->meters()->value(VocoderDevice::kLowestSlot), 69.0f);
}

TEST(Vocoder, TheCarrierTrackReplacesTheSynthAsFarAsItGoes) {
    auto device = vocoder({{"carrier", 1.0}, {"notes", 1.0}});
    const StereoBuffer sung(voice(200.0, 4096));
    run(*device, sung);
    EXPECT_EQ(device->meters()->value(VocoderDevice::kCarrierTrackSlot), 0.0f);

    const std::vector<float> pad = testing::sine(500.0, -6.0, 48000.0, 256);
    ProcessContext context;
    context.sidechain_left = {pad.data(), 100};  // shorter than the block
    context.sidechain_right = {pad.data(), 100};
    StereoBuffer block(voice(200.0, 256));
    // Frames 100 to 255 fall back to the synth, and the block must stay finite across that switch.
    device->process(block.left, block.right, context);
    EXPECT_EQ(device->meters()->value(VocoderDevice::kCarrierTrackSlot), 1.0f);
    EXPECT_FALSE(testing::first_non_finite(block.left));
    std::vector<float> none;
    device->process(none, none, context);  // an empty block writes the flag only
    EXPECT_EQ(device->meters()->value(VocoderDevice::kCarrierTrackSlot), 1.0f);
    // A context without a sidechain clears the flag.
    device->process(none, none, {});
    EXPECT_EQ(device->meters()->value(VocoderDevice::kCarrierTrackSlot), 0.0f);
}

TEST(Vocoder, ANonFiniteSampleDoesNotLingerInAnyState) {
    auto device = vocoder({{"notes", 1.0}});
    StereoBuffer sung(voice(200.0, 24000));
    // NaN on the left and infinity on the right each make the mono voice non-finite at their
    // frame.
    sung.left[5000] = std::numeric_limits<float>::quiet_NaN();
    sung.right[7000] = std::numeric_limits<float>::infinity();
    const StereoBuffer out = run(*device, sung);
    // Checking starts after the infinity, since the dry term is computed from the raw input
    // samples.
    for (std::size_t i = 7001; i < out.frames(); ++i)
        ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << i;
    // The wet output must carry on after the bad samples.
    EXPECT_GT(testing::rms({out.left.data() + 12000, 12000}), 1e-3);
    for (float e : device->envelopes()) EXPECT_TRUE(std::isfinite(e));
}

TEST(Vocoder, AudioThreadCallsAllocateNothing) {
    auto rig = testing::DeviceRig::for_key("vocoder");
    ASSERT_TRUE(rig);
    rig->activate();
    const StereoBuffer sung(voice(190.0, 24000));
    const StereoBuffer pad(testing::sine(400.0, -12.0, 48000.0, 24000));
    // The run covers random block sizes, a count change with its fade, a formant glide, a wave
    // change, MIDI notes, the sidechain, a reset and empty blocks. The rig's counts must stay
    // clean throughout.
    rig->run(sung, testing::BlockSizes::random(1, 512));
    rig->change_param("bands", 32.0);
    rig->change_param("formant", -7.0);
    rig->change_param("wave", 1.0);
    rig->run(sung, testing::BlockSizes::fixed(64));
    rig->change_param("notes", 2.0);
    const std::vector<testing::TimedNote> notes = {
        {100, testing::note_on(60, 100)}, {200, testing::note_on(64, 90)}, {9000, testing::note_off(60)}};
    rig->run(sung, testing::BlockSizes::fixed(128), notes);
    rig->change_param("carrier", 1.0);
    rig->run(sung, testing::BlockSizes::fixed(256), {}, &pad);
    rig->reset();
    rig->run(sung, testing::BlockSizes::fixed(0));
    EXPECT_TRUE(rig->counts().clean()) << rig->counts().describe();
}

}  // namespace
}  // namespace korvane::dsp
