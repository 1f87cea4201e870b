// Amp networks per sample: capture networks (WaveNet, LSTM), the program's
// own TCN and GRU, and the build with its warm-up; the cost of a unit of
// capture work, and the largest captures the work budget admits.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/json/parse.h"
#include "engine/mosaic/encode_weights.h"
#include "engine/mosaic/nets/activation.h"
#include "engine/mosaic/nets/capture_model.h"
#include "engine/mosaic/nets/capture_work.h"
#include "engine/mosaic/nets/nam_reader.h"
#include "engine/mosaic/nets/standard_capture.h"
#include "engine/mosaic/nets/wavenet.h"
#include "engine/mosaic/neural/learned_net.h"

namespace {

using namespace korvane;
using namespace korvane::mosaic;
using namespace korvane::mosaic::examples;

// Times amp networks sample by sample: captures read by read_nam_capture (WaveNet, LSTM, Linear)
// and the program's own GRU and TCN built by build_learned_net, each fed from guitar_like_signal
// with an index wrapped by masking, which needs the signal's length to be a power of two.
// per_sample_counters turns iteration counts into a real-time factor against a 48 kHz host and a
// multiply-add rate. A hand-written WaveNet must match the library's output before it is timed.
// main registers two families at run time before Initialize: the cost of a capture-work unit
// across many shapes, and a binary search for the largest capture the reader admits at each rate.
constexpr double host_rate = 48000.0;

// One iteration is one sample, so kIsRate turns n / host_rate into seconds of audio per CPU
// second; macs_per_ns divides the total multiply-adds by the time, and the 1e-9 makes it per
// nanosecond: 1,000 multiply-adds over 1e6 samples in 0.1 s gives 10.
void per_sample_counters(benchmark::State& state, std::uint64_t multiply_adds) {
    const double n = static_cast<double>(state.iterations());
    state.counters["macs"] = static_cast<double>(multiply_adds);
    state.counters["real_time_x"] = benchmark::Counter(n / host_rate, benchmark::Counter::kIsRate);
    state.counters["macs_per_ns"] =
        benchmark::Counter(n * static_cast<double>(multiply_adds) * 1e-9, benchmark::Counter::kIsRate);
}

// Skips with the reader's error if the capture is refused; the multiply-add count comes from
// wavenet_multiply_adds when the network holds a WaveNet, otherwise from lstm_multiply_adds.
void run_capture(benchmark::State& state, const Capture& capture) {
    Result<CaptureModel> model = read_nam_capture(capture);
    if (!model.ok()) {
        state.SkipWithError(model.error().c_str());
        return;
    }
    const std::vector<float> x = guitar_like_signal();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(capture_step(model.value(), x[i]));
        i = (i + 1) & (x.size() - 1);
    }
    const CaptureNet& net = model.value().network;
    per_sample_counters(state, std::holds_alternative<WaveNet>(net)
                                   ? wavenet_multiply_adds(std::get<WaveNet>(net).arrays)
                                   : lstm_multiply_adds(std::get<Lstm>(net)));
}

void BM_StandardCapture(benchmark::State& state) { run_capture(state, standard_capture()); }
BENCHMARK(BM_StandardCapture);

// The same network on each way of running its layers: 0 the general loop of
// products, 1 and 2 the fused layers with 4- and 8-float vectors.
void BM_StandardCaptureLayerPath(benchmark::State& state) {
    Result<CaptureModel> model = read_nam_capture(standard_capture());
    if (!model.ok()) {
        state.SkipWithError(model.error().c_str());
        return;
    }
    // The range argument, 0 to 2, is cast straight to a LayerPath.
    const LayerPath path = static_cast<LayerPath>(state.range(0));
    CaptureModel& m = model.value();
    WaveNet& net = *std::get_if<WaveNet>(&m.network);
    const std::vector<float> x = guitar_like_signal();
    std::size_t i = 0;
    for (auto _ : state) {
        // Calls the chosen layer path directly with the model's sample counter and head scale,
        // instead of going through capture_step.
        benchmark::DoNotOptimize(wavenet_run_on(path, net, m.sample_counter, m.head_scale, x[i]));
        i = (i + 1) & (x.size() - 1);
    }
    per_sample_counters(state, wavenet_multiply_adds(net.arrays));
}
BENCHMARK(BM_StandardCaptureLayerPath)->Arg(0)->Arg(1)->Arg(2);

// The same network layer by layer over blocks of 64 samples, counted per sample.
void BM_StandardCaptureBlocks(benchmark::State& state) {
    Result<CaptureModel> model = read_nam_capture(standard_capture());
    if (!model.ok()) {
        state.SkipWithError(model.error().c_str());
        return;
    }
    const std::vector<float> x = guitar_like_signal();
    std::vector<float> y(64);
    std::size_t i = 0;
    for (auto _ : state) {
        // i advances by 64 and wraps by mask, so with a power-of-two signal of at least 64 samples
        // each block stays inside x.
        capture_run_block(model.value(), &x[i], y.data(), y.size());
        benchmark::DoNotOptimize(y.data());
        i = (i + y.size()) & (x.size() - 1);
    }
    // Items count samples, so throughput reads per sample while real_time_x is built from 64
    // samples per iteration.
    state.SetItemsProcessed(state.iterations() * 64);
    state.counters["real_time_x"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 64 / host_rate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StandardCaptureBlocks);

// The same network as plain row-major loops over the weight list, for comparison.
class NaiveWaveNet {
public:
    // n is the array's channels, input_size the number of weights per row of its input mix,
    // head_size its head outputs, and head_bias whether a bias follows the head weights.
    struct Array {
        std::size_t n, input_size, head_size;
        bool head_bias;
    };

    // Keeps ten ring buffers per array, one per layer, each 2,048 frames of n channels; the
    // deepest tap reaches 2 × 512 = 1,024 frames back, so the ring never overwrites a value still
    // needed.
    NaiveWaveNet(std::vector<Array> arrays, std::vector<float> weights)
        : arrays_(std::move(arrays)), w_(std::move(weights)) {
        for (const Array& a : arrays_) {
            for (int l = 0; l < 10; ++l) history_.emplace_back(2048 * a.n, 0.0f);
        }
    }

    // Walks the flat weight list in a fixed order, leaving w on the final scale: per array the
    // input mix (n × input_size), then per layer 3n² kernel weights, n biases, n input mixes, n²
    // 1×1 weights and n 1×1 biases, then the head and its optional bias.
    float step(float x) {
        const float* w = w_.data();
        std::vector<float>* history = history_.data();
        float input[16] = {x}, head_in[16] = {}, head_out[16] = {};
        std::size_t inputs = 1;
        for (std::size_t ai = 0; ai < arrays_.size(); ++ai) {
            const Array& a = arrays_[ai];
            const std::size_t n = a.n;
            float residual[16] = {}, conv[16], next[16];
            for (std::size_t o = 0; o < n; ++o) {
                for (std::size_t i = 0; i < a.input_size; ++i) {
                    // Rows longer than the inputs actually set are only partly used: only the
                    // first `inputs` values hold data.
                    if (i < inputs) residual[o] += w[o * a.input_size + i] * input[i];
                }
            }
            w += n * a.input_size;
            // The first array's head sum starts at zero; each later one starts from the previous
            // array's head output.
            for (std::size_t o = 0; o < n; ++o) head_in[o] = ai == 0 ? 0.0f : head_out[o];
            for (std::size_t l = 0, d = 1; l < 10; ++l, d *= 2, ++history) {
                std::vector<float>& h = *history;
                // The current residual is stored before the taps are read, so the last tap (delay
                // 0) sees this sample.
                for (std::size_t c = 0; c < n; ++c) h[(t_ % 2048) * n + c] = residual[c];
                const float* bias = w + 3 * n * n;
                const float* mix = bias + n;
                for (std::size_t o = 0; o < n; ++o) {
                    float s = bias[o];
                    for (std::size_t i = 0; i < n; ++i) {
                        for (std::size_t k = 0; k < 3; ++k) {
                            // Tap k reads (2 − k) × d frames back, with 2,048 added before the
                            // modulo so the unsigned index never goes below zero: at d = 4, taps
                            // read t − 8, t − 4 and t.
                            s += w[(o * n + i) * 3 + k] * h[((t_ + 2048 - (2 - k) * d) % 2048) * n + i];
                        }
                    }
                    // The raw input x is mixed into every layer through mix, and the activation is
                    // clamped to −1 to 1.
                    conv[o] = std::clamp(rational_tanh(s + mix[o] * x), -1.0f, 1.0f);
                }
                const float* one = mix + n;
                const float* one_bias = one + n * n;
                for (std::size_t o = 0; o < n; ++o) {
                    float s = residual[o] + one_bias[o];
                    for (std::size_t i = 0; i < n; ++i) s += one[o * n + i] * conv[i];
                    next[o] = s;
                    head_in[o] += conv[o];
                }
                for (std::size_t o = 0; o < n; ++o) residual[o] = next[o];
                // Skips past this layer's 4n² + 3n weights to the next layer's kernel.
                w = one_bias + n;
            }
            for (std::size_t o = 0; o < a.head_size; ++o) {
                float s = 0;
                for (std::size_t i = 0; i < n; ++i) s += w[o * n + i] * head_in[i];
                head_out[o] = s;
            }
            w += a.head_size * n;
            if (a.head_bias) {
                for (std::size_t o = 0; o < a.head_size; ++o) head_out[o] += w[o];
                w += a.head_size;
            }
            // This array's final residual becomes the next array's input, and its width sets how
            // many inputs the next mix reads.
            for (std::size_t o = 0; o < n; ++o) input[o] = residual[o];
            inputs = n;
        }
        ++t_;
        // The last weight in the list scales the first head output into the sample returned.
        return *w * head_out[0];
    }

private:
    std::vector<Array> arrays_;
    std::vector<float> w_;
    std::vector<std::vector<float>> history_;
    std::size_t t_ = 0;
};

void BM_StandardCaptureNaive(benchmark::State& state) {
    // The weight count is both arrays' weights plus one for the final scale that step reads last.
    NaiveWaveNet net({{16, 1, 8, false}, {8, 16, 1, true}},
                     small_weights(array_weights(16, 1, 8, false) + array_weights(8, 16, 1, true) + 1));
    const std::vector<float> x = guitar_like_signal();
    // Both passes compute the same network: after the same warm-up their outputs agree.
    Result<CaptureModel> model = read_nam_capture(standard_capture());
    // The reader hands back a model already warmed up, so the naive net is fed the same number of
    // zeros to bring its histories to the same point.
    for (std::uint64_t i = 0; model.ok() && i < model.value().warm_up_length; ++i) net.step(0.0f);
    float peak = 0.0f, error = 0.0f;
    for (std::size_t i = 0; model.ok() && i < 256; ++i) {
        const float y = capture_step(model.value(), x[i]);
        peak = std::max(peak, std::fabs(y));
        error = std::max(error, std::fabs(net.step(x[i]) - y));
    }
    // Written as a negated comparison so that a NaN error also skips.
    if (!(error <= 1e-5f * peak)) {
        state.SkipWithError("the naive pass disagrees");
        return;
    }
    state.counters["output_peak"] = peak;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(net.step(x[i]));
        i = (i + 1) & (x.size() - 1);
    }
    // The multiply-add count for this network is given as a fixed number here, not computed.
    per_sample_counters(state, 13320);
}
BENCHMARK(BM_StandardCaptureNaive);

// One array of a given width: 8, 16 and 32 run the fixed kernels, 10 and 14 the general loop.
void BM_WaveNetChannels(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    // Each array here has one input, one head output and a head bias, so only the width n changes
    // between runs.
    run_capture(state, wavenet_capture(array_json(static_cast<int>(n), 1, 1, true), array_weights(n, 1, 1, true) + 1));
}
BENCHMARK(BM_WaveNetChannels)->Arg(8)->Arg(16)->Arg(32)->Arg(10)->Arg(12)->Arg(14);

void BM_Lstm(benchmark::State& state) {
    const auto h = static_cast<std::size_t>(state.range(0));
    Capture c;
    c.name = "bench";
    c.architecture = "LSTM";
    c.config = json::parse(R"({"num_layers":1,"input_size":1,"hidden_size":)" + std::to_string(h) + "}").value();
    // LSTM weights: 4h(1 + h) gate weights and 6h more for a single layer with one input, plus h +
    // 1 for the head, the same count lstm_shape_weights gives for one layer.
    c.weights = encode_weights_base64(small_weights(4 * h * (1 + h) + 6 * h + h + 1));
    c.sample_rate = host_rate;
    run_capture(state, c);
}
BENCHMARK(BM_Lstm)->Arg(16)->Arg(32);

void run_learned(benchmark::State& state, const Arch& arch, std::uint64_t multiply_adds) {
    CheckedLearned c;
    c.arch = arch;
    c.in_gain = {1.0f, 1.0f};
    c.cab_taps = 16;
    // The weight list holds the network's values followed by the 16 cabinet taps.
    c.weights = small_weights(network_value_count(arch) + c.cab_taps);
    LearnedNet net = build_learned_net(c);
    const std::vector<float> x = guitar_like_signal();
    std::size_t i = 0;
    for (auto _ : state) {
        // Each step takes two input values, the second a half-gain copy of the first.
        const float values[2] = {x[i], 0.5f * x[i]};
        benchmark::DoNotOptimize(learned_net_step(net, values, 2));
        i = (i + 1) & (x.size() - 1);
    }
    per_sample_counters(state, multiply_adds);
}

void BM_Gru(benchmark::State& state) {
    const auto h = static_cast<std::uint64_t>(state.range(0));
    // The multiply-add count for hidden size h is 3h(2 + h) + h: for h = 16 that is 3 × 16 × 18 +
    // 16 = 880.
    run_learned(state, {ArchKind::gru, 2, h, 0, {}}, 3 * h * (2 + h) + h);
}
BENCHMARK(BM_Gru)->Arg(16)->Arg(64);

void BM_Tcn16Kernel3EightDilations(benchmark::State& state) {
    // 16 × 2 for the input layer, then eight layers of 16 × 16 × 3 kernel weights plus 16: 32 + 8
    // × 784 = 6,304.
    run_learned(state, {ArchKind::tcn, 2, 16, 3, {1, 2, 4, 8, 16, 32, 64, 128}}, 16 * 2 + 8 * (16 * 16 * 3 + 16));
}
BENCHMARK(BM_Tcn16Kernel3EightDilations);

// The cost of a unit of capture_work.h on every kind of network, from the
// dearest shapes (small layers, where activations and loops dominate) to the
// cheapest (wide products), as the device runs them (WaveNets over blocks,
// the others sample by sample). "ns_per_unit" is what the budget is set by;
// "core_at_budget" the share of one core a channel whose capture uses the
// whole budget takes at that cost.
Capture bench_capture(const std::string& architecture, const std::string& config, std::size_t weights) {
    Capture c;
    c.name = "bench";
    c.architecture = architecture;
    c.config = json::parse(config).value();
    c.weights = encode_weights_base64(small_weights(weights));
    c.sample_rate = 0.0;  // judged here, not by the reader's budget
    return c;
}

// Dilations 1 to 512 over and over; a long stack keeps them at 1 so that its
// warm-up stays short.
std::string wavenet_shape(int channels, int kernel, int layers, bool gated) {
    std::string dilations;
    // Layer l gets dilation 1 << (l % 10), repeating 1 to 512; stacks of more than 20 layers use 1
    // everywhere.
    for (int l = 0; l < layers; ++l) dilations += (l ? "," : "") + std::to_string(layers > 20 ? 1 : 1 << (l % 10));
    return R"({"layers":[{"input_size":1,"condition_size":1,"head_size":1,"channels":)" + std::to_string(channels) +
           R"(,"kernel_size":)" + std::to_string(kernel) + R"(,"dilations":[)" + dilations +
           R"(],"activation":"Tanh","gated":)" + (gated ? "true" : "false") + "}]}";
}

std::size_t wavenet_shape_weights(std::size_t n, std::size_t kernel, std::size_t layers, bool gated) {
    const std::size_t w = gated ? 2 * n : n;
    // n input weights, then per layer w·n·kernel kernel weights, 2w more and an n × n mix with n
    // biases, then an n-weight head and one more value: n = 16, kernel 3, 10 ungated layers gives
    // 16 + 10 × 1,072 + 17 = 10,753.
    return n + layers * (w * n * kernel + 2 * w + n * n + n) + n + 1;
}

std::size_t lstm_shape_weights(std::size_t layers, std::size_t h) {
    std::size_t total = h + 1;
    // Each layer has 4h(in + h) gate weights plus 6h more, where in is 1 for the first layer and h
    // after; the head adds h + 1.
    for (std::size_t l = 0; l < layers; ++l) total += 4 * h * ((l == 0 ? 1 : h) + h) + 6 * h;
    return total;
}

void BM_CaptureWork(benchmark::State& state, Capture capture) {
    Result<CaptureModel> model = read_nam_capture(capture);
    if (!model.ok()) {
        state.SkipWithError(model.error().c_str());
        return;
    }
    CaptureModel& m = model.value();
    std::uint64_t work = 0;
    // The work count is taken from whichever network kind the model holds; any other kind leaves
    // it at zero.
    if (const WaveNet* w = std::get_if<WaveNet>(&m.network)) work = wavenet_step_work(w->arrays);
    if (const Lstm* l = std::get_if<Lstm>(&m.network)) work = lstm_step_work(l->layers.size(), l->layers[0].hidden);
    if (const LinearNet* l = std::get_if<LinearNet>(&m.network)) work = linear_step_work(l->kernel.size());
    const bool blocks = std::holds_alternative<WaveNet>(m.network);
    const std::vector<float> x = guitar_like_signal();
    std::vector<float> y(64);
    std::size_t i = 0;
    for (auto _ : state) {
        if (blocks) {
            capture_run_block(m, &x[i], y.data(), y.size());
        } else {
            // Networks other than WaveNets step one sample at a time over the same 64-sample
            // window.
            for (std::size_t k = 0; k < y.size(); ++k) y[k] = capture_step(m, x[i + k]);
        }
        benchmark::DoNotOptimize(y.data());
        i = (i + y.size()) & (x.size() - 1);
    }
    const double units = static_cast<double>(state.iterations()) * 64.0 * static_cast<double>(work);
    state.counters["units"] = static_cast<double>(work);
    // kIsRate with kInvert gives CPU seconds per (units × 1e-9), that is, nanoseconds per unit.
    state.counters["ns_per_unit"] =
        benchmark::Counter(units * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The same inversion gives the CPU seconds that capture_work_limit units take at the measured
    // cost.
    state.counters["core_at_budget"] =
        benchmark::Counter(units / capture_work_limit, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void capture_work_shapes() {
    const auto add = [](const std::string& name, Capture c) {
        benchmark::RegisterBenchmark(("BM_CaptureWork/" + name).c_str(), BM_CaptureWork, std::move(c));
    };
    add("standard", [] {
        Capture c = standard_capture();
        // A rate of zero keeps the reader's budget from judging the standard capture, as
        // bench_capture does for the others.
        c.sample_rate = 0.0;
        return c;
    }());
    for (int rf : {64, 1024, 8192, 65536}) {
        add("linear_" + std::to_string(rf),
            bench_capture("Linear", R"({"receptive_field":)" + std::to_string(rf) + "}", rf));
    }
    // Each pair is a layer count and a hidden size.
    const std::pair<int, int> lstms[] = {{1, 1}, {8, 1}, {1, 16}, {8, 8}, {1, 64}, {2, 100}, {2, 450}, {1, 512}};
    for (const auto& [layers, h] : lstms) {
        add("lstm_" + std::to_string(layers) + "x" + std::to_string(h),
            bench_capture("LSTM",
                          R"({"num_layers":)" + std::to_string(layers) + R"(,"input_size":1,"hidden_size":)" +
                              std::to_string(h) + "}",
                          lstm_shape_weights(layers, h)));
    }
    struct Shape {
        int channels, kernel, layers;
        bool gated;
    };
    const Shape shapes[] = {{1, 1, 400, false},  {1, 1, 400, true},  {2, 3, 400, false}, {3, 1, 400, true},
                            {5, 3, 400, true},   {8, 1, 400, false}, {8, 3, 400, true},  {16, 1, 400, true},
                            {16, 3, 400, false}, {16, 3, 20, false}, {64, 3, 4, true},   {256, 3, 4, false}};
    for (const Shape& s : shapes) {
        add("wavenet_" + std::to_string(s.channels) + "ch_k" + std::to_string(s.kernel) + "_" +
                std::to_string(s.layers) + (s.gated ? "_gated" : ""),
            bench_capture("WaveNet", wavenet_shape(s.channels, s.kernel, s.layers, s.gated),
                          wavenet_shape_weights(s.channels, s.kernel, s.layers, s.gated)));
    }
}

// The largest capture of each kind that the reader admits at each rate a
// capture may run at, found by asking the reader (so both the step and the
// warm-up budgets judge it), played as the chain plays it: chunks of 128
// samples. One iteration is a host block of 256 frames at 48 kHz (5.33 ms of
// audio) at the capture's own rate; "core_share" is the share of one core a
// channel takes to play it, "size" the receptive field, hidden size or
// channels admitted, and "load_ms" the time the reader took to build it.
enum class Kind { linear, lstm_1_layer, lstm_2_layers, wavenet_10_layers };

Capture admitted_shape(Kind kind, std::size_t size, double rate) {
    Capture c;
    const std::string n = std::to_string(size);
    switch (kind) {
        case Kind::linear:
            c = bench_capture("Linear", R"({"receptive_field":)" + n + "}", size);
            break;
        case Kind::lstm_1_layer:
        case Kind::lstm_2_layers: {
            const std::size_t layers = kind == Kind::lstm_1_layer ? 1 : 2;
            c = bench_capture("LSTM",
                              R"({"num_layers":)" + std::to_string(layers) + R"(,"input_size":1,"hidden_size":)" + n + "}",
                              lstm_shape_weights(layers, size));
            break;
        }
        case Kind::wavenet_10_layers:
            c = bench_capture("WaveNet", wavenet_shape(static_cast<int>(size), 3, 10, false),
                              wavenet_shape_weights(size, 3, 10, false));
            break;
    }
    c.sample_rate = rate;
    return c;
}

void BM_LargestAdmittedCapture(benchmark::State& state, Kind kind, double rate) {
    // Upper end of the search, by kind: 65,536 for linear captures, 256 channels for WaveNets, 512
    // hidden for LSTMs.
    const std::size_t top = kind == Kind::linear ? 65536 : kind == Kind::wavenet_10_layers ? 256 : 512;
    // The admitted sizes run from 1 up to the largest: a binary search.
    std::size_t lo = 0, hi = top;
    while (lo < hi) {
        // mid rounds up so that lo = mid always makes progress: with lo = 0 and hi = 1, mid is 1.
        // The search needs the admitted sizes to run without gaps from 1.
        const std::size_t mid = lo + (hi - lo + 1) / 2;
        if (read_nam_capture(admitted_shape(kind, mid, rate)).ok()) {
            lo = mid;
        } else {
            hi = mid - 1;
        }
    }
    // lo stays zero only when even size 1 is refused at this rate.
    if (lo == 0) {
        state.SkipWithError("no size admitted");
        return;
    }
    const Capture capture = admitted_shape(kind, lo, rate);
    const auto started = std::chrono::steady_clock::now();
    Result<CaptureModel> model = read_nam_capture(capture);
    const std::chrono::duration<double, std::milli> load = std::chrono::steady_clock::now() - started;
    // The size read here was admitted during the search.
    CaptureModel& m = model.value();
    // Frames of one 256-frame host block at 48 kHz, at the capture's rate: 512 at 96 kHz, 1,024 at
    // 192 kHz.
    const auto frames = static_cast<std::size_t>(std::lround(rate * 256.0 / host_rate));
    const std::vector<float> x = guitar_like_signal();
    std::vector<float> y(128);
    std::size_t at = 0;
    for (auto _ : state) {
        for (std::size_t done = 0; done < frames; done += y.size()) {
            // The last chunk can be shorter than 128 when frames is not a multiple of it.
            const std::size_t n = std::min(y.size(), frames - done);
            capture_run_block(m, &x[at], y.data(), n);
            benchmark::DoNotOptimize(y.data());
            // The read position always moves a full 128, even after a shorter last chunk.
            at = (at + y.size()) & (x.size() - 1);
        }
    }
    const double audio_seconds = static_cast<double>(state.iterations()) * static_cast<double>(frames) / rate;
    state.counters["size"] = static_cast<double>(lo);
    state.counters["load_ms"] = load.count();
    // The inverted rate gives CPU seconds per second of audio played.
    state.counters["core_share"] =
        benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void largest_admitted_captures() {
    const std::pair<Kind, const char*> kinds[] = {{Kind::linear, "linear"},
                                                  {Kind::lstm_1_layer, "lstm_1_layer"},
                                                  {Kind::lstm_2_layers, "lstm_2_layers"},
                                                  {Kind::wavenet_10_layers, "wavenet_10_layers"}};
    for (const auto& [kind, name] : kinds) {
        // Each kind is searched at the lowest and highest capture rates and at 48, 96 and 192 kHz.
        for (double rate : {lowest_capture_rate, 48000.0, 96000.0, 192000.0, highest_capture_rate}) {
            benchmark::RegisterBenchmark(
                ("BM_LargestAdmittedCapture/" + std::string(name) + "/" + std::to_string(static_cast<int>(rate)))
                    .c_str(),
                BM_LargestAdmittedCapture, kind, rate)
                ->Unit(benchmark::kMicrosecond);
        }
    }
}

// Decoding, checking, building and 4,093 warm-up passes of the standard capture.
void BM_BuildStandardCapture(benchmark::State& state) {
    const Capture c = standard_capture();
    for (auto _ : state) {
        // Each iteration reads the capture anew, so every pass repeats the decoding, checks, build
        // and warm-up.
        Result<CaptureModel> model = read_nam_capture(c);
        if (!model.ok()) state.SkipWithError(model.error().c_str());
        benchmark::DoNotOptimize(model);
    }
}
BENCHMARK(BM_BuildStandardCapture)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Registered before Initialize so that command-line filters see these benchmarks too.
    capture_work_shapes();
    largest_admitted_captures();
    benchmark::Initialize(&argc, argv);
    // Any argument the library did not recognise makes the program exit with status 1 before
    // running.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
