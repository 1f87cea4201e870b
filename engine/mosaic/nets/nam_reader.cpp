/*
 * Turns a capture record into a playable model, or into one sentence saying why it cannot be
 * played. read_nam_capture decodes the weights and bounds each one first. It then dispatches on
 * the architecture string to read_wavenet, read_lstm or read_linear. Each of these reads its
 * config with strict rules for counts and flags, checks sizes and the work budgets, and takes from
 * one shared WeightList in layout order, refusing any weight left over or missing. The built
 * network is warmed up on silence, snapshotted as its warmed copy, and given its sample rate in
 * single precision.
 */
#include "engine/mosaic/nets/nam_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/json/value.h"
#include "engine/json/writer.h"
#include "engine/mosaic/nets/activation.h"
#include "engine/mosaic/nets/saturating.h"
#include "engine/mosaic/nets/weight_list.h"
#include "engine/mosaic/weights.h"

namespace korvane::mosaic {
namespace {

using json::Kind;
using json::Value;

// Each refusal is a fixed sentence, and the tests compare these texts exactly, so rewording one
// here changes what they expect.
constexpr std::string_view damaged = "the capture's weights are damaged";
constexpr std::string_view convnet =
    "this is a NAM ConvNet capture; Mosaic plays WaveNet, LSTM and Linear captures (nearly every capture is a WaveNet)";
constexpr std::string_view parametric =
    "this capture takes extra control inputs (a parametric model); Mosaic plays single-input captures";
constexpr std::string_view linear_mismatch = "this capture's Linear model does not match its weights";
constexpr std::string_view linear_size = "this capture's Linear model has an unusable size";
constexpr std::string_view lstm_size = "this capture's LSTM has an unusable size";
constexpr std::string_view no_layers = "this capture's WaveNet has no layers";
constexpr std::string_view newer_head = "this capture uses a WaveNet head Mosaic can't play yet (a newer NAM format)";
constexpr std::string_view newer_layout = "this capture uses a newer NAM WaveNet layout Mosaic can't play yet";
constexpr std::string_view no_dilations = "WaveNet layer without dilations";
constexpr std::string_view wavenet_size = "this capture's WaveNet has an unusable size";
constexpr std::string_view misfit = "this capture's WaveNet arrays don't fit together";
constexpr std::string_view not_mono = "this capture's WaveNet is not mono in, mono out";
constexpr std::string_view fewer_final = "the capture has fewer weights than its architecture needs";
constexpr std::string_view more_weights =
    "the capture has more weights than its architecture uses (a damaged or unsupported file)";

Error refuse(std::string_view message) { return Error{std::string(message)}; }

// Used when a required count is absent or not a plain unsigned integer, so a fraction, a sign or a
// quoted number reads as missing rather than as a wrong size.
Error missing(std::string_view key) {
    return Error{"this capture's layout is missing \"" + std::string(key) + "\" (a newer or unknown NAM format)"};
}

// Gives null for any non-object config or entry, so a config of [3] or null reports its first
// required key as missing.
const Value* member(const Value& v, std::string_view key) { return v.kind == Kind::object ? v.find(key) : nullptr; }

// An integer written without sign, fraction or exponent ("-0" reads as 0 but keeps its text).
std::optional<std::uint64_t> plain_count(const Value* v) {
    // Only the unsigned_integer kind with empty text passes. 2.0, 2e0, -1, -0, "2" and
    // 18446744073709551616 each give nullopt.
    if (v == nullptr || v->kind != Kind::unsigned_integer || !v->text.empty()) return std::nullopt;
    return v->unsigned_integer;
}

std::optional<std::uint64_t> count(const Value& config, std::string_view key) {
    return plain_count(member(config, key));
}

// Only a JSON true turns a flag on; a missing key, 1 or the string "true" all read as false.
bool flag(const Value& config, std::string_view key) {
    const Value* v = member(config, key);
    return v != nullptr && v->kind == Kind::boolean && v->boolean;
}

// Matches exactly and with case, so "HardTanh" is unknown while "Hardtanh" and both LeakyHardtanh
// spellings are found. Several names share one code.
std::optional<std::uint8_t> activation_by_name(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::uint8_t>, 10> names = {{
        {"Tanh", activation_tanh},
        {"Fasttanh", activation_tanh},
        {"Hardtanh", activation_hardtanh},
        {"ReLU", activation_relu},
        {"LeakyReLU", activation_leaky_relu},
        {"PReLU", activation_leaky_relu},
        {"Sigmoid", activation_sigmoid},
        {"SiLU", activation_silu},
        {"LeakyHardtanh", activation_leaky_hardtanh},
        {"LeakyHardTanh", activation_leaky_hardtanh},
    }};
    for (const auto& [text, code] : names) {
        if (text == name) return code;
    }
    return std::nullopt;
}

// Accepts a bare name string, or an object with exactly one member, keyed type or name, whose
// value is a string. {"type":"LeakyReLU","negative_slope":0.01} has two members and is refused.
std::optional<std::uint8_t> activation_of(const Value* v) {
    if (v == nullptr) return std::nullopt;
    if (v->kind == Kind::string) return activation_by_name(v->text);
    if (v->kind != Kind::object || v->members.size() != 1) return std::nullopt;
    const json::Member& only = v->members.front();
    if ((only.key != "type" && only.key != "name") || only.value.kind != Kind::string) return std::nullopt;
    return activation_by_name(only.value.text);
}

// Sorts members by key at every depth, so the error text has one spelling whatever member order
// the file used. The sort is stable, so duplicate keys keep their order.
Value sorted_keys(Value v) {
    for (Value& item : v.items) item = sorted_keys(std::move(item));
    for (json::Member& m : v.members) m.value = sorted_keys(std::move(m.value));
    std::stable_sort(v.members.begin(), v.members.end(),
                     [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
    return v;
}

Error unknown_activation(const Value* v) {
    // A missing activation shows as null; any other value is written back as JSON with sorted
    // keys.
    const std::string shown = v == nullptr ? "null" : json::write_value(sorted_keys(*v));
    return Error{"this capture uses an activation Mosaic can't play yet (" + shown + ")"};
}

// The one weight left after a network's last take.
Result<float> final_weight(WeightList& weights) {
    // Runs after every other take, so exactly one weight must remain. Zero means the file is
    // short; two or more means it holds weights no layer used.
    if (weights.remaining() == 0) return refuse(fewer_final);
    if (weights.remaining() > 1) return refuse(more_weights);
    return (*weights.take_weights(1))[0];
}

// Magnitudes past the float maximum become signed infinity, so the cast never sees an out-of-range
// value. 1e300 becomes +inf, while -8000 stays -8000.
float single_precision(double v) {
    constexpr double top = std::numeric_limits<float>::max();
    if (v > top) return std::numeric_limits<float>::infinity();
    if (v < -top) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

// The remaining weights must be exactly the taps plus the optional bias. This is checked before
// the work budget, so a miscounted heavy file reports a mismatch, not a size.
Result<LinearNet> read_linear(const Value& config, WeightList& weights, double sample_rate) {
    const std::optional<std::uint64_t> rf = count(config, "receptive_field");
    if (!rf) return missing("receptive_field");
    const bool bias = flag(config, "bias");
    if (*rf < 1 || *rf > 65536 || weights.remaining() != *rf + (bias ? 1 : 0)) return refuse(linear_mismatch);
    // An intact file too heavy to play at its rate.
    if (!capture_work_fits(linear_step_work(*rf), sample_rate)) return refuse(linear_size);
    const std::span<const float> taps = *weights.take_weights(*rf);
    LinearNet net;
    // Stored reversed so kernel[0] is the file's last tap, the one linear_step applies to the
    // newest sample. Weights a, b, c become the kernel c, b, a.
    net.kernel.assign(taps.rbegin(), taps.rend());
    net.bias = bias ? (*weights.take_weights(1))[0] : 0.0f;
    // Twice the field, because linear_step writes each sample at position and again at position +
    // rf.
    net.history.assign(2 * *rf, 0.0f);
    return net;
}

// Per layer, it takes a 4H x (input + H) matrix, then 4H biases, H initial hidden values and H
// initial cell values. After all layers come H head weights and the head bias as the final weight.
Result<Lstm> read_lstm(const Value& config, WeightList& weights, double sample_rate) {
    std::uint64_t sizes[3];
    const std::string_view keys[3] = {"num_layers", "input_size", "hidden_size"};
    for (int i = 0; i < 3; ++i) {
        const std::optional<std::uint64_t> c = count(config, keys[i]);
        if (!c) return missing(keys[i]);
        sizes[i] = *c;
    }
    const auto [layers, input_size, h] = sizes;
    // Checked before the size limits, so a parametric LSTM is refused as parametric even when its
    // sizes are also out of range.
    if (input_size != 1) return refuse(parametric);
    if (layers < 1 || layers > 8 || h < 1 || h > 512) return refuse(lstm_size);
    // Before anything is built or warmed up.
    const std::uint64_t step_work = lstm_step_work(layers, h);
    // The warm-up is half a second of steps at the capture's own rate, the same count
    // read_nam_capture later runs. Both budgets are checked before any weight is taken, so an
    // oversized LSTM reports its size even when it carries too few weights.
    if (!capture_work_fits(step_work, sample_rate) || !capture_warm_up_fits(truncate_sat(sample_rate * 0.5), step_work)) {
        return refuse(lstm_size);
    }
    Lstm net;
    for (std::uint64_t l = 0; l < layers; ++l) {
        LstmLayer layer;
        // Only the first layer sees the single audio sample; later layers take the h hidden values
        // of the layer below.
        layer.input_width = l == 0 ? 1 : h;
        layer.hidden = h;
        std::optional<ColumnMatrix> w = weights.take_matrix(4 * h, layer.input_width + h);
        // A shortage inside a layer or at the head weights gives fewer_weights_message. A shortage
        // of only the last weight gives fewer_final through final_weight.
        if (!w) return refuse(fewer_weights_message);
        layer.weights = std::move(*w);
        std::vector<float>* vectors[3] = {&layer.bias, &layer.initial_hidden, &layer.initial_cell};
        const std::uint64_t lengths[3] = {4 * h, h, h};
        for (int i = 0; i < 3; ++i) {
            const std::optional<std::span<const float>> taken = weights.take_weights(lengths[i]);
            if (!taken) return refuse(fewer_weights_message);
            vectors[i]->assign(taken->begin(), taken->end());
        }
        // xh is zeroed here; reset_lstm, called by read_nam_capture, puts the initial hidden
        // values into its upper part.
        layer.xh.assign(layer.input_width + h, 0.0f);
        layer.cell = layer.initial_cell;
        layer.gates.assign(4 * h, 0.0f);
        net.layers.push_back(std::move(layer));
    }
    const std::optional<std::span<const float>> head = weights.take_weights(h);
    if (!head) return refuse(fewer_weights_message);
    net.head_weights.assign(head->begin(), head->end());
    Result<float> bias = final_weight(weights);
    if (!bias) return Error{bias.error()};
    net.head_bias = bias.value();
    return net;
}

// Layout keys this reader cannot play (any head, any film, or a gating_mode other than "gated" or
// "none") are refused before any count is read. An entry like {"film":1} therefore reports
// newer_layout, not a missing key.
Result<WaveNetArraySettings> read_array_settings(const Value& entry) {
    const Value* gating_mode = member(entry, "gating_mode");
    // A gating_mode present as null or as a number counts as unknown, not as absent.
    const bool known_gating = gating_mode == nullptr || (gating_mode->kind == Kind::string &&
                                                         (gating_mode->text == "gated" || gating_mode->text == "none"));
    if (member(entry, "head") != nullptr || !known_gating || member(entry, "film") != nullptr) {
        return refuse(newer_layout);
    }
    WaveNetArraySettings s;
    const std::optional<std::uint64_t> input_size = count(entry, "input_size");
    if (!input_size) return missing("input_size");
    s.input_size = *input_size;
    const std::optional<std::uint64_t> condition_size = count(entry, "condition_size");
    if (!condition_size) return missing("condition_size");
    // A condition_size other than 1 means control inputs beyond the audio.
    if (*condition_size != 1) return refuse(parametric);
    std::uint64_t* sizes[3] = {&s.head_size, &s.channels, &s.kernel_size};
    const std::string_view keys[3] = {"head_size", "channels", "kernel_size"};
    for (int i = 0; i < 3; ++i) {
        const std::optional<std::uint64_t> c = count(entry, keys[i]);
        if (!c) return missing(keys[i]);
        *sizes[i] = *c;
    }
    const Value* dilations = member(entry, "dilations");
    if (dilations == nullptr || dilations->kind != Kind::array) return refuse(no_dilations);
    s.dilations.reserve(dilations->items.size());
    // A dilation that is not a plain count becomes 0, which the range check refuses. So 1.5 or "2"
    // in the list reports an unusable size rather than a missing key.
    for (const Value& d : dilations->items) s.dilations.push_back(plain_count(&d).value_or(0));
    const bool dilation_out_of_range =
        std::any_of(s.dilations.begin(), s.dilations.end(), [](std::uint64_t d) { return d < 1 || d > 65536; });
    if (s.channels < 1 || s.channels > 256 || s.kernel_size < 1 || s.kernel_size > 64 || s.dilations.empty() ||
        dilation_out_of_range) {
        return refuse(wavenet_size);
    }
    // Either the boolean gated key or gating_mode "gated" turns gating on; a key saying off does
    // not override the other saying on.
    s.gated = flag(entry, "gated") || (gating_mode != nullptr && gating_mode->text == "gated");
    const Value* activation = member(entry, "activation");
    const std::optional<std::uint8_t> code = activation_of(activation);
    if (!code) return unknown_activation(activation);
    s.activation = *code;
    s.head_bias = flag(entry, "head_bias");
    return s;
}

// Holds the head scale, the capture's last weight, beside the network until read_nam_capture moves
// both into the model.
struct WaveNetBuild {
    WaveNet net;
    float head_scale = 0.0f;
};

// Arrays are read and take their weights in file order. They must chain, with each array's
// channels equal to the previous head_size. The first must take one input and the last give one
// output, and the single weight left over is the head scale.
Result<WaveNetBuild> read_wavenet(const Value& config, WeightList& weights, double sample_rate) {
    if (config.kind != Kind::object || config.members.empty()) return refuse(no_layers);
    const Value* head = config.find("head");
    // A top-level head may only be absent or null; this is checked before layers, so
    // {"head":{},"layers":[]} reports newer_head.
    if (head != nullptr && head->kind != Kind::null) return refuse(newer_head);
    const Value* layers = config.find("layers");
    if (layers == nullptr || layers->kind != Kind::array) return refuse(no_layers);
    WaveNetBuild build;
    std::vector<WaveNetArray>& arrays = build.net.arrays;
    for (const Value& entry : layers->items) {
        Result<WaveNetArraySettings> s = read_array_settings(entry);
        if (!s) return Error{s.error()};
        // Checked before this array takes weights, so a chain mismatch is reported even when later
        // weights would run short.
        if (!arrays.empty() && s.value().channels != arrays.back().head_size) return refuse(misfit);
        std::optional<WaveNetArray> array = take_wavenet_array(s.value(), weights);
        if (!array) return refuse(fewer_weights_message);
        arrays.push_back(std::move(*array));
    }
    // An empty layers list also lands here.
    if (arrays.empty() || arrays.front().input_size != 1 || arrays.back().head_size != 1) return refuse(not_mono);
    Result<float> scale = final_weight(weights);
    if (!scale) return Error{scale.error()};
    build.head_scale = scale.value();
    // Ring memory, warm-up cost and step work are checked only after every weight is taken, so a
    // wrong weight count is reported before an unusable size.
    const std::uint64_t step_work = wavenet_step_work(arrays);
    if (wavenet_ring_bytes(arrays) > capture_ring_limit_bytes ||
        !capture_warm_up_fits(wavenet_warm_up_length(arrays), step_work) ||
        !capture_work_fits(step_work, sample_rate)) {
        return refuse(wavenet_size);
    }
    // State is allocated only after every check passes, so a refused capture never builds its
    // rings.
    allocate_wavenet_state(build.net);
    return build;
}

}  // namespace

// Weights are decoded and bounded before the architecture is looked at, so damaged weights are
// reported for any architecture, even ConvNet or an unknown one.
Result<CaptureModel> read_nam_capture(const Capture& capture) {
    const std::optional<std::vector<float>> values = decode_weights_base64(capture.weights);
    // A NaN compares false against the limit, so it is refused along with infinities and anything
    // past capture_weight_limit; exactly ±1e4 passes.
    if (!values ||
        !std::all_of(values->begin(), values->end(), [](float w) { return std::fabs(w) <= capture_weight_limit; })) {
        return refuse(damaged);
    }
    WeightList weights(*values);
    CaptureModel model;
    std::uint64_t warm_up_passes = 0;
    // Architecture names match exactly, so "wavenet" falls to the unknown branch.
    if (capture.architecture == "WaveNet") {
        Result<WaveNetBuild> build = read_wavenet(capture.config, weights, capture.sample_rate);
        if (!build) return Error{build.error()};
        model.head_scale = build.value().head_scale;
        model.warm_up_length = wavenet_warm_up_length(build.value().net.arrays);
        warm_up_passes = model.warm_up_length;
        model.network = std::move(build.value().net);
    } else if (capture.architecture == "LSTM") {
        Result<Lstm> net = read_lstm(capture.config, weights, capture.sample_rate);
        if (!net) return Error{net.error()};
        reset_lstm(net.value());
        // Half a second, truncated: 44100 Hz gives 22050 passes and 7.9 Hz gives 3.
        warm_up_passes = truncate_sat(capture.sample_rate * 0.5);
        model.network = std::move(net.value());
    } else if (capture.architecture == "Linear") {
        Result<LinearNet> net = read_linear(capture.config, weights, capture.sample_rate);
        if (!net) return Error{net.error()};
        // A Linear model gets no warm-up passes; its zeroed history is already the state silence
        // leaves.
        reset_linear(net.value());
        model.network = std::move(net.value());
    } else if (capture.architecture == "ConvNet") {
        return refuse(convnet);
    } else {
        return Error{"this capture's architecture (" + capture.architecture + ") is not one Mosaic can play yet"};
    }
    // Feeding silence settles the state, so playback starts from what silence leaves rather than
    // from the raw initial values.
    for (std::uint64_t i = 0; i < warm_up_passes; ++i) capture_step(model, 0.0f);
    // The snapshot is taken after the warm-up; LstmWarmsUpForHalfASecond expects
    // reset_capture_state to return here, not to the initial state.
    model.warmed = std::make_unique<const WarmedCapture>(
        WarmedCapture{model.network, model.sample_counter, model.warm_up_length, model.head_scale});
    model.sample_rate = single_precision(capture.sample_rate);
    return model;
}

}  // namespace korvane::mosaic
