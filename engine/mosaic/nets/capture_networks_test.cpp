/*
 * Checks the capture networks against reference outputs computed in double precision, against
 * hand-derived closed forms for one-channel WaveNets, and against expected layouts after reading.
 * Every model comes from read_ok on a capture built by the test helpers. Several tests also check
 * that reset_capture_state and copy_capture_state let a model repeat or continue its outputs bit
 * for bit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "engine/mosaic/nets/capture_model.h"
#include "engine/mosaic/nets/test_captures.h"
#include "engine/mosaic/weights.h"

namespace korvane::mosaic {
namespace {

using testing::make_capture;
using testing::python_reference;
using testing::read_ok;

// Largest magnitude in v, zero when v is empty; it scales the tolerances to the reference's level.
double peak(const std::vector<double>& v) {
    double p = 0;
    for (double x : v) p = std::max(p, std::fabs(x));
    return p;
}

// One capture_step per input, so this exercises the sample-by-sample path and advances the model's
// state.
std::vector<float> run(CaptureModel& model, const std::vector<float>& input) {
    std::vector<float> out;
    out.reserve(input.size());
    for (float x : input) out.push_back(capture_step(model, x));
    return out;
}

// After a reset the same input gives the outputs that followed the warm-up, bit for bit.
void expect_reset_repeats(CaptureModel& model, const std::vector<float>& input, const std::vector<float>& first) {
    // first must be the output of input run right after reading, while the state still matched the
    // warmed copy.
    reset_capture_state(model);
    const std::vector<float> again = run(model, input);
    ASSERT_EQ(first.size(), again.size());
    for (std::size_t i = 0; i < first.size(); ++i) ASSERT_EQ(first[i], again[i]) << "sample " << i;
}

TEST(CaptureNetworks, MatchNaiveDoublePassesWrittenInPython) {
    const char* cases[] = {"k2d3",       "standard", "gated_smaller", "gated_larger", "channels10",
                           "channels16", "lstm1x8",  "lstm2x4",       "linear",       "linear_bias"};
    for (const char* name : cases) {
        SCOPED_TRACE(name);
        const testing::Reference ref = python_reference(name);
        ASSERT_FALSE(ref.input.empty());
        CaptureModel model = read_ok(ref.capture);
        const std::vector<float> out = run(model, ref.input);
        const double scale = peak(ref.rational);
        // A reference near silence would make the relative bounds below meaningless, so each
        // reference must peak above 0.05.
        ASSERT_GT(scale, 0.05);
        double rational_error = 0, textbook_error = 0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            rational_error = std::max(rational_error, std::fabs(out[i] - ref.rational[i]));
            textbook_error = std::max(textbook_error, std::fabs(out[i] - ref.textbook[i]));
        }
        // The rational reference is held to 1e-5 of the peak and the textbook one only to 1e-3, so
        // the network must follow the rational variant far more closely.
        EXPECT_LE(rational_error, 1e-5 * scale);
        EXPECT_LE(textbook_error, 1e-3 * scale);
        expect_reset_repeats(model, ref.input, out);
    }
}

TEST(CaptureNetworks, StandardCaptureShape) {
    const testing::Reference ref = python_reference("standard");
    EXPECT_EQ(decode_weights_base64(ref.capture.weights)->size(), 13802u);
    const CaptureModel model = read_ok(ref.capture);
    // Reading runs the warm-up, so the counter already equals the warm-up length and the warmed
    // copy is taken at that same count.
    EXPECT_EQ(model.warm_up_length, 4093u);
    EXPECT_EQ(model.sample_counter, 4093u);
    ASSERT_TRUE(model.warmed);
    EXPECT_EQ(model.warmed->sample_counter, 4093u);
    EXPECT_EQ(model.head_scale, 0.7f);
    EXPECT_EQ(model.sample_rate, 48000.0f);
    const WaveNet& net = std::get<WaveNet>(model.network);
    EXPECT_EQ(wavenet_multiply_adds(net.arrays), 13320u);
    ASSERT_EQ(net.arrays.size(), 2u);
    // Layer 9 of the first array must hold a delay buffer of 2048 times 16 floats.
    EXPECT_EQ(net.arrays[0].layers[9].delay_buffer.size(), 2048u * 16);
    EXPECT_EQ(net.residual.size(), 16u);
}

TEST(CaptureNetworks, SmallestWaveNetInClosedForm) {
    // a (rechannel), b (tap), c (conv bias), m (mix-in), e (1x1), f (1x1 bias), g (head), [h (head bias)], s (scale).
    const double a = 0.9, b = -1.3, c = 0.2, m = 0.45, e = 0.7, f = -0.1, g = 1.7, h = -0.35, s = 0.6;
    struct Case {
        const char* activation;
        double (*act)(double);
    };
    const Case cases[] = {
        {"\"Tanh\"",
         [](double v) {
             // A rational function of the input clamped to plus or minus 4.97; the network's Tanh
             // must match it within 2e-6.
             const double q = std::clamp(v, -4.97, 4.97), q2 = q * q;
             return q * (((q2 + 378) * q2 + 17325) * q2 + 135135) / (((28 * q2 + 3150) * q2 + 62370) * q2 + 135135);
         }},
        {"\"ReLU\"", [](double v) { return v > 0 ? v : 0.0; }},
        {"{\"type\":\"Hardtanh\"}", [](double v) { return std::clamp(v, -1.0, 1.0); }},
    };
    for (const Case& k : cases) {
        for (bool head_bias : {false, true}) {
            SCOPED_TRACE(std::string(k.activation) + (head_bias ? " with head bias" : ""));
            const std::string config =
                R"({"layers":[{"input_size":1,"condition_size":1,"head_size":1,"channels":1,"kernel_size":1,)"
                R"("dilations":[1],"activation":)" +
                std::string(k.activation) + R"(,"head_bias":)" + (head_bias ? "true" : "false") + "}]}";
            // Weights go in the order the closed form names them, with h only when the config sets
            // head_bias.
            std::vector<float> w = {float(a), float(b), float(c), float(m), float(e), float(f), float(g)};
            if (head_bias) w.push_back(float(h));
            w.push_back(float(s));
            CaptureModel model = read_ok(make_capture("WaveNet", config, w));
            EXPECT_EQ(model.warm_up_length, 1u);
            const WaveNet& net = std::get<WaveNet>(model.network);
            EXPECT_EQ(net.arrays[0].layers[0].delay_buffer.size(), 1u);
            for (double x : {0.0, 0.5, -0.8, 2.5, -3.0}) {
                // With one channel and kernel size 1 the layer collapses to act(c + (a*b + m)x)
                // under the head. For ReLU and x = 0.5, a*b + m = -0.72 and c - 0.36 = -0.16,
                // which ReLU turns to 0. The output is then s*h = -0.21 with head bias and 0
                // without.
                const double closed = s * ((head_bias ? h : 0.0) + g * k.act(c + (a * b + m) * x));
                EXPECT_NEAR(capture_step(model, static_cast<float>(x)), closed, 2e-6) << x;
            }
        }
    }
}

TEST(CaptureNetworks, KernelTwoDilationThreeReadsThreeSamplesBack) {
    // One channel, linear taps (ReLU on positive values): the output is an FIR of the input.
    const std::string config =
        R"({"layers":[{"input_size":1,"condition_size":1,"head_size":1,"channels":1,"kernel_size":2,)"
        R"("dilations":[3],"activation":"ReLU","head_bias":false}]})";
    // rechannel 1, taps (old 0.5, new 2), bias 10, mix-in 0, 1x1 0, bias 0, head 1, scale 1.
    CaptureModel model = read_ok(make_capture("WaveNet", config, {1, 0.5f, 2, 10, 0, 0, 0, 1, 1}));
    const WaveNetLayer& layer = std::get<WaveNet>(model.network).arrays[0].layers[0];
    // Kernel 2 at dilation 3 needs the sample three steps back, so four slots with a mask of 3.
    // The receptive field, and so the warm-up, is 4 samples.
    EXPECT_EQ(layer.buffer_mask, 3u);
    EXPECT_EQ(model.warm_up_length, 4u);
    const float input[] = {1, 2, 3, 4, 5, 6};
    for (int i = 0; i < 6; ++i) {
        // Until three inputs have gone by, the old tap reads zero. At i = 4, old = input[1] = 2,
        // giving 10 + 1 + 10 = 21.
        const float old = i >= 3 ? input[i - 3] : 0.0f;
        EXPECT_EQ(capture_step(model, input[i]), 10 + 0.5f * old + 2 * input[i]) << i;
    }
}

TEST(CaptureNetworks, LinearHoldsItsKernelReversed) {
    CaptureModel model = read_ok(make_capture("Linear", R"({"receptive_field":3,"bias":false})", {1, 2, 3}));
    const LinearNet& net = std::get<LinearNet>(model.network);
    // The kernel is stored reversed, and history holds twice the receptive field: 6 floats for 3
    // taps.
    EXPECT_EQ(net.kernel, (std::vector<float>{3, 2, 1}));
    EXPECT_EQ(net.bias, 0.0f);
    EXPECT_EQ(net.history.size(), 6u);
    CaptureModel one = read_ok(make_capture("Linear", R"({"receptive_field":1})", {1}));
    // With one unit tap and no bias the output equals the input exactly, negative and tiny values
    // included.
    for (float v : {0.25f, -3.5f, 1e-30f}) EXPECT_EQ(capture_step(one, v), v);
}

TEST(CaptureNetworks, CopiedStateContinuesAlike) {
    for (const char* name : {"gated_smaller", "lstm2x4", "linear_bias"}) {
        SCOPED_TRACE(name);
        const testing::Reference ref = python_reference(name);
        CaptureModel left = read_ok(ref.capture);
        CaptureModel right = read_ok(ref.capture);
        // right is never run. Copying left's state into it must make the two agree sample for
        // sample from then on.
        run(left, ref.input);
        copy_capture_state(right, left);
        for (float x : ref.input) ASSERT_EQ(capture_step(left, x), capture_step(right, x));
    }
}

}  // namespace
}  // namespace korvane::mosaic
