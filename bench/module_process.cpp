// The Tolva DSP at 48 kHz stereo: the translated module behind its routines
// against the native build of the same source. Separate runs of the two on a
// shared machine disagree by more than the difference between them, so one
// benchmark times both in alternating rounds of the same process and reports
// the medians of the rounds and of their ratios. Rounds are timed by the
// thread's own CPU clock where there is one, so that time spent preempted
// by other work does not count; the wall-clock medians are reported beside.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "modules/tolva/dsp/tolva_native.h"
#include "modules/tolva/tolva_routines.h"

namespace {

using Clock = std::chrono::steady_clock;

double thread_seconds() {
#if defined(CLOCK_THREAD_CPUTIME_ID) && !defined(_WIN32)
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
#else
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
#endif
}

struct Round {
    double cpu = 0.0, wall = 0.0;
};

constexpr float kRate = 48000.0f;
// Audio of one round of each side: long enough to dwarf the clock, short
// enough that a busy neighbour spoils few rounds.
constexpr int kRoundFrames = 4096;

std::vector<float> bass(size_t frames) {
    std::vector<float> x(frames);
    for (size_t i = 0; i < frames; ++i) x[i] = 0.4f * std::sin(2.0f * 3.14159265f * 55.0f * static_cast<float>(i) / kRate);
    return x;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : 0.5 * (v[mid - 1] + v[mid]);
}

// The translated module as the framework calls it: the routine copies in and out.
struct Translated {
    const CommunityAbi& abi;
    void* handle = abi.create();
    Translated(const CommunityAbi* routines, int frames) : abi(*routines) { abi.prepare(handle, kRate, frames); }
    ~Translated() { abi.destroy(handle); }
    Translated(const Translated&) = delete;
    Translated& operator=(const Translated&) = delete;
    void process(float* l, float* r, int frames) { abi.process(handle, l, r, frames); }
};

// The native build with the same copies in and out as the routine makes.
struct Native {
    TolvaState* state = tolva_native_create();
    explicit Native(int frames) { tolva_prepare(state, kRate, frames); }
    ~Native() { tolva_native_destroy(state); }
    Native(const Native&) = delete;
    Native& operator=(const Native&) = delete;
    void process(float* l, float* r, int frames) { tolva_native_process(state, l, r, frames); }
};

template <class Side>
Round timed_round(Side& side, const std::vector<float>& in, std::vector<float>& l, std::vector<float>& r,
                  int frames) {
    const double c0 = thread_seconds();
    const auto t0 = Clock::now();
    for (int done = 0; done + frames <= kRoundFrames; done += frames) {
        std::memcpy(l.data(), in.data() + done, static_cast<size_t>(frames) * sizeof(float));
        std::memcpy(r.data(), in.data() + done, static_cast<size_t>(frames) * sizeof(float));
        side.process(l.data(), r.data(), frames);
        benchmark::DoNotOptimize(l.data());
        benchmark::DoNotOptimize(r.data());
    }
    Round round;
    round.wall = std::chrono::duration<double>(Clock::now() - t0).count();
    round.cpu = thread_seconds() - c0;
    return round;
}

void set_counters(benchmark::State& state, const char* prefix, double ns_per_frame) {
    state.counters[std::string(prefix) + "_ns_per_frame"] = ns_per_frame;
    // Seconds of stereo audio rendered per second of one core's processing.
    state.counters[std::string(prefix) + "_realtime"] = ns_per_frame > 0.0 ? 1e9 / (ns_per_frame * kRate) : 0.0;
}

// Each iteration is one round of each side, the order alternating; the
// bounds-checked form, which serves where no guard region can be reserved,
// runs a round between them.
void BM_TranslatedAgainstNative(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    Translated translated(tolva_routines(), frames);
    Translated checked(tolva_routines_bounds_checked(), frames);
    Native native(frames);
    const std::vector<float> in = bass(kRoundFrames);
    std::vector<float> l(static_cast<size_t>(frames)), r(static_cast<size_t>(frames));
    std::vector<double> translated_ns, native_ns, ratios, translated_wall, native_wall, checked_ns;
    const double round = static_cast<double>(kRoundFrames / frames * frames);
    bool translated_first = true;
    for (auto _ : state) {
        Round t, n, c;
        if (translated_first) {
            t = timed_round(translated, in, l, r, frames);
            c = timed_round(checked, in, l, r, frames);
            n = timed_round(native, in, l, r, frames);
        } else {
            n = timed_round(native, in, l, r, frames);
            c = timed_round(checked, in, l, r, frames);
            t = timed_round(translated, in, l, r, frames);
        }
        checked_ns.push_back(1e9 * c.cpu / round);
        translated_first = !translated_first;
        translated_ns.push_back(1e9 * t.cpu / round);
        native_ns.push_back(1e9 * n.cpu / round);
        ratios.push_back(t.cpu / n.cpu);
        translated_wall.push_back(1e9 * t.wall / round);
        native_wall.push_back(1e9 * n.wall / round);
    }
    set_counters(state, "translated", median(translated_ns));
    set_counters(state, "native", median(native_ns));
    state.counters["checked_ns_per_frame"] = median(checked_ns);
    state.counters["ratio"] = median(ratios);
    state.counters["translated_wall_ns_per_frame"] = median(translated_wall);
    state.counters["native_wall_ns_per_frame"] = median(native_wall);
    state.counters["rounds"] = static_cast<double>(ratios.size());
}

}  // namespace

BENCHMARK(BM_TranslatedAgainstNative)->Arg(64)->Arg(256)->Arg(1024)->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
