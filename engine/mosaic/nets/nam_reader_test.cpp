/*
 * Tests read_nam_capture on captures built from small JSON pieces and spread_weights, checking
 * either the exact refusal sentence or that a model reads. ArrayJson writes one WaveNet layer
 * array with fields a case can override or drop, and layers wraps arrays into a config.
 * array_weights and lstm_weights recount the weights each layout needs on their own, apart from
 * the reader. The cases cover every refusal sentence, odd values in every field, damaged weights,
 * size and work budgets at various rates, flag and activation parsing, the single-precision rate,
 * and the LSTM's half-second warm-up.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "engine/mosaic/encode_weights.h"
#include "engine/mosaic/nets/nam_reader.h"
#include "engine/mosaic/nets/standard_capture.h"
#include "engine/mosaic/nets/test_captures.h"

namespace korvane::mosaic {
namespace {

using testing::make_capture;
using testing::read_ok;
using testing::spread_weights;

// One layer array as a capture's config writes it; an empty field leaves its key out.
struct ArrayJson {
    // The defaults make a playable array: mono in and out, two channels, kernel 2, and two layers
    // with dilations 1 and 2.
    std::string input_size = "1";
    std::string condition_size = "1";
    std::string head_size = "1";
    std::string channels = "2";
    std::string kernel_size = "2";
    std::string dilations = "[1,2]";
    std::string activation = "\"Tanh\"";
    std::string extra;  // more members, each with its leading comma

    // Joins the non-empty fields as "key":value in a fixed order and appends extra unchanged,
    // which is why extra carries its own leading comma.
    std::string text() const {
        std::string out;
        const std::pair<const char*, const std::string*> fields[] = {
            {"input_size", &input_size}, {"condition_size", &condition_size}, {"head_size", &head_size},
            {"channels", &channels},     {"kernel_size", &kernel_size},       {"dilations", &dilations},
            {"activation", &activation}};
        for (const auto& [key, value] : fields) {
            // An empty value drops the key; this is how the missing-key cases are built.
            if (value->empty()) continue;
            out += (out.empty() ? "" : ",") + std::string("\"") + key + "\":" + *value;
        }
        return "{" + out + extra + "}";
    }
};

// Produces {"layers":[...]}, the WaveNet config shape the reader expects.
std::string layers(const std::vector<ArrayJson>& arrays) {
    std::string out;
    for (const ArrayJson& a : arrays) out += (out.empty() ? "" : ",") + a.text();
    return R"({"layers":[)" + out + "]}";
}

// The weight count from the network's layout, written out here on its own.
std::size_t array_weights(std::size_t n, std::size_t input_size, std::size_t head_size, std::size_t kernel,
                          std::size_t layer_count, bool gated = false, bool head_bias = false) {
    // Gating doubles the per-layer output count w that the kernel and bias terms scale with.
    const std::size_t w = gated ? 2 * n : n;
    // The defaults (n 2, input 1, head 1, kernel 2, two layers) give 2 + 2 x (8 + 4 + 4 + 2) + 2 =
    // 40.
    return n * input_size + layer_count * (w * n * kernel + 2 * w + n * n + n) + head_size * n +
           (head_bias ? head_size : 0);
}

// The default ArrayJson alone: 40 weights and the head scale.
constexpr std::size_t one_array = 41;

// Each layer has a 4h x (input + h) matrix plus 6h vector values (4h bias, h initial hidden, h
// initial cell). The head adds h weights and one bias. One layer with h 1 gives 2 + 8 + 6 = 16.
std::size_t lstm_weights(std::size_t layer_count, std::size_t h) {
    std::size_t total = h + 1;
    for (std::size_t l = 0; l < layer_count; ++l) total += 4 * h * ((l == 0 ? 1 : h) + h) + 6 * h;
    return total;
}

// Copies the default array with one field replaced through a member pointer, so each case changes
// just one key.
ArrayJson with(std::string ArrayJson::*field, std::string value) {
    ArrayJson a;
    a.*field = std::move(value);
    return a;
}

ArrayJson with_extra(std::string extra) {
    ArrayJson a;
    a.extra = std::move(extra);
    return a;
}

// The long sentence comes from a take that runs short inside a layer; the short one from
// final_weight, when only the last weight is missing.
const std::string fewer_long =
    "the capture has fewer weights than its architecture needs (a damaged or unsupported file)";
const std::string fewer_short = "the capture has fewer weights than its architecture needs";
const std::string more = "the capture has more weights than its architecture uses (a damaged or unsupported file)";
const std::string parametric =
    "this capture takes extra control inputs (a parametric model); Mosaic plays single-input captures";
const std::string lstm_size = "this capture's LSTM has an unusable size";
const std::string no_layers = "this capture's WaveNet has no layers";
const std::string newer_layout = "this capture uses a newer NAM WaveNet layout Mosaic can't play yet";
const std::string unusable = "this capture's WaveNet has an unusable size";
const std::string not_mono = "this capture's WaveNet is not mono in, mono out";
const std::string linear_mismatch = "this capture's Linear model does not match its weights";
const std::string linear_size = "this capture's Linear model has an unusable size";

std::string missing(const std::string& key) {
    return "this capture's layout is missing \"" + key + "\" (a newer or unknown NAM format)";
}

std::string activation_message(const std::string& shown) {
    return "this capture uses an activation Mosaic can't play yet (" + shown + ")";
}

// weights is how many values spread_weights makes; message is the exact sentence expected.
struct Refusal {
    const char* what;
    std::string architecture;
    std::string config;
    std::size_t weights;
    std::string message;
    double sample_rate = 48000;
};

TEST(NamReader, EveryRefusalHasItsMessage) {
    // head3 feeds a default second array of 2 channels, making the misfit case. wide2 and two_out
    // make the not-mono cases.
    ArrayJson head3 = with(&ArrayJson::head_size, "3");
    ArrayJson wide2 = with(&ArrayJson::input_size, "2");
    ArrayJson two_out = with(&ArrayJson::head_size, "2");
    ArrayJson ring_heavy;  // 2 x 16 MiB of rings plus a little
    ring_heavy.channels = "1";
    ring_heavy.kernel_size = "64";
    ring_heavy.dilations = "[65536,65536,1]";
    // 20 MiB of rings; at 3 kHz it plays within the budget, but its warm-up
    // of 20,481 passes costs six seconds of that budget.
    ArrayJson warm_heavy;
    warm_heavy.channels = "128";
    warm_heavy.kernel_size = "3";
    warm_heavy.dilations = "[1024,1024,1024,1024,1024,1024,1024,1024,1024,1024]";
    // Several cases pin which check wins when two would fail. The LSTM with input_size 2 and
    // oversized counts gets parametric. "layout before counts" gets newer_layout. The 65535-weight
    // Linear gets a mismatch, not a size. "misfit before a later shortage" carries only the first
    // array's weights, so the chain check must run before the second array takes any. The two LSTM
    // warm-up cases differ only in rate, 1e9 versus infinity.
    const Refusal cases[] = {
        {"ConvNet", "ConvNet", "{}", 4,
         "this is a NAM ConvNet capture; Mosaic plays WaveNet, LSTM and Linear captures (nearly every capture is a "
         "WaveNet)"},
        {"letter case counts", "wavenet", layers({ArrayJson{}}), one_array,
         "this capture's architecture (wavenet) is not one Mosaic can play yet"},
        {"fraction count", "Linear", R"({"receptive_field":2.0})", 2, missing("receptive_field")},
        {"config not an object", "Linear", "[3]", 3, missing("receptive_field")},
        {"lstm missing hidden size", "LSTM", R"({"num_layers":1,"input_size":1})", 20, missing("hidden_size")},
        {"lstm config null", "LSTM", "null", 20, missing("num_layers")},
        {"negative count", "LSTM", R"({"num_layers":-1,"input_size":1,"hidden_size":2})", 20, missing("num_layers")},
        {"minus zero is signed", "WaveNet", layers({with(&ArrayJson::channels, "-0")}), one_array, missing("channels")},
        {"count as text", "WaveNet", layers({with(&ArrayJson::channels, "\"2\"")}), one_array, missing("channels")},
        {"count with exponent", "WaveNet", layers({with(&ArrayJson::kernel_size, "2e0")}), one_array,
         missing("kernel_size")},
        {"count past 64 bits", "WaveNet", layers({with(&ArrayJson::head_size, "18446744073709551616")}), one_array,
         missing("head_size")},
        {"no input size", "WaveNet", layers({with(&ArrayJson::input_size, "")}), one_array, missing("input_size")},
        {"no condition size", "WaveNet", layers({with(&ArrayJson::condition_size, "")}), one_array,
         missing("condition_size")},
        {"entry not an object", "WaveNet", R"({"layers":[5]})", one_array, missing("input_size")},
        {"condition size 2", "WaveNet", layers({with(&ArrayJson::condition_size, "2")}), one_array, parametric},
        {"lstm input size 2 before its sizes", "LSTM", R"({"num_layers":9,"input_size":2,"hidden_size":600})", 20,
         parametric},
        {"linear field 0", "Linear", R"({"receptive_field":0})", 0, linear_mismatch},
        {"linear field 65537", "Linear", R"({"receptive_field":65537})", 65537, linear_mismatch},
        {"linear bias not counted", "Linear", R"({"receptive_field":3,"bias":true})", 3, linear_mismatch},
        // Intact but too heavy at its rate; a miscount is found first.
        {"linear of 65536 at 48 kHz", "Linear", R"({"receptive_field":65536})", 65536, linear_size},
        {"linear of 65536 at 48 kHz miscounted", "Linear", R"({"receptive_field":65536})", 65535, linear_mismatch},
        {"lstm 9 layers", "LSTM", R"({"num_layers":9,"input_size":1,"hidden_size":2})", lstm_weights(9, 2), lstm_size},
        {"lstm 0 layers", "LSTM", R"({"num_layers":0,"input_size":1,"hidden_size":2})", 3, lstm_size},
        {"lstm hidden 513", "LSTM", R"({"num_layers":1,"input_size":1,"hidden_size":513})", 20, lstm_size},
        {"lstm of 1 x 512 at 19 kHz", "LSTM", R"({"num_layers":1,"input_size":1,"hidden_size":512})",
         lstm_weights(1, 512), lstm_size, 19028},
        // Played as at the highest rate, but warmed up at its own.
        {"lstm warm-up of 5e8 passes", "LSTM", R"({"num_layers":1,"input_size":1,"hidden_size":1})", lstm_weights(1, 1),
         lstm_size, 1e9},
        {"lstm endless warm-up", "LSTM", R"({"num_layers":1,"input_size":1,"hidden_size":1})", lstm_weights(1, 1),
         lstm_size, std::numeric_limits<double>::infinity()},
        {"empty config", "WaveNet", "{}", one_array, no_layers},
        {"config text", "WaveNet", "\"x\"", one_array, no_layers},
        {"no layers key", "WaveNet", R"({"head":null})", one_array, no_layers},
        {"layers not a list", "WaveNet", R"({"layers":{}})", one_array, no_layers},
        {"top-level head", "WaveNet", R"({"head":{},"layers":[]})", one_array,
         "this capture uses a WaveNet head Mosaic can't play yet (a newer NAM format)"},
        {"array head even null", "WaveNet", layers({with_extra(R"(,"head":null)")}), one_array, newer_layout},
        {"film", "WaveNet", layers({with_extra(R"(,"film":false)")}), one_array, newer_layout},
        {"other gating mode", "WaveNet", layers({with_extra(R"(,"gating_mode":"blend")")}), one_array, newer_layout},
        {"gating mode null", "WaveNet", layers({with_extra(R"(,"gating_mode":null)")}), one_array, newer_layout},
        {"layout before counts", "WaveNet", R"({"layers":[{"film":1}]})", one_array, newer_layout},
        {"no dilations", "WaveNet", layers({with(&ArrayJson::dilations, "")}), one_array,
         "WaveNet layer without dilations"},
        {"dilations as text", "WaveNet", layers({with(&ArrayJson::dilations, "\"1,2\"")}), one_array,
         "WaveNet layer without dilations"},
        {"channels 0", "WaveNet", layers({with(&ArrayJson::channels, "0")}), one_array, unusable},
        {"channels 257", "WaveNet", layers({with(&ArrayJson::channels, "257")}), one_array, unusable},
        {"kernel 0", "WaveNet", layers({with(&ArrayJson::kernel_size, "0")}), one_array, unusable},
        {"kernel 65", "WaveNet", layers({with(&ArrayJson::kernel_size, "65")}), one_array, unusable},
        {"empty dilations", "WaveNet", layers({with(&ArrayJson::dilations, "[]")}), one_array, unusable},
        {"dilation 0", "WaveNet", layers({with(&ArrayJson::dilations, "[1,0]")}), one_array, unusable},
        {"dilation 65537", "WaveNet", layers({with(&ArrayJson::dilations, "[65537]")}), one_array, unusable},
        {"dilation 1.5 is 0", "WaveNet", layers({with(&ArrayJson::dilations, "[1.5]")}), one_array, unusable},
        {"dilation as text is 0", "WaveNet", layers({with(&ArrayJson::dilations, "[\"2\"]")}), one_array, unusable},
        {"rings past 32 MiB", "WaveNet", layers({ring_heavy}), array_weights(1, 1, 1, 64, 3) + 1, unusable},
        {"warm-up past its budget", "WaveNet", layers({warm_heavy}), array_weights(128, 1, 1, 3, 10) + 1, unusable, 3000},
        {"activation missing", "WaveNet", layers({with(&ArrayJson::activation, "")}), one_array,
         activation_message("null")},
        {"capital T alone", "WaveNet", layers({with(&ArrayJson::activation, "\"HardTanh\"")}), one_array,
         activation_message("\"HardTanh\"")},
        {"two keys, shown sorted", "WaveNet",
         layers({with(&ArrayJson::activation, R"({"type":"LeakyReLU","negative_slope":0.01})")}), one_array,
         activation_message(R"({"negative_slope":0.01,"type":"LeakyReLU"})")},
        {"other key", "WaveNet", layers({with(&ArrayJson::activation, R"({"kind":"ReLU"})")}), one_array,
         activation_message(R"({"kind":"ReLU"})")},
        {"name not text", "WaveNet", layers({with(&ArrayJson::activation, R"({"type":2})")}), one_array,
         activation_message(R"({"type":2})")},
        {"empty object", "WaveNet", layers({with(&ArrayJson::activation, "{}")}), one_array, activation_message("{}")},
        {"a list", "WaveNet", layers({with(&ArrayJson::activation, R"(["Tanh"])")}), one_array,
         activation_message(R"(["Tanh"])")},
        {"misfit before a later shortage", "WaveNet", layers({head3, ArrayJson{}}), array_weights(2, 1, 3, 2, 2),
         "this capture's WaveNet arrays don't fit together"},
        {"no arrays", "WaveNet", R"({"layers":[]})", 1, not_mono},
        {"two inputs", "WaveNet", layers({wide2}), array_weights(2, 2, 1, 2, 2) + 1, not_mono},
        {"two outputs", "WaveNet", layers({two_out}), array_weights(2, 1, 2, 2, 2) + 1, not_mono},
        {"short inside an array", "WaveNet", layers({ArrayJson{}}), one_array - 2, fewer_long},
        {"short inside an lstm layer", "LSTM", R"({"num_layers":2,"input_size":1,"hidden_size":3})", lstm_weights(1, 3),
         fewer_long},
        {"no head scale", "WaveNet", layers({ArrayJson{}}), one_array - 1, fewer_short},
        {"no head bias", "LSTM", R"({"num_layers":2,"input_size":1,"hidden_size":3})", lstm_weights(2, 3) - 1,
         fewer_short},
        {"one weight too many", "WaveNet", layers({ArrayJson{}}), one_array + 1, more},
        {"lstm weight too many", "LSTM", R"({"num_layers":2,"input_size":1,"hidden_size":3})", lstm_weights(2, 3) + 1,
         more},
    };
    // Each case gets its own capture at its own rate, 48 kHz unless the case gives one.
    for (const Refusal& c : cases) {
        const Capture capture = make_capture(c.architecture, c.config, spread_weights(c.weights), c.sample_rate);
        Result<CaptureModel> r = read_nam_capture(capture);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error(), c.message) << c.what;
    }
}

// Whatever a layout holds, the reader answers with a model or one of its sentences.
TEST(NamReader, OddValuesAnywhereGiveAModelOrAMessage) {
    // Values of every JSON kind and awkward magnitudes, tried in every WaveNet field.
    const char* odd[] = {"null",  "-1", "0",  "-0",   "1e300",        "4294967296",     "18446744073709551615",
                         "\"x\"", "[]", "{}", "true", "[1,-1,65536]", "{\"type\":null}"};
    const std::vector<std::string ArrayJson::*> fields = {
        &ArrayJson::input_size,  &ArrayJson::condition_size, &ArrayJson::head_size, &ArrayJson::channels,
        &ArrayJson::kernel_size, &ArrayJson::dilations,      &ArrayJson::activation};
    for (auto field : fields) {
        for (const char* value : odd) {
            // No weights, too few, and the default count cover an empty list, a shortage and an
            // exact match.
            for (std::size_t weights : {std::size_t{0}, std::size_t{9}, one_array}) {
                Result<CaptureModel> r =
                    read_nam_capture(make_capture("WaveNet", layers({with(field, value)}), spread_weights(weights)));
                if (r.ok()) {
                    // A model that reads must still give a finite output for a half-scale sample.
                    EXPECT_TRUE(std::isfinite(capture_step(r.value(), 0.5f)));
                } else {
                    EXPECT_FALSE(r.error().empty());
                }
            }
        }
    }
    // The second sweep puts each odd value into LSTM and Linear configs. A key already present is
    // written a second time, and only a non-empty refusal is required.
    for (const char* value : odd) {
        for (const char* architecture : {"LSTM", "Linear"}) {
            for (const char* key : {"num_layers", "hidden_size", "receptive_field", "bias"}) {
                const std::string config = std::string(R"({"num_layers":1,"input_size":1,"hidden_size":2,)") +
                                           R"("receptive_field":3,")" + key + "\":" + value + "}";
                Result<CaptureModel> r = read_nam_capture(make_capture(architecture, config, spread_weights(40)));
                if (!r.ok()) {
                    EXPECT_FALSE(r.error().empty());
                }
            }
        }
    }
}

TEST(NamReader, DamagedWeightsComeFirst) {
    // Weights are checked before the architecture, so ConvNet and an unknown name must also get
    // the damaged sentence.
    for (const char* architecture : {"WaveNet", "ConvNet", "Bogus"}) {
        Capture c = make_capture(architecture, layers({ArrayJson{}}), spread_weights(one_array));
        for (const char* text : {"A", "AAA AA", "AB==", "AA=A"}) {
            c.weights = text;
            Result<CaptureModel> r = read_nam_capture(c);
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), "the capture's weights are damaged") << architecture << " " << text;
        }
    }
}

// At the lowest rate, where the work budget lets the largest sizes through.
TEST(NamReader, SizeLimitsAccepted) {
    const double rate = lowest_capture_rate;
    struct Case {
        const char* what;
        ArrayJson array;
        std::size_t weights;
    };
    // Each array reaches one bound while its other sizes stay at their smallest, so only that
    // limit is exercised.
    ArrayJson wide = with(&ArrayJson::channels, "256");
    wide.kernel_size = "1";
    wide.dilations = "[1]";
    ArrayJson long_kernel = with(&ArrayJson::channels, "1");
    long_kernel.kernel_size = "64";
    long_kernel.dilations = "[1]";
    ArrayJson far = with(&ArrayJson::channels, "1");
    far.dilations = "[65536]";
    // The extra weight in each count is the head scale.
    const Case cases[] = {
        {"channels 256", wide, array_weights(256, 1, 1, 1, 1) + 1},
        {"kernel 64", long_kernel, array_weights(1, 1, 1, 64, 1) + 1},
        {"dilation 65536", far, array_weights(1, 1, 1, 2, 1) + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        read_ok(make_capture("WaveNet", layers({c.array}), spread_weights(c.weights), rate));
    }
    const CaptureModel far_model =
        read_ok(make_capture("WaveNet", layers({far}), spread_weights(cases[2].weights), rate));
    // 131072 is twice the dilation of 65536, and the warm-up spans 65537 samples.
    EXPECT_EQ(std::get<WaveNet>(far_model.network).arrays[0].layers[0].delay_buffer.size(), 131072u);
    EXPECT_EQ(far_model.warm_up_length, 65537u);

    // The largest Linear field and LSTM layer count also read at this rate.
    read_ok(make_capture("Linear", R"({"receptive_field":65536})", spread_weights(65536), rate));
    read_ok(make_capture("LSTM", R"({"num_layers":8,"input_size":1,"hidden_size":3})",
                         spread_weights(lstm_weights(8, 3)), rate));
    // No warm-up at a rate of 0, so the widest layer passes the work limit.
    read_ok(make_capture("LSTM", R"({"num_layers":1,"input_size":1,"hidden_size":512})",
                         spread_weights(lstm_weights(1, 512)), 0));
}

// Captures the layout checks pass that would still break the device: weights
// that are not numbers or overflow, and networks whose step at their own rate
// asks for more than one channel's share of a core.
TEST(NamReader, HostileCapturesAreRefused) {
    const std::string damaged = "the capture's weights are damaged";
    const float inf = std::numeric_limits<float>::infinity();
    Capture standard_with_nan = examples::standard_capture();
    // A single NaN deep inside the standard capture's 13802 weights must still be caught by the
    // bound on every weight.
    std::vector<float> weights = examples::small_weights(13802);
    weights[7000] = std::nanf("");
    // Re-encoding sends the NaN through the same base64 path as a file's weights.
    standard_with_nan.weights = encode_weights_base64(weights);
    struct Hostile {
        const char* what;
        Capture capture;
        std::string message;
    };
    const std::string rf1 = R"({"receptive_field":1})", rf64k = R"({"receptive_field":65536})";
    // The first six cases hold a weight past ±1e4, a NaN or an infinity and are refused as damaged
    // before any layout is read. The rest are intact but too heavy at their rate, and the two LSTM
    // cases carry too few weights, showing their size check runs before any take.
    const Hostile cases[] = {
        {"a weight of 3e38", make_capture("Linear", rf1, {3e38f}), damaged},
        {"a weight past the bound", make_capture("Linear", rf1, {-1.0001e4f}), damaged},
        {"not a number", make_capture("Linear", rf1, {std::nanf("")}), damaged},
        {"infinite", make_capture("Linear", rf1, {inf}), damaged},
        {"one weight deep in a WaveNet", standard_with_nan, damaged},
        {"an LSTM's infinite head bias",
         make_capture("LSTM", R"({"num_layers":1,"input_size":1,"hidden_size":1})",
                      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -inf}),
         damaged},
        {"Linear of 65536 at 384 kHz", make_capture("Linear", rf64k, spread_weights(65536), 384000), linear_size},
        {"Linear of 65536 at 48 kHz", make_capture("Linear", rf64k, spread_weights(65536)), linear_size},
        {"Linear of 65536 at 10 MHz", make_capture("Linear", rf64k, spread_weights(65536), 1e7), linear_size},
        // Refused before a weight is taken: the two weights would be too few.
        {"LSTM of 2 x 450 at 8 kHz",
         make_capture("LSTM", R"({"num_layers":2,"input_size":1,"hidden_size":450})", {0.5f, 0.5f}, 8000), lstm_size},
        {"LSTM of 8 x 512 at 8 kHz",
         make_capture("LSTM", R"({"num_layers":8,"input_size":1,"hidden_size":512})", {0.5f}, 8000), lstm_size},
        {"the standard WaveNet at 192 kHz", examples::standard_capture(192000), unusable},
        {"a WaveNet of 64 channels at 48 kHz",
         make_capture("WaveNet", layers({[] {
                          ArrayJson a = with(&ArrayJson::channels, "64");
                          a.kernel_size = "3";
                          a.dilations = "[1,2,4,8,16,32,64,128,256,512,1,2,4,8,16,32,64,128,256,512]";
                          return a;
                      }()}),
                      spread_weights(array_weights(64, 1, 1, 3, 20) + 1)),
         unusable},
    };
    for (const Hostile& h : cases) {
        Result<CaptureModel> m = read_nam_capture(h.capture);
        ASSERT_FALSE(m.ok()) << h.what;
        EXPECT_EQ(m.error(), h.message) << h.what;
    }
    // The bound itself is a weight, and the budget grows as the rate falls.
    read_ok(make_capture("Linear", rf1, {-1e4f}));
    read_ok(make_capture("Linear", R"({"receptive_field":8192})", spread_weights(8192), 48000));
    // The 8192 taps that read at 48 kHz are refused at 384 kHz, because the budget per sample
    // shrinks as the rate rises.
    const Result<CaptureModel> faster =
        read_nam_capture(make_capture("Linear", R"({"receptive_field":8192})", spread_weights(8192), 384000));
    EXPECT_FALSE(faster.ok());
}

// The project's standard capture, and the usual sizes of the other kinds, at
// the rates real captures are made at.
TEST(NamReader, RealCapturesFitTheirBudget) {
    // The common capture rates; each kind must read at all of them.
    for (double rate : {44100.0, 48000.0, 88200.0, 96000.0}) {
        SCOPED_TRACE(rate);
        read_ok(examples::standard_capture(rate));
        read_ok(make_capture("LSTM", R"({"num_layers":3,"input_size":1,"hidden_size":24})",
                             spread_weights(lstm_weights(3, 24)), rate));
        read_ok(make_capture("LSTM", R"({"num_layers":1,"input_size":1,"hidden_size":32})",
                             spread_weights(lstm_weights(1, 32)), rate));
        read_ok(make_capture("Linear", R"({"receptive_field":4096})", spread_weights(4096), rate));
    }
}

TEST(NamReader, ConfigValuesReadByTheirRules) {
    // Gated by either key; the weight count tells which layout was read.
    const std::size_t gated = array_weights(2, 1, 1, 2, 2, true) + 1;
    // The two extras set the keys in opposite ways, and the gated weight count only matches if the
    // gated layout was taken.
    for (const char* extra : {R"(,"gated":false,"gating_mode":"gated")", R"(,"gating_mode":"none","gated":true)"}) {
        const CaptureModel m = read_ok(make_capture("WaveNet", layers({with_extra(extra)}), spread_weights(gated)));
        EXPECT_TRUE(std::get<WaveNet>(m.network).arrays[0].gated) << extra;
    }
    // Flags are on only for true; an unknown key is not read.
    const CaptureModel plain = read_ok(make_capture(
        "WaveNet", layers({with_extra(R"(,"gated":1,"head_bias":"true","slope":0.2)")}), spread_weights(one_array)));
    EXPECT_FALSE(std::get<WaveNet>(plain.network).arrays[0].gated);
    const CaptureModel biased =
        read_ok(make_capture("WaveNet", layers({with_extra(R"(,"head_bias":true)")}), spread_weights(one_array + 1)));
    EXPECT_EQ(std::get<WaveNet>(biased.network).arrays[0].head_rechannel_bias.size(), 1u);
    // A top-level head of null is accepted.
    std::string with_head = layers({ArrayJson{}});
    // Inserting after the opening brace puts "head":null first in the config.
    with_head.insert(1, R"("head":null,)");
    read_ok(make_capture("WaveNet", with_head, spread_weights(one_array)));

    struct Named {
        const char* activation;
        std::uint8_t code;
    };
    // Spellings that share a name map to one code, and the object forms keyed name or type read
    // like bare strings.
    const Named names[] = {
        {"\"Tanh\"", 0},          {"\"Fasttanh\"", 0},         {"\"Hardtanh\"", 1}, {"{\"name\":\"ReLU\"}", 2},
        {"\"LeakyReLU\"", 3},     {"{\"type\":\"PReLU\"}", 3}, {"\"Sigmoid\"", 4},  {"\"SiLU\"", 5},
        {"\"LeakyHardtanh\"", 6}, {"\"LeakyHardTanh\"", 6}};
    for (const Named& n : names) {
        const CaptureModel m = read_ok(
            make_capture("WaveNet", layers({with(&ArrayJson::activation, n.activation)}), spread_weights(one_array)));
        EXPECT_EQ(std::get<WaveNet>(m.network).arrays[0].activation, n.code) << n.activation;
    }
}

TEST(NamReader, SampleRateKeptInSinglePrecision) {
    // 1e300 is past the float range and must become infinity; -8000 is kept, since only magnitude
    // past the float maximum is clamped.
    for (double rate : {44100.0, 96000.5, 1e300, -8000.0}) {
        const CaptureModel m = read_ok(make_capture("Linear", R"({"receptive_field":1})", {1}, rate));
        // The expectation mirrors single_precision: above about 3.5e38 the float is infinite.
        EXPECT_EQ(m.sample_rate, rate > 3.5e38 ? std::numeric_limits<float>::infinity() : static_cast<float>(rate));
    }
}

// One LSTM unit whose cell grows by the same small step on every silent
// sample: forget gate all but 1, input gate 1/2, candidate about 1e-5.
Capture counting_lstm(double sample_rate) {
    // With one layer of h 1, the 4 x 2 matrix takes indices 0 to 7 and the biases 8 to 11 (input,
    // forget, candidate, output). Initial hidden is at 12, initial cell at 13, the head weight at
    // 14 and the head bias at 15; all start at zero.
    std::vector<float> w(lstm_weights(1, 1), 0.0f);
    w[8 + 1] = 20.0f;     // forget bias (the 4 x 2 matrix comes first)
    w[8 + 2] = 1e-5f;     // candidate bias
    w[8 + 4 + 2] = 1.0f;  // head weight
    return make_capture("LSTM", R"({"num_layers":1,"input_size":1,"hidden_size":1})", w, sample_rate);
}

TEST(NamReader, LstmWarmsUpForHalfASecond) {
    struct Case {
        double rate;
        std::size_t steps;
    };
    // Half a second, truncated: 48000 gives 24000 steps and 7.9 gives 3. Rates of 1, 0, negative
    // or NaN give none.
    const Case cases[] = {{48000, 24000}, {44100, 22050}, {7.9, 3}, {1.0, 0}, {0, 0}, {-48000, 0}, {std::nan(""), 0}};
    for (const Case& c : cases) {
        const CaptureModel warmed = read_ok(counting_lstm(c.rate));
        const float cell = std::get<Lstm>(warmed.network).layers[0].cell[0];
        // A model read at rate 0 is not warmed, so stepping it c.steps times by hand should reach
        // the warmed cell.
        CaptureModel cold = read_ok(counting_lstm(0));
        for (std::size_t i = 0; i < c.steps; ++i) capture_step(cold, 0.0f);
        EXPECT_EQ(cell, std::get<Lstm>(cold.network).layers[0].cell[0]) << c.rate;
        capture_step(cold, 0.0f);
        // One more step must change the cell, proving the warm-up ran exactly c.steps times.
        EXPECT_NE(cell, std::get<Lstm>(cold.network).layers[0].cell[0]) << c.rate;
    }
    // A reset goes back to the warmed state, not to the initial one.
    CaptureModel m = read_ok(counting_lstm(48000));
    const float warmed_cell = std::get<Lstm>(m.network).layers[0].cell[0];
    // About 24000 steps of roughly half of 1e-5 each leave the cell near 0.12, well above this
    // bound.
    EXPECT_GT(warmed_cell, 0.05f);
    for (int i = 0; i < 100; ++i) capture_step(m, 0.3f);
    // After 100 steps of real input, the reset must restore the warmed cell, not the initial cell
    // of 0.
    reset_capture_state(m);
    EXPECT_EQ(std::get<Lstm>(m.network).layers[0].cell[0], warmed_cell);
}

}  // namespace
}  // namespace korvane::mosaic
