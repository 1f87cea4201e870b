/*
 * Tests the kit bus stage by stage against independent references: the cookbook biquad responses,
 * a standalone compressor and bus compressor set up with the same fixed values, and closed-form
 * gain, ramp and tail formulas. Most tests use the Bus fixture, which follows the call order the
 * bus expects: prepare at a rate, configure from the kit values, reset to the kit's level, then
 * for each chunk clear and fill the room send buffers before run. Each test turns one kit value
 * away from its catalogue default and compares samples, peaks, reported gain reduction or tail
 * length. The last tests cover pausing, reset, configuring before prepare, extreme rates, and
 * allocation-free configure and run.
 */
#include "engine/dsp/rollick/kit_bus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <tuple>
#include <vector>

#include "engine/catalogue/find_row.h"
#include "engine/device/device_options.h"
#include "engine/device/flush_denormals.h"
#include "engine/filters/cookbook_reference.h"
#include "engine/testing/measure.h"
#include "engine/testing/realtime_counter.h"
#include "engine/testing/signals.h"

namespace korvane::rollick {
namespace {

namespace kt = korvane::testing;

constexpr float kRate = 48000.0f;

KitValues catalogue_defaults() {
    // Builds the kit from the "rollick" catalogue row. If the row is missing it records a failure
    // and returns all zeros, so later checks still run. The loop is bounded by both counts, so a
    // row with the wrong number of params cannot overrun the array.
    const catalogue::BuiltinRow* row = catalogue::find_row("rollick");
    KitValues values{};
    EXPECT_NE(row, nullptr);
    if (row == nullptr) return values;
    EXPECT_EQ(row->params.size(), kKitParamCount);
    for (std::size_t i = 0; i < kKitParamCount && i < row->params.size(); ++i)
        values[i] = static_cast<float>(row->params[i].default_value);
    return values;
}

double gain_of_db(double db) { return std::pow(10.0, db / 20.0); }

// A prepared bus whose output gain already sits at the kit's level.
struct Bus {
    KitBus bus;
    KitValues kit = catalogue_defaults();
    bool raw = false;
    float rate = kRate;
    ProcessContext context;

    // Reset comes after configure and uses the kit level's gain. run ramps the gain in use towards
    // the kit level over one chunk, so resetting to anything else would put a ramp on the first
    // chunk. Tests that move the level to 0 dB call set_output_gain(1.0) for the same reason.
    explicit Bus(float sample_rate = kRate) : rate(sample_rate) {
        bus.prepare(rate);
        context.sample_rate = rate;
        apply();
        bus.reset(static_cast<float>(gain_of_db(kit[kKitLevelDb])));
    }
    void apply() { bus.configure(kit); }

    // Runs the signal through in chunks of at most `chunk` frames; the
    // room send is what `send` gives for each chunk (silence without it).
    KitBusResult run(std::vector<float>& left, std::vector<float>& right, std::size_t chunk = kRollickChunk,
                     const std::vector<float>* send = nullptr) {
        KitBusResult last;
        // The last chunk may be short: 20000 frames in chunks of 8192 give 8192, 8192 and 3616.
        for (std::size_t at = 0; at < left.size(); at += chunk) {
            const std::size_t n = std::min(chunk, left.size() - at);
            // run leaves the reverb's output in the send buffers, so they are cleared before each
            // chunk. Otherwise the previous chunk's room sound would be fed back into the reverb
            // as send.
            std::fill(bus.room_left().begin(), bus.room_left().end(), 0.0f);
            std::fill(bus.room_right().begin(), bus.room_right().end(), 0.0f);
            if (send != nullptr) {
                std::copy_n(send->begin() + static_cast<std::ptrdiff_t>(at), n, bus.room_left().begin());
                std::copy_n(send->begin() + static_cast<std::ptrdiff_t>(at), n, bus.room_right().begin());
            }
            // Only the last chunk's result is returned, so peaks and gain reduction describe the
            // end of the signal.
            last = bus.run(std::span(left).subspan(at, n), std::span(right).subspan(at, n), kit, raw, context);
        }
        return last;
    }
    std::vector<float> run_mono(std::vector<float> signal, std::size_t chunk = kRollickChunk) {
        // Both channels carry the same signal, but only the left output is returned.
        std::vector<float> right = signal;
        run(signal, right, chunk);
        return signal;
    }
};

double max_difference(std::span<const float> a, std::span<const float> b) {
    double d = 0.0;
    // Compares only over the shorter length, so a length mismatch is not itself a failure.
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        d = std::max(d, std::abs(static_cast<double>(a[i]) - b[i]));
    return d;
}

// Both cases must come out as exactly input × level. The defaults case passes only if every stage
// is neutral at the catalogue defaults. The raw case checks that raw bypasses every stage even
// when all of them are turned up and the room send carries noise.
TEST(KitBus, DefaultsAndRawPassTheInputAtTheKitLevelOnly) {
    struct Case {
        const char* name;
        bool raw;
        std::vector<std::pair<KitParam, float>> changes;
    };
    const std::vector<Case> cases = {
        {"defaults", false, {}},
        {"raw with every stage turned up",
         true,
         {{kKitGlue, 0.8f},
          {kKitRoom, 1.0f},
          {kKitBusLowDb, 6.0f},
          {kKitBusMidDb, -6.0f},
          {kKitBusPresenceDb, 4.0f},
          {kKitBusAirDb, 8.0f},
          {kKitParallel, 1.0f},
          {kKitBusDrive, 1.0f},
          {kKitLevelDb, -9.0f}}},
    };
    const std::vector<float> left_in = kt::white_noise(-6.0, 20000, 3);
    const std::vector<float> right_in = kt::sine(300.0, -2.0, kRate, 20000);
    const std::vector<float> send = kt::white_noise(-3.0, 20000, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bus b;
        for (const auto& [param, value] : c.changes) b.kit[param] = value;
        b.raw = c.raw;
        b.apply();
        // The level is applied through set_output_gain rather than a ramp, so every frame is
        // expected at the final gain, for example −9 dB ≈ 0.355 in the raw case.
        const double level = gain_of_db(b.kit[kKitLevelDb]);
        b.bus.set_output_gain(static_cast<float>(level));
        std::vector<float> left = left_in, right = right_in;
        float peak_left = 0.0f, peak_right = 0.0f, reduction = 0.0f;
        // The send is overwritten with the next n frames on every chunk instead of being cleared.
        // That is harmless only because neither case may use the room: the tail must stay 0.
        for (std::size_t at = 0; at < left.size(); at += 4096) {
            const std::size_t n = std::min<std::size_t>(4096, left.size() - at);
            std::copy_n(send.begin() + static_cast<std::ptrdiff_t>(at), n, b.bus.room_left().begin());
            std::copy_n(send.begin() + static_cast<std::ptrdiff_t>(at), n, b.bus.room_right().begin());
            const KitBusResult r =
                b.bus.run(std::span(left).subspan(at, n), std::span(right).subspan(at, n), b.kit, b.raw, b.context);
            peak_left = std::max(peak_left, r.peak_left);
            peak_right = std::max(peak_right, r.peak_right);
            reduction = std::max(reduction, r.gain_reduction_db);
        }
        double worst = 0.0;
        for (std::size_t i = 0; i < left.size(); ++i) {
            // The left channel is noise and the right a 300 Hz sine, so any coupling between the
            // channels or any filtering shows up in at least one of them.
            worst = std::max(worst, std::abs(left[i] - left_in[i] * level));
            worst = std::max(worst, std::abs(right[i] - right_in[i] * level));
        }
        EXPECT_LT(worst, 1e-6);
        EXPECT_EQ(reduction, 0.0f);
        EXPECT_NEAR(peak_left, kt::peak(left_in) * level, 1e-6);
        EXPECT_NEAR(peak_right, kt::peak(right_in) * level, 1e-6);
        EXPECT_EQ(b.bus.room_tail_frames(), 0u);
    }
}

double bus_eq_db(double rate, const std::array<double, 4>& gains_db, double hz) {
    namespace cb = dsp::cookbook;
    const std::complex<double> h = cb::response(dsp::kLowShelf, rate, 90, 0.7, gains_db[0], hz) *
                                   cb::response(dsp::kBell, rate, 450, 0.9, gains_db[1], hz) *
                                   cb::response(dsp::kBell, rate, 3500, 0.8, gains_db[2], hz) *
                                   cb::response(dsp::kHighShelf, rate, 10000, 0.7, gains_db[3], hz);
    return 20.0 * std::log10(std::abs(h));
}

// The low shelf's gain moves towards its target by 0.35 of the remaining distance per chunk, and
// jumps to the target once it is within 0.01 dB. A DC input of 0.25 reads the shelf's full gain at
// the chunk's last frame. Worked example: 6 × 0.35 = 2.1 dB, then 2.1 + 3.9 × 0.35 ≈ 3.465 dB, and
// so on. The gap shrinks by 0.65 per chunk until the snap inside the 24 chunks.
TEST(KitBus, BusLowGlidesByAThirdOfTheDistancePerChunkAndSnaps) {
    Bus b;
    b.kit[kKitLevelDb] = 0.0f;
    b.bus.set_output_gain(1.0f);
    b.kit[kKitBusLowDb] = 6.0f;
    b.apply();
    // DC sees the low shelf's full gain (to about 0.02 dB with single
    // precision coefficients); the shelf settles well within a chunk.
    double expected = 0.0;
    float previous = 0.0f;
    bool snapped = false;
    for (int chunk = 0; chunk < 24; ++chunk) {
        SCOPED_TRACE(chunk);
        // was_snapped belongs to the chunk before. On the chunk that snaps, the output still
        // moves, up to the full 6 dB. From the next chunk on, the sections are no longer
        // redesigned, so the last frame repeats exactly.
        const bool was_snapped = snapped;
        if (std::abs(6.0 - expected) < 0.01) {
            expected = 6.0;
            snapped = true;
        } else {
            expected += (6.0 - expected) * 0.35;
        }
        std::vector<float> left(kRollickChunk, 0.25f), right = left;
        b.bus.run(left, right, b.kit, false, b.context);
        EXPECT_NEAR(20.0 * std::log10(left.back() / 0.25), expected, 0.03);
        // Once snapped, the sections are left alone: the output stops moving.
        if (chunk > 0) {
            EXPECT_EQ(left.back() == previous, was_snapped);
        }
        previous = left.back();
    }
    EXPECT_TRUE(snapped);
}

// At each rate the settled four-band EQ must match the product of four cookbook sections within
// 0.05 dB. The sections are a low shelf at 90 Hz, bells at 450 and 3500 Hz, and a high shelf at 10
// kHz.
TEST(KitBus, SettledEqMatchesTheCookbookSectionsAtTheRateInUse) {
    const std::array<double, 4> gains = {6.0, -4.5, 3.0, -7.0};
    struct Case {
        float first_rate;
        float rate;
    };
    // The second case settles the EQ, then moves the bus to a new rate,
    // where the reset starts it flat as on a new bus and it settles again.
    for (const Case c : {Case{48000.0f, 48000.0f}, Case{48000.0f, 96000.0f}, Case{44100.0f, 44100.0f}}) {
        SCOPED_TRACE(c.rate);
        Bus b(c.first_rate);
        b.kit[kKitLevelDb] = 0.0f;
        b.bus.set_output_gain(1.0f);
        b.kit[kKitBusLowDb] = static_cast<float>(gains[0]);
        b.kit[kKitBusMidDb] = static_cast<float>(gains[1]);
        b.kit[kKitBusPresenceDb] = static_cast<float>(gains[2]);
        b.kit[kKitBusAirDb] = static_cast<float>(gains[3]);
        b.apply();
        // Forty chunks of silence let every band finish its glide and snap. The largest gap here,
        // 7 dB, shrinks by 0.65 per chunk and is under 0.01 dB after about 16 chunks.
        b.run_mono(kt::silence(40 * 1024), 1024);
        if (c.rate != c.first_rate) {
            // After a new prepare and reset, the EQ starts flat as on a new bus, so it needs
            // another forty chunks to settle at the new rate.
            b.bus.prepare(c.rate);
            b.bus.reset(1.0f);
            b.context.sample_rate = c.rate;
            b.run_mono(kt::silence(40 * 1024), 1024);
        }
        const std::vector<float> in = kt::impulse(32768, 0, -6.0);
        const std::vector<float> out = b.run_mono(in, 1024);
        // The response is measured from a −6 dB impulse. The frequencies checked include each
        // section's centre and points between them.
        const auto response = kt::FrequencyResponse::measure(in, out, c.rate);
        for (const double hz : {30.0, 90.0, 200.0, 450.0, 1000.0, 3500.0, 7000.0, 10000.0, 16000.0}) {
            SCOPED_TRACE(hz);
            EXPECT_NEAR(response.magnitude_db(hz), bus_eq_db(c.rate, gains, hz), 0.05);
        }
    }
}

// The embedded compressor alone with the fixed set, spelled out here.
std::vector<float> compressed_copy(const std::vector<float>& in, float rate) {
    // Rebuilds the parallel compressor's fixed set independently, so the test fails if the bus's
    // copy of those values drifts. The input is processed in 1000-frame blocks to match run_mono's
    // chunking in the test below.
    dsp::CompressorDevice reference;
    reference.prepare_compressor(rate);
    Options fixed = default_options("compressor");
    for (const auto& [name, value] : std::vector<std::pair<std::string, double>>{{"threshold_db", -34},
                                                                                 {"ratio", 10},
                                                                                 {"attack_ms", 0.8},
                                                                                 {"release_ms", 90},
                                                                                 {"knee_db", 6},
                                                                                 {"makeup_db", 14},
                                                                                 {"mix", 1}})
        fixed[name] = value;
    reference.apply_compressor_options(fixed);
    std::vector<float> left = in, right = in;
    for (std::size_t at = 0; at < in.size(); at += 1000) {
        const std::size_t n = std::min<std::size_t>(1000, in.size() - at);
        reference.process_compressor(std::span(left).subspan(at, n), std::span(right).subspan(at, n), ProcessContext{});
    }
    return left;
}

TEST(KitBus, ParallelAddsHalfOfTheHeavilyCompressedCopy) {
    struct Case {
        float rate;
        float amount;
    };
    // At 96 kHz the fixed attack and release must hold for the new rate.
    for (const Case c : {Case{48000.0f, 1.0f}, Case{48000.0f, 0.4f}, Case{96000.0f, 1.0f}}) {
        SCOPED_TRACE(c.rate);
        SCOPED_TRACE(c.amount);
        // The first 24000 frames are a −60 dB tone, far below the −34 dB threshold. The next 24000
        // are a −6 dB tone, far above it.
        std::vector<float> in = kt::sine(120.0, -60.0, c.rate, 24000);
        const std::vector<float> loud = kt::sine(120.0, -6.0, c.rate, 24000);
        in.insert(in.end(), loud.begin(), loud.end());
        const std::vector<float> copy = compressed_copy(in, c.rate);

        Bus b(c.rate);
        b.kit[kKitLevelDb] = 0.0f;
        b.kit[kKitParallel] = c.amount;
        b.apply();
        b.bus.set_output_gain(1.0f);
        const std::vector<float> out = b.run_mono(in, 1000);
        std::vector<float> expected(in.size());
        for (std::size_t i = 0; i < in.size(); ++i) expected[i] = in[i] + copy[i] * c.amount * 0.5f;
        EXPECT_LT(max_difference(out, expected), 1e-6);

        // Below the threshold the copy carries only the 14 dB make-up; far
        // above it, ratio 10 holds it under the input.
        const std::span<const float> quiet_copy = std::span(copy).subspan(12000, 12000);
        // The quiet copy should peak near −60 + 14 = −46 dB, within 2% in amplitude. Its second
        // half is used so the attack has settled.
        EXPECT_NEAR(kt::peak(quiet_copy), gain_of_db(-60.0 + 14.0), gain_of_db(-60.0 + 14.0) * 0.02);
        const std::span<const float> loud_copy = std::span(copy).subspan(36000, 12000);
        // At 28 dB over the threshold, ratio 10 leaves about 2.8 dB over. The copy is then near
        // −31 dB before make-up and −17 dB after, well under the −12 dB bound.
        EXPECT_LT(kt::amplitude_db(kt::peak(loud_copy)), -6.0 - 6.0);
    }
}

// Each case's threshold, ratio and make-up follow threshold = −22 × glue − 2 and make-up = 5 ×
// glue dB, with ratio 4 above glue 0.6 and 2 otherwise. For example, glue 0.5 gives −13 dB, ratio
// 2 and 2.5 dB.
TEST(KitBus, GlueCompressesAtItsSettingsAndReportsTheReductionNetOfMakeUp) {
    struct Case {
        float glue;
        double threshold_db, ratio, makeup_db;
    };
    const std::vector<float> in = kt::sine(200.0, -3.0, kRate, 8192 * 4);
    for (const Case c :
         {Case{0.3f, -8.6, 2, 1.5}, Case{0.5f, -13.0, 2, 2.5}, Case{0.6f, -15.2, 2, 3.0}, Case{0.7f, -17.4, 4, 3.5}}) {
        SCOPED_TRACE(c.glue);
        // Configured off first, as the bus is, then at the case's settings.
        dsp::BusCompressorDevice reference;
        reference.prepare_buscomp(kRate);
        // The reference receives the glue's off set first and then the case's set, the same
        // sequence the bus sees from its constructor and apply. Any state the first set leaves in
        // the device is therefore matched.
        for (const auto& [threshold_db, ratio, makeup_db] :
             {std::tuple{-2.0, 2.0, 0.0}, std::tuple{c.threshold_db, c.ratio, c.makeup_db}}) {
            Options settings = default_options("buscomp");
            settings["threshold_db"] = threshold_db;
            settings["ratio"] = ratio;
            settings["attack_ms"] = 10;
            settings["auto_release"] = 1;
            settings["makeup_db"] = makeup_db;
            settings["mix"] = 1;
            settings["sc_hpf_hz"] = 60;
            reference.apply_buscomp_options(settings);
        }

        Bus b;
        b.kit[kKitLevelDb] = 0.0f;
        b.kit[kKitGlue] = c.glue;
        b.apply();
        b.bus.set_output_gain(1.0f);
        // A key at the host's sidechain must not steer the kit's own glue.
        const std::vector<float> key = kt::white_noise(6.0, 8192, 4);
        // The reference runs with an empty context. A 6 dB noise key at the host sidechain must
        // leave the outputs equal, which shows the glue keys only on the kit itself.
        b.context.sidechain_left = key;
        b.context.sidechain_right = key;
        std::vector<float> ref_left = in, ref_right = in, left = in, right = in;
        for (std::size_t at = 0; at < in.size(); at += 8192) {
            const auto chunk = [at](std::vector<float>& v) { return std::span(v).subspan(at, 8192); };
            const double p_in = kt::peak(chunk(ref_left));
            reference.process_buscomp(chunk(ref_left), chunk(ref_right), ProcessContext{});
            const double p_out = kt::peak(chunk(ref_left));
            // The reported reduction is the drop in peak from input to output with the make-up
            // taken back out, clamped at 0. A chunk whose output rises net of make-up therefore
            // reports 0, not a negative value.
            const double reduction =
                -std::min(0.0, 20.0 * std::log10(p_out / gain_of_db(c.makeup_db)) - 20.0 * std::log10(p_in));
            const KitBusResult r = b.bus.run(chunk(left), chunk(right), b.kit, false, b.context);
            EXPECT_NEAR(r.gain_reduction_db, reduction, 1e-3);
            if (at > 0) {
                // The first chunk is exempt because the compressor is still attacking from rest.
                EXPECT_GT(r.gain_reduction_db, 0.5f);
            }
        }
        EXPECT_LT(max_difference(left, ref_left), 1e-6);
        EXPECT_LT(max_difference(right, ref_right), 1e-6);
    }

    Bus off;
    off.kit[kKitGlue] = 0.0f;
    off.apply();
    std::vector<float> left = in, right = in;
    // With glue at 0, the reported reduction must be exactly zero, not just small.
    EXPECT_EQ(off.run(left, right).gain_reduction_db, 0.0f);
}

TEST(KitBus, GlueReductionGrowsWithTheSettingOnASteadyLoudTone) {
    const std::vector<float> in = kt::sine(200.0, -3.0, kRate, 8192 * 6);
    float previous = 0.0f;
    for (const float glue : {0.3f, 0.5f, 0.7f, 1.0f}) {
        SCOPED_TRACE(glue);
        Bus b;
        b.kit[kKitGlue] = glue;
        b.apply();
        std::vector<float> left = in, right = in;
        const float reduction = b.run(left, right).gain_reduction_db;
        // A static ceiling: at most the over-threshold amount times (1 - 1/ratio).
        const double threshold = -22.0 * glue - 2.0, ratio = glue > 0.6f ? 4.0 : 2.0;
        EXPECT_GT(reduction, previous);
        EXPECT_LT(reduction, (-3.0 - threshold) * (1.0 - 1.0 / ratio) + 0.5);
        previous = reduction;
    }
}

// While the room is on, the tail counter holds at six seconds of frames (288000 at 48 kHz). Once
// it is off, the counter drops by each chunk's 4096 frames and stops at zero, so it reaches zero
// on the 71st chunk of the 80.
TEST(KitBus, RoomReturnRingsSixSecondsAfterItIsTurnedOffThenStops) {
    Bus b;
    b.kit[kKitLevelDb] = 0.0f;
    b.kit[kKitRoom] = 0.5f;
    b.apply();
    b.bus.set_output_gain(1.0f);
    const std::uint32_t six_seconds = 6 * 48000;

    // While on: the output carries 0.8 x room of the reverb's sound, which
    // the run leaves in the send buffers.
    const std::vector<float> send = kt::white_noise(-6.0, 4096, 2);
    for (int chunk = 0; chunk < 4; ++chunk) {
        std::copy(send.begin(), send.end(), b.bus.room_left().begin());
        std::copy(send.begin(), send.end(), b.bus.room_right().begin());
        std::vector<float> left(4096, 0.0f), right(4096, 0.0f);
        b.bus.run(left, right, b.kit, false, b.context);
        EXPECT_EQ(b.bus.room_tail_frames(), six_seconds);
        std::vector<float> expected(4096);
        // With room at 0.5, the output is 0.8 × 0.5 = 0.4 times the reverb sound that run leaves
        // in the send buffers. The dry inputs are silent, so nothing else reaches the output.
        for (std::size_t i = 0; i < 4096; ++i) expected[i] = b.bus.room_left()[i] * 0.4f;
        EXPECT_LT(max_difference(left, expected), 1e-7);
        if (chunk > 0) {
            EXPECT_GT(kt::rms(left), 1e-3);
        }
    }

    b.kit[kKitRoom] = 0.0f;
    b.apply();
    std::uint32_t expected_tail = six_seconds;
    bool rang = false;
    for (int chunk = 0; chunk < 80; ++chunk) {
        std::fill(b.bus.room_left().begin(), b.bus.room_left().end(), 0.0f);
        std::fill(b.bus.room_right().begin(), b.bus.room_right().end(), 0.0f);
        std::vector<float> left(4096, 0.0f), right(4096, 0.0f);
        const bool running = expected_tail > 0;
        b.bus.run(left, right, b.kit, false, b.context);
        expected_tail = expected_tail > 4096 ? expected_tail - 4096 : 0;
        ASSERT_EQ(b.bus.room_tail_frames(), expected_tail) << chunk;
        // With room at 0, the return adds nothing, even while the reverb keeps ringing into the
        // send buffers.
        EXPECT_EQ(kt::peak(left), 0.0) << chunk;
        // The reverb still runs on the (cleared) send while the tail lasts.
        const double tail = kt::peak(std::span<const float>(b.bus.room_left().data(), 4096));
        // rang shows that the first chunk after switching off still carries reverb. The next check
        // shows that the reverb stops running once the counter is zero.
        if (chunk == 0) rang = tail > 1e-3;
        if (!running) {
            EXPECT_EQ(tail, 0.0) << chunk;
        }
    }
    EXPECT_TRUE(rang);
    EXPECT_EQ(expected_tail, 0u);
}

// Full drive maps u to tanh(4u)/4. Quiet tones pass at their own level because tanh(4u)/4 ≈ u for
// small u. A full-scale tone peaks at tanh(4)/4 ≈ 0.2498. At +12 dB the shape is near square, and
// the oversampled, band-limited result rings over 0.25, hence the wide tolerance.
TEST(KitBus, DriveRoundsLoudPeaksTowardsAQuarterAndPassesQuietOnes) {
    struct Case {
        double level_dbfs;
        double expected_peak;  // 0: the tone passes at its own amplitude
        double tolerance;
    };
    // tanh(4 u) / 4 of a full-scale sine peaks at 0.2498; driven 12 dB
    // harder it is nearly square, and the band-limited square rings over.
    const double hz = 997.0;
    for (const Case c : {Case{-60.0, 0.0, 0.01}, Case{-40.0, 0.0, 0.01}, Case{0.0, std::tanh(4.0) / 4.0, 0.005},
                         Case{12.0, 0.25, 0.07}}) {
        SCOPED_TRACE(c.level_dbfs);
        Bus b;
        b.kit[kKitLevelDb] = 0.0f;
        b.kit[kKitBusDrive] = 1.0f;
        b.apply();
        b.bus.set_output_gain(1.0f);
        const std::vector<float> in = kt::sine(hz, c.level_dbfs, kRate, 48000);
        const std::vector<float> out = b.run_mono(in, 1024);
        // Only the second half is measured, so the oversampler and filters have settled.
        const std::span<const float> settled = std::span(out).subspan(24000);
        if (c.expected_peak == 0.0) {
            EXPECT_NEAR(kt::measure_tone(settled, hz, kRate).db(), c.level_dbfs, c.tolerance);
        } else {
            EXPECT_NEAR(kt::peak(settled), c.expected_peak, c.tolerance);
        }
    }
}

// A chunk with drive 0 between two driven chunks must leave the oversamplers cleared. The third
// chunk is then bit-identical to a new bus that sees only that chunk.
TEST(KitBus, DriveStartsFromAClearedOversamplerAfterAPause) {
    const std::vector<float> in = kt::sine(2500.0, -1.0, kRate, 3 * 1024);
    const auto chunk = [](std::vector<float>& v, std::size_t i) { return std::span(v).subspan(i * 1024, 1024); };

    Bus paused;
    paused.kit[kKitBusDrive] = 0.8f;
    paused.apply();
    std::vector<float> left = in, right = in;
    paused.bus.run(chunk(left, 0), chunk(right, 0), paused.kit, false, paused.context);
    paused.kit[kKitBusDrive] = 0.0f;
    paused.bus.run(chunk(left, 1), chunk(right, 1), paused.kit, false, paused.context);
    paused.kit[kKitBusDrive] = 0.8f;
    paused.bus.run(chunk(left, 2), chunk(right, 2), paused.kit, false, paused.context);

    Bus fresh;
    fresh.kit[kKitBusDrive] = 0.8f;
    fresh.apply();
    std::vector<float> fresh_left = in, fresh_right = in;
    fresh.bus.run(chunk(fresh_left, 2), chunk(fresh_right, 2), fresh.kit, false, fresh.context);
    EXPECT_EQ(max_difference(chunk(left, 2), chunk(fresh_left, 2)), 0.0);
}

// The gain in use moves linearly to the kit level over the chunk, reaching it at the last frame.
// Frame i uses g0 + (g1 − g0)(i + 1)/n. In the 1-frame case that is g1 at once.
TEST(KitBus, LevelChangeRampsLinearlyOverOneChunk) {
    struct Case {
        float from_db, to_db;
        std::size_t frames;
    };
    for (const Case c : {Case{-3.0f, 6.0f, 8192}, Case{0.0f, -36.0f, 333}, Case{-12.0f, -6.0f, 1}}) {
        SCOPED_TRACE(c.frames);
        Bus b;
        b.kit[kKitLevelDb] = c.from_db;
        // The reset sets the starting gain, and the kit level is then moved so that run has
        // something to ramp to.
        b.bus.reset(static_cast<float>(gain_of_db(c.from_db)));
        b.kit[kKitLevelDb] = c.to_db;
        const double g0 = gain_of_db(c.from_db), g1 = gain_of_db(c.to_db);
        std::vector<float> left(c.frames, 0.5f), right(c.frames, -1.0f);
        const KitBusResult r = b.bus.run(left, right, b.kit, false, b.context);
        for (std::size_t i = 0; i < c.frames; ++i) {
            const double g = g0 + (g1 - g0) * static_cast<double>(i + 1) / static_cast<double>(c.frames);
            ASSERT_NEAR(left[i], 0.5 * g, 1e-6) << i;
            ASSERT_NEAR(right[i], -g, 1e-6) << i;
        }
        // A linear ramp is monotonic, so its largest gain is either the first frame's or g1. For
        // −3 → 6 dB that is g1; for 0 → −36 dB it is the first frame's.
        EXPECT_NEAR(r.peak_left, 0.5 * std::max(g0 + (g1 - g0) / static_cast<double>(c.frames), g1), 1e-6);
        EXPECT_NEAR(r.peak_right, std::max(g0 + (g1 - g0) / static_cast<double>(c.frames), g1), 1e-6);
        EXPECT_FLOAT_EQ(b.bus.output_gain(), static_cast<float>(g1));

        // The next chunk, with the level unchanged, stays flat at g1.
        std::vector<float> next_left(64, 0.5f), next_right(64, 0.5f);
        b.bus.run(next_left, next_right, b.kit, false, b.context);
        for (const float x : next_left) ASSERT_NEAR(x, 0.5 * g1, 1e-6);
    }
}

TEST(KitBus, ResetClearsTheTailAndTakesTheNewGain) {
    Bus b;
    b.kit[kKitRoom] = 0.7f;
    b.kit[kKitGlue] = 0.6f;
    b.kit[kKitBusLowDb] = 6.0f;
    b.apply();
    std::vector<float> left = kt::white_noise(-3.0, 8192, 1), right = left;
    // The noise is also its own room send, so the glue, EQ, reverb and tail all hold state before
    // the reset.
    b.run(left, right, 4096, &left);
    ASSERT_GT(b.bus.room_tail_frames(), 0u);

    b.bus.reset(0.25f);
    EXPECT_EQ(b.bus.room_tail_frames(), 0u);
    EXPECT_EQ(b.bus.output_gain(), 0.25f);
    // Nothing of the noise is left in the glue, the EQ or the room.
    b.kit[kKitLevelDb] = static_cast<float>(20.0 * std::log10(0.25));
    std::fill(b.bus.room_left().begin(), b.bus.room_left().end(), 0.0f);
    std::fill(b.bus.room_right().begin(), b.bus.room_right().end(), 0.0f);
    std::vector<float> quiet_left(4096, 0.0f), quiet_right(4096, 0.0f);
    b.bus.run(quiet_left, quiet_right, b.kit, false, b.context);
    EXPECT_EQ(kt::peak(quiet_left), 0.0);
    // The send buffers are cleared and the input is silent, so any non-zero reverb output would
    // have to come from state left over from before the reset.
    EXPECT_EQ(kt::peak(std::span<const float>(b.bus.room_left().data(), 4096)), 0.0);
}

// Two buses receive the same kit in opposite orders of configure and prepare, then identical input
// and room send. Their outputs must match bit for bit.
TEST(KitBus, ConfiguredBeforePrepareSoundsAsConfiguredAfter) {
    KitValues kit = catalogue_defaults();
    kit[kKitGlue] = 0.7f;
    kit[kKitRoom] = 0.5f;
    kit[kKitParallel] = 1.0f;
    kit[kKitLevelDb] = 0.0f;
    const float rate = 96000.0f;
    KitBus early, late;
    early.configure(kit);
    early.prepare(rate);
    late.prepare(rate);
    late.configure(kit);
    ProcessContext context;
    context.sample_rate = rate;
    const std::vector<float> in = kt::white_noise(-6.0, 4 * 4096, 6);
    std::vector<float> early_out = in, late_out = in;
    for (KitBus* bus : {&early, &late}) {
        bus->reset(1.0f);
        std::vector<float>& out = bus == &early ? early_out : late_out;
        std::vector<float> right = in;
        for (std::size_t at = 0; at < in.size(); at += 4096) {
            std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(at), 4096, bus->room_left().begin());
            std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(at), 4096, bus->room_right().begin());
            bus->run(std::span(out).subspan(at, 4096), std::span(right).subspan(at, 4096), kit, false, context);
        }
    }
    EXPECT_EQ(max_difference(early_out, late_out), 0.0);
}

TEST(KitBus, EveryStageStaysFiniteAcrossTheRates) {
    // The rates range from 1 kHz to 1.536 MHz, with the EQ, glue, room, parallel and drive all at
    // extremes and +6 dB noise that is also sent to the room. The output must stay finite and
    // under a peak of 8.
    for (const float rate : {1000.0f, 22050.0f, 192000.0f, 1536000.0f}) {
        SCOPED_TRACE(rate);
        Bus b(rate);
        b.kit[kKitGlue] = 1.0f;
        b.kit[kKitRoom] = 1.0f;
        b.kit[kKitRoomSize] = 1.0f;
        b.kit[kKitBusLowDb] = 12.0f;
        b.kit[kKitBusAirDb] = 12.0f;
        b.kit[kKitBusPresenceDb] = -12.0f;
        b.kit[kKitParallel] = 1.0f;
        b.kit[kKitBusDrive] = 1.0f;
        b.kit[kKitLevelDb] = 6.0f;
        b.apply();
        std::vector<float> left = kt::white_noise(6.0, 3 * kRollickChunk, 5), right = left;
        b.run(left, right, kRollickChunk, &left);
        EXPECT_FALSE(kt::first_non_finite(left).has_value());
        EXPECT_FALSE(kt::first_non_finite(right).has_value());
        EXPECT_LT(kt::peak(left), 8.0);
    }
}

TEST(KitBus, ConfigureAndRunNeitherAllocateNorLockAfterTheFirstConfigure) {
    Bus b;
    b.kit[kKitGlue] = 0.2f;
    b.kit[kKitRoom] = 0.3f;
    // The first configure comes from the Bus constructor, and this apply rewrites it. The counter
    // starts only after both, which is the state the header says lets later configure calls avoid
    // allocation.
    b.apply();
    const std::vector<float> noise = kt::white_noise(-6.0, kRollickChunk, 8);
    std::vector<float> left(kRollickChunk), right(kRollickChunk);
    // Denormals are flushed as on the audio thread, and the scope is set up before the counter
    // starts.
    ScopedFlushDenormals flush;
    kt::RealtimeCounter counter;
    for (int step = 0; step < 24; ++step) {
        const float t = static_cast<float>(step) / 23.0f;
        // The steps switch the glue off every fifth step, the room off after step 12, the parallel
        // off every third step and the drive off every fourth, while the rest sweep. Each stage is
        // therefore turned on and off under the counter.
        b.kit[kKitGlue] = step % 5 == 4 ? 0.0f : t;
        b.kit[kKitRoom] = step < 12 ? 0.5f : 0.0f;
        b.kit[kKitRoomSize] = t;
        b.kit[kKitRoomDecayS] = 0.2f + 3.8f * t;
        b.kit[kKitBusLowDb] = step % 2 == 0 ? 6.0f : -6.0f;
        b.kit[kKitBusAirDb] = 4.0f * t;
        b.kit[kKitParallel] = step % 3 == 0 ? 0.0f : 1.0f;
        b.kit[kKitBusDrive] = step % 4 == 0 ? 0.0f : t;
        b.kit[kKitLevelDb] = -6.0f * t;
        b.bus.configure(b.kit);
        std::copy(noise.begin(), noise.end(), left.begin());
        std::copy(noise.begin(), noise.end(), right.begin());
        std::copy(noise.begin(), noise.end(), b.bus.room_left().begin());
        std::copy(noise.begin(), noise.end(), b.bus.room_right().begin());
        // Chunk sizes alternate between the full 8192 and 517 frames, and step 7 runs raw.
        const std::size_t n = step % 2 == 0 ? kRollickChunk : 517;
        b.bus.run(std::span(left).first(n), std::span(right).first(n), b.kit, step == 7, b.context);
    }
    const kt::RealtimeCounts counts = counter.counts();
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.locks, 0);
}

}  // namespace
}  // namespace korvane::rollick
