// Reading rig texts that carry networks, and decoding their weights.

#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/json.h"
#include "engine/base64/base64.h"
#include "engine/mosaic/default_rig.h"
#include "engine/mosaic/encode_weights.h"
#include "engine/mosaic/learned.h"
#include "engine/mosaic/rig.h"
#include "engine/mosaic/weights.h"

namespace {

using namespace korvane;
using namespace korvane::mosaic;

// Fills count floats with 0.05 * sin(i), so every value lies in [-0.05, 0.05] and each run
// produces the same text (i = 1 gives about 0.042). The floats then go through
// encode_weights_base64, so the benchmarks read realistic weight text without needing a stored
// file.
std::string encode_floats(std::size_t count) {
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i) values[i] = 0.05f * std::sin(static_cast<float>(i));
    return encode_weights_base64(values);
}

// A standard WaveNet capture: two layer arrays of 16 and 8 channels, 13,802 weights.
Rig rig_with_capture() {
    Rig rig = rig_from_voicing(RigInstrument::guitar, "crunch");
    Capture c;
    c.name = "Studio amp";
    c.architecture = "WaveNet";
    const std::string config =
        R"({"layers":[{"input_size":1,"condition_size":1,"head_size":8,"channels":16,"kernel_size":3,)"
        R"("dilations":[1,2,4,8,16,32,64,128,256,512,1,2,4,8,16,32,64,128,256,512],"activation":"Tanh",)"
        R"("gated":false,"head_bias":false},{"input_size":16,"condition_size":1,"head_size":1,"channels":8,)"
        R"("kernel_size":3,"dilations":[1,2,4,8,16,32,64,128,256,512,1,2,4,8,16,32,64,128,256,512],)"
        R"("activation":"Tanh","gated":false,"head_bias":true}],"head":null,"head_scale":0.02})";
    // The literal is fixed, well-formed JSON, so value() unwraps the parsed document directly.
    c.config = json::parse(config).value();
    // The weight count given here must agree with the layer arrays in the config above.
    c.weights = encode_floats(13802);
    c.sample_rate = 48000;
    c.loudness = -18.2;
    rig.nam = std::move(c);
    return rig;
}

// The largest learned TCN the check takes, with the longest cabinet.
Learned largest_tcn() {
    Learned l;
    // The dilation list holds 16 entries.
    l.arch = {ArchKind::tcn, 8, 64, 8, {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 1, 2, 4}};
    l.in_gain.assign(8, 1.0f);
    l.cab_taps = 8192;
    // The weight text carries the network values followed by the cabinet taps, so it holds
    // network_value_count(arch) + 8192 floats.
    l.weights = encode_floats(network_value_count(l.arch) + l.cab_taps);
    return l;
}

std::string rig_text_with_tcn() {
    Rig rig = rig_from_voicing(RigInstrument::bass, "driven");
    rig.learned = largest_tcn();
    return json::write(rig, rig_record());
}

std::string rig_text_with_capture() { return json::write(rig_with_capture(), rig_record()); }

// The text is built once, outside the timed loop, so only read_rig is measured.
void BM_ReadRig(benchmark::State& state, std::string (*make_text)()) {
    const std::string text = make_text();
    for (auto _ : state) {
        Result<Rig> r = read_rig(text);
        // A failed read ends the run with the reader's own message instead of timing the error
        // path.
        if (!r.ok()) state.SkipWithError(r.error().c_str());
        benchmark::DoNotOptimize(r);
    }
    // Bytes are counted as iterations times the text length, so throughput is rig text read per
    // second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["text_kb"] = static_cast<double>(text.size()) / 1000.0;
}
BENCHMARK_CAPTURE(BM_ReadRig, wavenet_capture, rig_text_with_capture)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadRig, largest_tcn, rig_text_with_tcn)->Unit(benchmark::kMillisecond);

// Throughput in base64 text read per second.
void BM_DecodeWeightsBase64(benchmark::State& state) {
    // The float count comes from the Arg given at registration.
    const std::string text = encode_floats(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto v = decode_weights_base64(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
// The smaller size matches the capture's weight count; the larger one shows how decoding scales.
BENCHMARK(BM_DecodeWeightsBase64)->Arg(13802)->Arg(535105);

void BM_CheckLargestLearned(benchmark::State& state) {
    const Learned l = largest_tcn();
    for (auto _ : state) {
        // The same Learned is checked on every iteration. A falsy result stops the run instead of
        // being timed as a refusal.
        auto checked = check_learned(l);
        if (!checked) state.SkipWithError("refused");
        benchmark::DoNotOptimize(checked);
    }
    // The byte count is the length of the base64 weight text, not the decoded floats.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * l.weights.size()));
}
BENCHMARK(BM_CheckLargestLearned)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
