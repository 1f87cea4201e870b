// The sound of the module pinned bit for bit: reference passages (the demo
// bass, the test signals, parameter settings, sweeps and automation) rendered
// through every build of the DSP must give the same bits as each other and as
// the digests recorded here. A digest changes only with the sound.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/testing/signals.h"
#include "host/tool/demo_bass.h"
#include "modules/tolva/dsp/tolva_native.h"
#include "modules/tolva/tolva_routines.h"

namespace {

// FNV-1a over the bytes of the samples.
struct Digest {
    // Each sample's four bytes are folded in low byte first, so the digest follows the exact bit
    // pattern (the sign of zero, NaN payloads) rather than float equality.
    std::uint64_t value = 0xcbf29ce484222325ull;
    void add(const std::vector<float>& samples) {
        for (float x : samples) {
            std::uint32_t bits = 0;
            std::memcpy(&bits, &x, sizeof bits);
            for (int b = 0; b < 4; ++b) {
                value ^= (bits >> (8 * b)) & 0xffu;
                value *= 0x100000001b3ull;
            }
        }
    }
};

// One way of running the DSP; each keeps its own state.
class Dsp {
public:
    virtual ~Dsp() = default;
    // prepare must come before process; render calls it once per passage, before the first
    // before_block.
    virtual void prepare(float rate, int max_frames) = 0;
    virtual void set_param(int index, float value) = 0;
    virtual void reset() = 0;
    virtual void process(float* left, float* right, int frames) = 0;
};

// Drives one instance made through a CommunityAbi table, where every routine must return 0;
// ASSERT_EQ returns only from the failing method, so render goes on while the test is already
// marked failed.
class RoutineDsp final : public Dsp {
public:
    // The handle is created here and destroyed in the destructor; copying is deleted so each
    // handle is destroyed exactly once.
    explicit RoutineDsp(const CommunityAbi* abi) : abi_(abi), handle_(abi->create()) {}
    ~RoutineDsp() override { abi_->destroy(handle_); }
    RoutineDsp(const RoutineDsp&) = delete;
    RoutineDsp& operator=(const RoutineDsp&) = delete;
    void prepare(float rate, int max_frames) override { ASSERT_EQ(abi_->prepare(handle_, rate, max_frames), 0u); }
    void set_param(int index, float value) override { ASSERT_EQ(abi_->set_param(handle_, index, value), 0u); }
    void reset() override { ASSERT_EQ(abi_->reset(handle_), 0u); }
    void process(float* left, float* right, int frames) override {
        ASSERT_EQ(abi_->process(handle_, left, right, frames), 0u);
    }

private:
    const CommunityAbi* abi_;
    void* handle_;
};

// Runs the DSP compiled directly, through the tolva_native_* and tolva_* calls on one TolvaState,
// with no result codes to check.
class NativeDsp final : public Dsp {
public:
    NativeDsp() : state_(tolva_native_create()) {}
    ~NativeDsp() override { tolva_native_destroy(state_); }
    NativeDsp(const NativeDsp&) = delete;
    NativeDsp& operator=(const NativeDsp&) = delete;
    void prepare(float rate, int max_frames) override { tolva_prepare(state_, rate, max_frames); }
    void set_param(int index, float value) override { tolva_set_param(state_, index, value); }
    void reset() override { tolva_reset(state_); }
    void process(float* left, float* right, int frames) override { tolva_native_process(state_, left, right, frames); }

private:
    TolvaState* state_;
};

struct Build {
    const char* name;
    std::function<std::unique_ptr<Dsp>()> make;
};

// make() is called once per passage, so no state carries from one passage to the next; the first
// entry is the build every other build is compared with.
std::vector<Build> builds() {
    return {
        {"translated", [] { return std::make_unique<RoutineDsp>(tolva_routines()); }},
        {"translated, bounds-checked", [] { return std::make_unique<RoutineDsp>(tolva_routines_bounds_checked()); }},
        {"native", [] { return std::make_unique<NativeDsp>(); }},
    };
}

struct Stereo {
    std::vector<float> left, right;
};

// A passage: its input, and what happens before each block of it.
struct Passage {
    std::string name;
    float rate = 48000.0f;
    // Passed to prepare; no block size may exceed it, or the routine builds refuse the process
    // call.
    int max_frames = 256;
    Stereo input;
    // Block sizes in turn; the last one repeats.
    std::vector<int> blocks = {256};
    // Called before the block starting at `frame`; `block` counts blocks.
    std::function<void(Dsp&, int block, size_t frame)> before_block = [](Dsp&, int, size_t) {};
};

// What each passage sounded like when recorded: the digest of its input (so
// that a system whose maths library makes other input is not mistaken for
// other sound) and of its output.
struct Recorded {
    const char* name;
    std::uint64_t input, output;
};
// Looked up by passage name; the single-parameter settings share one input, and so one input
// digest, as do the sweeps.
constexpr Recorded kRecorded[] = {
    {"demo bass", 0x8d7eec6823142849ull, 0x3fb06f6c83bcb8f5ull},
    {"demo bass, bitten and sputtering", 0x1a8ef11a9460410dull, 0x06faebbb9991f661ull},
    {"signal sine:440:-6", 0x572a2eb45e79bd25ull, 0x3114e34303d7caa1ull},
    {"signal sweep:20:20000:-12", 0x5171781a25ecb905ull, 0xef7449bec9538e11ull},
    {"signal impulse", 0x26a2a49f8999e225ull, 0x2e02800ed960487dull},
    {"signal noise:-20", 0x814f9e09998cc905ull, 0x43c47ceb98315545ull},
    {"signal sine:55:-3+noise:-40", 0xb0c4974286a5dd79ull, 0x64d5b590822d95d1ull},
    {"parameter 0 at 0.000000", 0x92f5497f420a822dull, 0xd82ba2413a960859ull},
    {"parameter 0 at 20.000000", 0x92f5497f420a822dull, 0x80ac4c049a2014e1ull},
    {"parameter 0 at 40.000000", 0x92f5497f420a822dull, 0xd4a1c45cc8d6a905ull},
    {"parameter 1 at 0.000000", 0x92f5497f420a822dull, 0xe28bb9101756ea85ull},
    {"parameter 1 at 50.000000", 0x92f5497f420a822dull, 0x23f292c43fa77b41ull},
    {"parameter 1 at 100.000000", 0x92f5497f420a822dull, 0xc1d2cc62fd5c8ee5ull},
    {"parameter 2 at -80.000000", 0x92f5497f420a822dull, 0x6ed827c3dd0bcb11ull},
    {"parameter 2 at -45.000000", 0x92f5497f420a822dull, 0x40be58a45a9e676dull},
    {"parameter 2 at -10.000000", 0x92f5497f420a822dull, 0xec7655bb48b1c4f5ull},
    {"parameter 3 at 300.000000", 0x92f5497f420a822dull, 0xa4b9010377289ae1ull},
    {"parameter 3 at 3150.000000", 0x92f5497f420a822dull, 0x7b5c6a0cdba8d7fdull},
    {"parameter 3 at 6000.000000", 0x92f5497f420a822dull, 0x8b805317936ca5c1ull},
    {"parameter 4 at 0.000000", 0x92f5497f420a822dull, 0x552464be9653763dull},
    {"parameter 4 at 50.000000", 0x92f5497f420a822dull, 0x371332032b5fd7d9ull},
    {"parameter 4 at 100.000000", 0x92f5497f420a822dull, 0x4864c6cb210450a5ull},
    {"parameter 5 at 50.000000", 0x92f5497f420a822dull, 0xc383c3ac758036f1ull},
    {"parameter 5 at 150.000000", 0x92f5497f420a822dull, 0xbba825e50a818631ull},
    {"parameter 5 at 250.000000", 0x92f5497f420a822dull, 0xd74740bfa2e0b231ull},
    {"parameter 6 at -24.000000", 0x92f5497f420a822dull, 0xa02d35301822d245ull},
    {"parameter 6 at -6.000000", 0x92f5497f420a822dull, 0x2cd78aaac68cea61ull},
    {"parameter 6 at 12.000000", 0x92f5497f420a822dull, 0x510a919d4d2bf3a5ull},
    {"parameter 0 swept", 0x6d3d8cfdfb9c4285ull, 0xe4fc877720c32b89ull},
    {"parameter 1 swept", 0x6d3d8cfdfb9c4285ull, 0x4f482ed9a33907d5ull},
    {"parameter 2 swept", 0x6d3d8cfdfb9c4285ull, 0x490a6a66e135aa85ull},
    {"parameter 3 swept", 0x6d3d8cfdfb9c4285ull, 0x1a28623ac5df28e5ull},
    {"parameter 4 swept", 0x6d3d8cfdfb9c4285ull, 0xc38f24f1195fba7dull},
    {"parameter 5 swept", 0x6d3d8cfdfb9c4285ull, 0x6ce5fcb0ee45d849ull},
    {"parameter 6 swept", 0x6d3d8cfdfb9c4285ull, 0xcd2e59137ddff419ull},
    {"automation at 44100", 0xf32f9789f6260cfdull, 0xd3e93b3869d8f0a5ull},
    {"automation at 48000", 0x6fbd0051604f7695ull, 0x8b09a4a5d0dcc0b5ull},
    {"automation at 96000", 0x3fc557d63341edcdull, 0x3ed22c4339ab16e1ull},
};

// Exact-name linear search; null when no entry matches.
const Recorded* recorded(const std::string& name) {
    for (const Recorded& r : kRecorded)
        if (name == r.name) return &r;
    return nullptr;
}

// Processes a copy of the input in place, block by block: block k takes blocks[k], or the last
// size once k runs past the end, and the final block is cut to what remains. For 1000 frames and
// blocks {256}: 256, 256, 256, 232. blocks must hold at least one size.
Stereo render(const Passage& p, Dsp& dsp) {
    Stereo out = p.input;
    dsp.prepare(p.rate, p.max_frames);
    size_t at = 0;
    int block = 0;
    while (at < out.left.size()) {
        const int want = p.blocks[std::min<size_t>(static_cast<size_t>(block), p.blocks.size() - 1)];
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(want), out.left.size() - at));
        p.before_block(dsp, block, at);
        dsp.process(&out.left[at], &out.right[at], n);
        at += static_cast<size_t>(n);
        ++block;
    }
    return out;
}

// Left channel then right into one running digest, so swapping the channels changes the value.
std::uint64_t digest(const Stereo& s) {
    Digest d;
    d.add(s.left);
    d.add(s.right);
    return d.value;
}

Stereo demo_bass(double seconds, float rate = 48000.0f) {
    const korvane::host::Audio audio = korvane::host::demo_bass(rate, seconds);
    // A one-channel result feeds both sides; with two or more, the first two are taken.
    return {audio.channels.at(0), audio.channels.at(audio.channels.size() > 1 ? 1 : 0)};
}

Stereo signal(const char* text, double seconds) {
    auto spec = korvane::testing::parse_signal(text);
    EXPECT_TRUE(spec.ok()) << text;
    // Always rendered at 48000 whatever the passage's rate, and the same samples feed both
    // channels.
    std::vector<float> x = korvane::testing::render_signal(spec.value(), 48000.0, static_cast<size_t>(48000 * seconds));
    return {x, x};
}

// The parameter table's ranges: index, min, max.
struct Range {
    float min, max;
};
// Indexed by parameter number 0 to 6; the setting and sweep loops below run over exactly these
// seven entries.
constexpr Range kRanges[] = {{0, 40}, {0, 100}, {-80, -10}, {300, 6000}, {0, 100}, {50, 250}, {-24, 12}};

std::vector<Passage> passages() {
    std::vector<Passage> all;
    {
        Passage p;
        p.name = "demo bass";
        p.input = demo_bass(4.0);
        all.push_back(p);
    }
    {
        Passage p;
        p.name = "demo bass, bitten and sputtering";
        p.input = demo_bass(3.0);
        // Three parameters are set once, before the first block, and hold for the rest of the
        // passage.
        p.before_block = [](Dsp& dsp, int block, size_t) {
            if (block != 0) return;
            dsp.set_param(0, 31.0f);
            dsp.set_param(1, 55.0f);
            dsp.set_param(3, 2400.0f);
        };
        all.push_back(p);
    }
    for (const char* text : {"sine:440:-6", "sweep:20:20000:-12", "impulse", "noise:-20", "sine:55:-3+noise:-40"}) {
        Passage p;
        p.name = std::string("signal ") + text;
        p.input = signal(text, 1.0);
        all.push_back(p);
    }
    // Every parameter at its ends and its middle, set before the first block.
    for (int index = 0; index < 7; ++index) {
        for (float where : {0.0f, 0.5f, 1.0f}) {
            Passage p;
            // min plus where times the span: for parameter 3 at 0.5, 300 + 0.5 × 5700 = 3150,
            // named "parameter 3 at 3150.000000" through to_string's six decimals, which must
            // match kRecorded exactly.
            const float value = kRanges[index].min + where * (kRanges[index].max - kRanges[index].min);
            p.name = "parameter " + std::to_string(index) + " at " + std::to_string(value);
            p.input = demo_bass(0.5);
            p.before_block = [index, value](Dsp& dsp, int block, size_t) {
                if (block == 0) dsp.set_param(index, value);
            };
            all.push_back(p);
        }
    }
    // Every parameter swept across its range, a step every 64 frames.
    for (int index = 0; index < 7; ++index) {
        Passage p;
        p.name = "parameter " + std::to_string(index) + " swept";
        p.input = demo_bass(1.0);
        // Blocks of 64 frames, with one parameter change before each.
        p.blocks = {64};
        const size_t total = p.input.left.size();
        p.before_block = [index, total](Dsp& dsp, int, size_t frame) {
            // frame / total stays below 1, since the last block starts 64 frames before the end,
            // so the value climbs from min toward max without reaching it.
            const float where = static_cast<float>(frame) / static_cast<float>(total);
            dsp.set_param(index, kRanges[index].min + where * (kRanges[index].max - kRanges[index].min));
        };
        all.push_back(p);
    }
    // Automation in blocks of changing size at three rates, out-of-range and
    // NaN values, an index that names no parameter, and a reset on the way.
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        Passage p;
        p.name = "automation at " + std::to_string(static_cast<int>(rate));
        p.rate = rate;
        p.max_frames = 512;
        p.input = demo_bass(2.0, rate);
        // Seeded with the rate, so each rate gets the same block sizes and changes on every run,
        // and different ones from the other rates.
        std::mt19937 rng(static_cast<std::uint32_t>(rate));
        std::uniform_int_distribution<int> size(1, 512);
        p.blocks.clear();
        for (int i = 0; i < 2000; ++i) p.blocks.push_back(size(rng));
        // Shared, so every copy of the lambda, made as the Passage is copied into the list, reads
        // one table.
        auto changes = std::make_shared<std::vector<std::pair<int, float>>>();
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        // An index of 7 names no parameter, as kRanges holds seven entries; values lie in [-100,
        // 200), often outside the parameter's range.
        for (int i = 0; i < 2000; ++i) changes->push_back({static_cast<int>(unit(rng) * 8), unit(rng) * 300.0f - 100.0f});
        p.before_block = [changes](Dsp& dsp, int block, size_t) {
            // Every fifth block from block 2 gets the change stored at its own block index; blocks
            // 2, 307 and 612, which are 2 modulo both 5 and 61, get NaN instead.
            if (block % 5 == 2) {
                auto [index, value] = (*changes)[static_cast<size_t>(block)];
                dsp.set_param(index, block % 61 == 2 ? NAN : value);
            }
            // A reset after 150 blocks of automation, so every build must clear its state the same
            // way in mid-passage.
            if (block == 150) dsp.reset();
        };
        all.push_back(p);
    }
    return all;
}

TEST(TolvaReference, EveryBuildPlaysTheRecordedBits) {
    const std::vector<Build> all_builds = builds();
    int pinned = 0;
    for (const Passage& p : passages()) {
        const std::uint64_t input = digest(p.input);
        std::vector<std::uint64_t> outputs;
        for (const Build& b : all_builds) {
            std::unique_ptr<Dsp> dsp = b.make();
            const Stereo out = render(p, *dsp);
            outputs.push_back(digest(out));
            // Compared with the first build's digest; the first build compares with itself.
            EXPECT_EQ(outputs.back(), outputs.front()) << p.name << ": " << b.name << " differs from "
                                                       << all_builds.front().name;
        }
        char line[256];
        // Formatted as a kRecorded entry, so the digests of a new or changed passage can be pasted
        // into the table.
        std::snprintf(line, sizeof line, "{\"%s\", 0x%016llxull, 0x%016llxull},", p.name.c_str(),
                      static_cast<unsigned long long>(input), static_cast<unsigned long long>(outputs.front()));
        const Recorded* r = recorded(p.name);
        ASSERT_NE(r, nullptr) << "no digest recorded for " << line;
        // The output is compared only when this machine made the same input as the recording.
        if (r->input != input) {
            // Another maths library made other input: the sound cannot be compared.
            std::printf("%s: the input differs from the recorded one\n", p.name.c_str());
            continue;
        }
        EXPECT_EQ(outputs.front(), r->output) << "the sound changed: " << line;
        ++pinned;
    }
    // The impulse is made without the maths library: it at least is always compared.
    EXPECT_GE(pinned, 1);
}

}  // namespace
