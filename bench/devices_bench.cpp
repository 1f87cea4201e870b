// Every device key that create_device builds, at its defaults, as a user
// would hear it: 48 kHz stereo in 256-frame blocks, as the framework runs it
// (flush-to-zero on). Effects all hear the same music-like mix (a bass line,
// a chord and noisy hats on a 120 BPM beat); instruments get 16 notes again
// at the start of every second, let go after three quarters of it. The drum
// sampler plays a kit, the chop device a recording and the sampled player an
// instrument, all written by the benchmark to a folder of its own.
// "realtime_factor" is seconds of audio per CPU second on one core; the table
// at the end sets it beside the goal each device was given. The planted echo
// and synth show the benchmark itself at work.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/device_goals.h"
#include "bench/mono_wav.h"
#include "engine/catalogue/builtin_rows.h"
#include "engine/catalogue/find_row.h"
#include "engine/device/create_device.h"
#include "engine/device/flush_denormals.h"
#include "engine/testing/note_stream.h"
#include "engine/testing/planted_devices.h"
#include "engine/testing/signals.h"

namespace {

using korvane::Device;
using korvane::NoteEvent;
using korvane::Options;
using korvane::ProcessContext;
namespace fs = std::filesystem;
namespace kt = korvane::testing;

constexpr float kRate = 48000.0f;
constexpr std::size_t kBlock = 256;
constexpr std::size_t kLoop = 2 * 48000;   // the effects' input repeats every two seconds
constexpr std::size_t kRound = 48000;      // instruments get their notes again every second
constexpr std::size_t kHeld = 36000;       // and let them go after three quarters of it
constexpr std::uint8_t kNotes[16] = {36, 39, 42, 45, 48, 51, 54, 57, 60, 63, 66, 69, 72, 75, 78, 81};

// Two bars at 120 BPM: a bass line and an A minor chord swelling on every
// beat, a noisy hat on every eighth; the channels differ in their noise and
// in how the chord sits. Peaks near -4 dBFS.
std::vector<float> music(int channel) {
    std::vector<float> out(kLoop);
    const std::vector<float> noise = kt::white_noise(0.0, kLoop, 21 + static_cast<std::uint64_t>(channel));
    const double two_pi = 2.0 * std::numbers::pi;
    const double bass_notes[4] = {55.0, 55.0, 43.65, 49.0};
    for (std::size_t n = 0; n < kLoop; ++n) {
        const double t = static_cast<double>(n) / kRate;
        const double beat = std::fmod(t, 0.5), eighth = std::fmod(t, 0.25);
        const double bass_hz = bass_notes[static_cast<std::size_t>(t / 0.5) % 4];
        const double swell = 0.35 + 0.65 * std::exp(-beat / 0.15);
        const double bass = 0.3 * std::sin(two_pi * bass_hz * t) + 0.1 * std::sin(two_pi * 2.0 * bass_hz * t);
        double chord = 0.0;
        for (double hz : {220.0, 261.63, 329.63}) chord += std::sin(two_pi * hz * t + channel);
        const double hat = 0.12 * std::exp(-eighth / 0.02) * noise[n];
        const double air = 0.01 * noise[(n * 7 + 13) % kLoop];
        out[n] = static_cast<float>(swell * (bass + (channel == 0 ? 0.07 : 0.05) * chord) + hat + air);
    }
    return out;
}

const std::vector<float>& music_left() {
    static const std::vector<float> m = music(0);
    return m;
}
const std::vector<float>& music_right() {
    static const std::vector<float> m = music(1);
    return m;
}

// The folder of kits, recordings and instruments the sampler rows play.
class Library {
public:
    Library() {
        std::string pattern = (fs::temp_directory_path() / "devices-bench-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
        write_kit();
        write_recording();
        write_instrument();
    }
    ~Library() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // The device text each sampler row plays with, or none.
    std::optional<std::string> text_for(const std::string& key) const {
        if (key == "rollick") return R"({"kit":")" + (root_ / "kit").string() + "\"}";
        if (key == "chop") {
            std::string slices;
            for (int s = 0; s < 16; ++s)
                slices += (s ? "," : "") + ("{\"s\":" + std::to_string(0.25 * s) + ",\"e\":" +
                                            std::to_string(0.25 * (s + 1)) + "}");
            return R"({"source":")" + (root_ / "recording.wav").string() + R"(","slices":[)" + slices + "]}";
        }
        if (key == "sampled") return R"({"instrument":")" + (root_ / "instrument").string() + "\"}";
        return std::nullopt;
    }

private:
    // Sixteen pads, one decaying hit each: a pitched body under a noise burst.
    void write_kit() const {
        const fs::path kit = root_ / "kit";
        fs::create_directories(kit);
        std::string pads;
        for (std::size_t p = 0; p < std::size(kNotes); ++p) {
            const std::string file = "pad" + std::to_string(p) + ".wav";
            const double body_hz = 60.0 + 40.0 * static_cast<double>(p);
            const std::vector<float> noise = kt::white_noise(0.0, 28800, 40 + p);
            korvane::bench::write_wav16(kit / file, 48000, 28800, 2, [&](std::uint16_t c, double t) {
                const double body = std::sin(2.0 * std::numbers::pi * body_hz * t) * std::exp(-t / 0.12);
                const double snap = noise[static_cast<std::size_t>(t * 48000.0)] * std::exp(-t / 0.03);
                return (c == 0 ? 0.6 : 0.55) * body + 0.3 * snap;
            });
            pads += (p ? "," : "") + (R"({"note":)" + std::to_string(kNotes[p]) +
                                      R"(,"layers":[{"vel":[1,127],"rr":[{"files":{"main":")" + file +
                                      R"("}}]}]})");
        }
        std::ofstream(kit / "kit.json") << R"({"pads":[)" + pads + "]}";
    }
    // Four seconds of a sung-like tone moving by step, cut into 16 slices.
    void write_recording() const {
        korvane::bench::write_wav16(root_ / "recording.wav", 48000, 4 * 48000, 2, [](std::uint16_t c, double t) {
            const double hz = 196.0 * std::pow(2.0, static_cast<double>(static_cast<int>(t * 4.0) % 5) / 12.0);
            double x = 0.0;
            for (int h = 1; h <= 6; ++h) x += std::sin(2.0 * std::numbers::pi * hz * h * t) / h;
            return (c == 0 ? 0.3 : 0.27) * (0.7 + 0.3 * std::sin(2.0 * std::numbers::pi * 3.0 * t)) * x;
        });
    }
    // Four zones across the keyboard, each a two-second looping tone at its root.
    void write_instrument() const {
        const fs::path folder = root_ / "instrument";
        fs::create_directories(folder);
        std::string zones;
        for (int z = 0; z < 4; ++z) {
            const int root = 42 + 12 * z;
            const std::string file = "zone" + std::to_string(z) + ".wav";
            const double hz = 440.0 * std::pow(2.0, (root - 69) / 12.0);
            korvane::bench::write_wav16(folder / file, 48000, 96000, 2, [hz](std::uint16_t c, double t) {
                double x = 0.0;
                for (int h = 1; h <= 5; ++h) x += std::sin(2.0 * std::numbers::pi * hz * h * t + c) / (h * h);
                return 0.3 * x;
            });
            zones += (z ? "," : "") + (R"({"root":)" + std::to_string(root) + R"(,"keys":[)" +
                                       std::to_string(root - 6) + "," + std::to_string(root + 5) +
                                       R"(],"layers":[{"vel":[1,127],"rr":[{"files":{"main":")" + file +
                                       R"("},"loop_frames":[1000,90000]}]}]})");
        }
        std::ofstream(folder / "instrument.json")
            << R"({"id":"bench","name":"Bench","articulations":[{"id":"sus","kind":"sustain","zones":[)" + zones +
                   "]}]}";
    }

    fs::path root_;
};

const Library& library() {
    static const Library l;
    return l;
}

using Maker = std::function<std::unique_ptr<Device>()>;

// The notes of the block at `pos`: all 16 at the start of each round, let go
// kHeld frames later.
void round_notes(std::uint64_t pos, std::vector<NoteEvent>& events) {
    events.clear();
    const std::uint64_t in_round = pos % kRound;
    for (std::uint64_t edge : {std::uint64_t{0}, std::uint64_t{kHeld}}) {
        const std::uint64_t ahead = (edge + kRound - in_round) % kRound;
        if (ahead >= kBlock) continue;
        for (std::uint8_t key : kNotes) {
            NoteEvent e = edge == 0 ? kt::note_on(key, 100) : kt::note_off(key);
            e.frame = static_cast<std::uint32_t>(ahead);
            events.push_back(e);
        }
    }
}

void run_device(benchmark::State& state, const std::string& name, const Maker& make,
                const korvane::catalogue::BuiltinRow* row) {
    auto device = make();
    device->prepare(kRate, 1024);
    auto meters = device->meters();
    const std::optional<std::string> text = library().text_for(name);
    device->set_text(text ? std::optional<std::string_view>(*text) : std::nullopt);
    Options options;
    if (row != nullptr)
        for (const auto& p : row->params) options.insert_or_assign(std::string(p.name), p.default_value);
    device->apply_options(options);

    const bool instrument = row != nullptr && row->is_instrument();
    std::vector<float> left(kBlock), right(kBlock);
    std::vector<NoteEvent> events;
    events.reserve(2 * std::size(kNotes));

    ProcessContext context;
    context.sample_rate = kRate;
    context.playing = true;
    korvane::ScopedFlushDenormals flush;
    if (text) {
        // What it plays is loaded before the clock starts; then it runs as in real time.
        device->set_offline(true);
        device->process(left, right, context);
        device->set_offline(false);
    }
    std::uint64_t pos = 0;
    auto block = [&] {
        if (instrument) {
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            round_notes(pos, events);
            context.events = events;
        } else {
            const auto at = static_cast<std::ptrdiff_t>(pos % kLoop);
            std::copy_n(music_left().begin() + at, kBlock, left.begin());
            std::copy_n(music_right().begin() + at, kBlock, right.begin());
        }
        device->process(left, right, context);
        pos += kBlock;
        context.sample_position = pos;
    };
    for (auto _ : state) {
        block();
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    // After the clock: the peak of one more second, which shows the row played something.
    float peak = 0.0f;
    for (std::size_t b = 0; b < kRound / kBlock; ++b) {
        block();
        for (std::size_t i = 0; i < kBlock; ++i) peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    }
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(kBlock) / kRate, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_dbfs"] = peak > 0.0f ? 20.0 * std::log10(peak) : -999.0;
    state.SetLabel(instrument ? "16 notes every second" : "music-like mix");
}

void register_device(const std::string& name, Maker make, const korvane::catalogue::BuiltinRow* row) {
    benchmark::RegisterBenchmark(("device/" + name).c_str(),
                                 [name, make = std::move(make), row](benchmark::State& s) {
                                     run_device(s, name, make, row);
                                 })
        ->Unit(benchmark::kMicrosecond);
}

// The console's report, and each row's real-time factor for the table (the
// median of repetitions when there are several).
class TableReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const auto counter = run.counters.find("realtime_factor");
            if (counter == run.counters.end()) continue;
            const std::string name = run.run_name.function_name;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration || median) {
                Row& row = row_named(name);
                if (median || !row.median) row.factor = counter->second.value;
                row.median = row.median || median;
            }
        }
    }

    void print_table(std::FILE* out) const {
        std::fprintf(out, "\n%-20s %14s %10s  %-4s  %s\n", "row", "factor/core", "goal", "met", "goal set for");
        int met = 0, missed = 0;
        for (const Row& row : rows_) {
            const std::string& name = row.name;
            const std::string key = name.substr(name.find('/') + 1);
            const auto goal = korvane::bench::device_goal(key);
            if (!goal) {
                std::fprintf(out, "%-20s %13.0fx %10s  %-4s\n", key.c_str(), row.factor, "-", "-");
                continue;
            }
            const bool ok = row.factor >= goal->factor;
            (ok ? met : missed)++;
            std::fprintf(out, "%-20s %13.0fx %9.1fx  %-4s  %.*s\n", key.c_str(), row.factor, goal->factor,
                         ok ? "yes" : "NO", static_cast<int>(goal->set_for.size()), goal->set_for.data());
        }
        std::fprintf(out, "%d goals met, %d missed\n", met, missed);
    }

private:
    struct Row {
        std::string name;
        double factor = 0.0;
        bool median = false;
    };
    Row& row_named(const std::string& name) {
        auto found = std::find_if(rows_.begin(), rows_.end(), [&](const Row& r) { return r.name == name; });
        if (found != rows_.end()) return *found;
        return rows_.emplace_back(Row{name});
    }
    std::vector<Row> rows_;  // in the order they ran
};

}  // namespace

int main(int argc, char** argv) {
    for (auto rows : {korvane::catalogue::main_rows(), korvane::catalogue::further_rows()})
        for (const auto& row : rows) {
            const std::string key(row.key);
            if (korvane::create_device(key))
                register_device(
                    key, [key] { return korvane::create_device(key); }, &row);
        }
    register_device(
        "planted_echo", [] { return kt::make_planted_echo(); }, &kt::planted_echo_row());
    register_device(
        "planted_synth", [] { return kt::make_planted_synth(); }, &kt::planted_synth_row());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_table(stdout);
    benchmark::Shutdown();
    return 0;
}
