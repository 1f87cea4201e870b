// The translated module behind its routine table, against the native build
// of the same source; traps provoked through a probe module on the same runtime.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "modules/tolva/address_space_limit.h"
#endif

#include "engine/testing/realtime_counter.h"
#include "modules/tolva/dsp/tolva_native.h"
#include "modules/tolva/probe/probe_routines.h"
#include "modules/tolva/tolva_routines.h"

namespace {

// Tests the translated Tolva module through its routine table, comparing its audio with the native
// build of the same source, and checks how module traps behave using a probe module on the same
// runtime. The Tolva tests cover create/destroy, the describe buffer protocol, frame-count checks,
// the asset table with its panel JSON and PNGs, and bit-for-bit agreement under random block
// sizes, parameter changes and a reset. Instance and Probe pair each create with one destroy. Each
// trap test runs its probe calls in every CallSetting: guard region, bounds-checked, and on POSIX
// a thread that blocks all signals. After any fault the routine returns 1 and the next call on the
// same instance must still work. Later tests check memory growth limits, isolation between
// instances, two threads at once, and running out of address space in a forked child.
const CommunityAbi& abi() { return *tolva_routines(); }

struct Instance {
    void* h = abi().create();
    ~Instance() { abi().destroy(h); }
    Instance() = default;
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
};

// Returns an empty string when describe reports failure; 4096 bytes is enough for the 752 or 753
// bytes it returns here.
std::string describe(void* h) {
    std::vector<uint8_t> buf(4096);
    uint32_t len = 0;
    if (abi().describe(h, buf.data(), static_cast<uint32_t>(buf.size()), &len) != 0) return {};
    return std::string(reinterpret_cast<const char*>(buf.data()), len);
}

TEST(TolvaRoutines, CreateAndDestroy) {
    abi().destroy(nullptr);
    void* h = abi().create();
    ASSERT_NE(h, nullptr);
    abi().destroy(h);
    Instance a, b;
    EXPECT_NE(a.h, b.h);
    // Even a fresh, unprepared instance accepts midi, reset and set_param with status 0.
    EXPECT_EQ(abi().midi(a.h, 0, 0x90, 60, 100), 0u);
    EXPECT_EQ(abi().reset(a.h), 0u);
    EXPECT_EQ(abi().set_param(a.h, 0, 10.0f), 0u);
}

TEST(TolvaRoutines, DescribeReportsTheNeededLengthFirst) {
    Instance m;
    // Preparing makes the latency 12 instead of 0, one digit more, so the length becomes 753.
    EXPECT_EQ(describe(m.h).size(), 752u);  // latency 0 before prepare
    ASSERT_EQ(abi().prepare(m.h, 48000.0f, 64), 0u);

    std::vector<uint8_t> buf(800, 0xAB);
    uint32_t len = 0;
    // With a buffer too small, describe returns 1 and reports the needed length, and the untouched
    // 0xAB sentinel shows it wrote nothing.
    EXPECT_EQ(abi().describe(m.h, buf.data(), 10, &len), 1u);
    EXPECT_EQ(len, 753u);
    EXPECT_EQ(buf[0], 0xAB);
    len = 0;
    EXPECT_EQ(abi().describe(m.h, buf.data(), 753, &len), 0u);
    EXPECT_EQ(len, 753u);
    EXPECT_EQ(buf[752], '}');
    EXPECT_EQ(buf[753], 0xAB);  // no terminating NUL

    // Only the reported 753 bytes are parsed, because the JSON has no terminator.
    nlohmann::json j = nlohmann::json::parse(buf.begin(), buf.begin() + 753);
    EXPECT_EQ(j["abi"], 1);
    EXPECT_EQ(j["name"], "Tolva");
    EXPECT_EQ(j["kind"], "effect");
    EXPECT_EQ(j["latency"], 12);
    std::vector<std::string> names;
    for (const auto& p : j["params"]) names.push_back(p["name"]);
    // This order fixes the parameter indices 0 to 6, which the set_param calls below use.
    EXPECT_EQ(names, (std::vector<std::string>{"bite_db", "sputter", "gate_db", "mud_hz", "sub", "sub_hz", "out_db"}));
}

TEST(TolvaRoutines, ProcessChecksTheFrameCount) {
    Instance m;
    // 129 frames is one more than the 128 prepared below, so the oversize case can be tested.
    std::vector<float> l(129, 0.25f), r(129, -0.25f);
    // A zero-frame call succeeds even before prepare; one frame before prepare fails.
    EXPECT_EQ(abi().process(m.h, l.data(), r.data(), 0), 0u);
    EXPECT_EQ(abi().process(m.h, l.data(), r.data(), 1), 1u);  // not prepared
    ASSERT_EQ(abi().prepare(m.h, 48000.0f, 128), 0u);
    // A rejected block leaves both buffers as they were, which the checks on l[0] and r[128]
    // confirm.
    EXPECT_EQ(abi().process(m.h, l.data(), r.data(), 129), 1u);
    EXPECT_EQ(l[0], 0.25f);
    EXPECT_EQ(r[128], -0.25f);
    EXPECT_EQ(abi().process(m.h, l.data(), r.data(), -5), 1u);
    EXPECT_EQ(abi().process(m.h, l.data(), r.data(), 128), 0u);
    // A valid block rewrites samples in place but stops at frame 128.
    EXPECT_NE(l[100], 0.25f);
    EXPECT_EQ(l[128], 0.25f);  // past the block: untouched
}

TEST(TolvaRoutines, AssetTable) {
    const char* want[] = {"panel.json", "bg.png",     "tolva0.png", "tolva1.png",
                          "tolva2.png", "tolva3.png", "knob.png",   "logo.png"};
    for (uint32_t i = 0; i < 8; ++i) {
        const char* name = nullptr;
        const uint8_t* data = nullptr;
        uint32_t len = 0;
        ASSERT_EQ(abi().asset(i, &name, &data, &len), 0u) << i;
        EXPECT_STREQ(name, want[i]);
        EXPECT_NE(data, nullptr);
        EXPECT_GT(len, 0u);
    }
    const char* name = "untouched";
    const uint8_t* data = nullptr;
    uint32_t len = 77;
    // Index 8 is one past the last asset; failure must leave every output argument untouched.
    EXPECT_EQ(abi().asset(8, &name, &data, &len), 1u);
    EXPECT_STREQ(name, "untouched");
    EXPECT_EQ(len, 77u);
}

struct Png {
    uint32_t width = 0, height = 0;
    int color_type = -1, bit_depth = 0;
    bool decoded = false;
};

// Uses libpng's simplified API: begin_read parses the header for the size, and finish_read decodes
// every pixel into RGBA to prove the data is intact. If the header fails, decoded stays false and
// width stays 0.
Png decode_png(const uint8_t* data, uint32_t len) {
    Png out;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, len)) return out;
    out.width = image.width;
    out.height = image.height;
    image.format = PNG_FORMAT_RGBA;
    // With RGBA format this is width × height × 4 bytes; for knob.png, 256 × 256 × 4 = 262144.
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    // A stride of 0 asks for tightly packed rows; no background or colormap is needed.
    out.decoded = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    // Colour type and depth straight from the header chunk.
    out.bit_depth = data[24];
    // In the PNG layout, after the 8-byte signature and the IHDR length and type, width sits at
    // 16, height at 20, bit depth at 24 and colour type at 25.
    out.color_type = data[25];
    return out;
}

TEST(TolvaRoutines, PanelDescriptionAndImages) {
    const char* name;
    const uint8_t* data;
    uint32_t len;
    ASSERT_EQ(abi().asset(0, &name, &data, &len), 0u);
    EXPECT_EQ(len, 3273u);
    std::string text(reinterpret_cast<const char*>(data), len);
    EXPECT_NE(text.find("\"SWAMP BASS FUZZ  \\u00b7  CLEAN SUB UNDERNEATH\""), std::string::npos);
    // dump adds no trailing newline, so the exact-text comparison below needs the file to end
    // without one.
    EXPECT_NE(text.back(), '\n');
    nlohmann::json panel = nlohmann::json::parse(text);
    EXPECT_EQ(panel["size"], nlohmann::json::array({960, 540}));
    EXPECT_EQ(panel["background"], "bg.png");
    EXPECT_EQ(panel["widgets"].size(), 24u);
    // Written as one-space-indented, key-sorted JSON.
    EXPECT_EQ(panel.dump(1, ' ', true), text);

    // Collects every file the panel references; each PNG checked below is erased, so anything left
    // is named but not shipped.
    std::set<std::string> named = {panel["background"]};
    for (const auto& w : panel["widgets"]) {
        if (w.contains("src")) named.insert(w["src"].get<std::string>());
        if (w.contains("image")) named.insert(w["image"].get<std::string>());
        if (w.contains("images")) {
            for (const auto& i : w["images"]) named.insert(i.get<std::string>());
        }
    }
    struct Want {
        const char* name;
        uint32_t w, h;
        int color_type;
    };
    // Ordered like assets 1 to 7. Colour type 2 is truecolour RGB; 6 is RGB with alpha.
    const Want images[] = {{"bg.png", 960, 540, 2},     {"tolva0.png", 440, 300, 2}, {"tolva1.png", 440, 300, 2},
                           {"tolva2.png", 440, 300, 2}, {"tolva3.png", 440, 300, 2}, {"knob.png", 256, 256, 6},
                           {"logo.png", 360, 125, 6}};
    // Starts at 1 because asset 0 is the panel JSON.
    for (uint32_t i = 1; i < 8; ++i) {
        ASSERT_EQ(abi().asset(i, &name, &data, &len), 0u);
        const Want& want = images[i - 1];
        EXPECT_STREQ(name, want.name);
        Png png = decode_png(data, len);
        EXPECT_TRUE(png.decoded) << name;
        EXPECT_EQ(png.width, want.w) << name;
        EXPECT_EQ(png.height, want.h) << name;
        EXPECT_EQ(png.bit_depth, 8) << name;
        EXPECT_EQ(png.color_type, want.color_type) << name;
        named.erase(name);
    }
    EXPECT_TRUE(named.empty()) << "panel names a file the module lacks: " << *named.begin();
}

// A bass line with pauses, so the gate opens and closes.
std::vector<float> test_signal(size_t frames, float fs, uint32_t seed) {
    std::vector<float> x(frames);
    // The seed makes the noise repeatable, so two calls with the same arguments give identical
    // input.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    double phase = 0;
    for (size_t i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / fs;
        // The pitch steps every third of a second over five semitones above 41.2 Hz; at t = 1.0,
        // int(3.0) % 5 = 3, giving 41.2 × 2^(3/12) ≈ 49.0 Hz.
        double note = 41.2 * std::pow(2.0, static_cast<int>(t * 3) % 5 / 12.0);
        // Phase is accumulated rather than computed from t, so pitch steps do not jump the
        // waveform.
        phase += 2 * 3.14159265358979 * note / fs;
        // Sound plays for the first 0.45 s of each 0.7 s cycle; the rest is noise at 1e-4.
        bool playing = std::fmod(t, 0.7) < 0.45;
        x[i] = playing ? 0.4f * static_cast<float>(std::sin(phase)) + 0.01f * noise(rng) : 1e-4f * noise(rng);
    }
    return x;
}

// For each rate, both builds get the same random block sizes, parameter changes and reset, and
// every block is compared bytewise with memcmp, so even NaN payloads or signed zeros must match.
TEST(TolvaDifferential, TranslatedAndNativeAgreeBitForBit) {
    for (float fs : {44100.0f, 48000.0f, 96000.0f}) {
        const int max_frames = 512;
        Instance m;
        TolvaState* native = tolva_native_create();
        ASSERT_EQ(abi().prepare(m.h, fs, max_frames), 0u);
        tolva_prepare(native, fs, max_frames);

        // Four seconds of audio, e.g. 176400 frames at 44100 Hz.
        const size_t total = static_cast<size_t>(fs) * 4;
        std::vector<float> left = test_signal(total, fs, 1), right = test_signal(total, fs, 2);
        std::mt19937 rng(static_cast<uint32_t>(fs));
        std::uniform_int_distribution<int> block_size(1, max_frames);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::set<int> gate_states;
        size_t at = 0;
        int block = 0;
        while (at < total) {
            // The last block is clipped to the frames that remain.
            int n = std::min<int>(block_size(rng), static_cast<int>(total - at));
            if (block % 7 == 3) {
                // unit is in [0, 1), so the index is 0 to 7, and 7 checks that an unknown index is
                // accepted without effect.
                int index = static_cast<int>(unit(rng) * 8);  // 7 is no parameter
                float value = unit(rng) * 300.0f - 100.0f;
                // Because 91 is a multiple of 7, NaN lands on blocks 3, 94, 185 and so on, all of
                // which are parameter blocks.
                if (block % 91 == 3) value = NAN;
                ASSERT_EQ(abi().set_param(m.h, index, value), 0u);
                tolva_set_param(native, index, value);
            }
            if (block == 400) {
                ASSERT_EQ(abi().reset(m.h), 0u);
                tolva_reset(native);
            }
            // These are copies because process works in place, and the slices in left and right
            // must stay pristine for the native run.
            std::vector<float> l(left.begin() + at, left.begin() + at + n),
                r(right.begin() + at, right.begin() + at + n);
            ASSERT_EQ(abi().process(m.h, l.data(), r.data(), n), 0u);
            // The native build processes in its own state buffers, which prepare sized for up to
            // 512 frames.
            std::memcpy(native->left.data, &left[at], n * sizeof(float));
            std::memcpy(native->right.data, &right[at], n * sizeof(float));
            tolva_process(native, n);
            ASSERT_EQ(std::memcmp(l.data(), native->left.data, n * sizeof(float)), 0) << fs << " block " << block;
            ASSERT_EQ(std::memcmp(r.data(), native->right.data, n * sizeof(float)), 0) << fs << " block " << block;
            gate_states.insert(native->mode);
            at += n;
            ++block;
        }
        // The native mode must take both 0 and 1 over the run, so both paths are compared.
        EXPECT_EQ(gate_states, (std::set<int>{0, 1})) << fs;
        tolva_native_destroy(native);
    }
}

TEST(TolvaRoutines, AudioPathsAllocateAndLockNothing) {
    Instance m;
    ASSERT_EQ(abi().prepare(m.h, 48000.0f, 256), 0u);
    // Both buffers are allocated before the counter starts, so only the routine calls are counted.
    std::vector<float> l = test_signal(256, 48000.0f, 3), r = l;
    korvane::testing::RealtimeCounter counter;
    for (int i = 0; i < 50; ++i) {
        // i % 7 cycles through all seven parameters, and reset runs on iterations 0, 10, 20, 30
        // and 40.
        EXPECT_EQ(abi().set_param(m.h, i % 7, 10.0f), 0u);
        EXPECT_EQ(abi().midi(m.h, 0, 0x90, 40, 90), 0u);
        EXPECT_EQ(abi().process(m.h, l.data(), r.data(), 256), 0u);
        if (i % 10 == 0) {
            EXPECT_EQ(abi().reset(m.h), 0u);
        }
    }
    korvane::testing::RealtimeCounts counts = counter.counts();
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.locks, 0);
}

struct Probe {
    ProbeModule* m;
    // The default is the guard-region form; passing false selects the bounds-checked form.
    explicit Probe(bool guarded = true) : m(guarded ? probe_create() : probe_create_bounds_checked()) {}
    ~Probe() { probe_destroy(m); }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;
};

// Where a test's module calls run: the guard region; the bounds-checked form;
// and the guard region called from a thread that blocks every signal, where
// a fault could not become a trap and the routines check every access.
struct CallSetting {
    const char* name;
    bool guarded;
    bool blocks_signals;
};

const CallSetting kCallSettings[] = {
    {"guard region", true, false},
    {"bounds-checked", false, false},
#if !defined(_WIN32)
    {"guard region, thread blocking signals", true, true},
#endif
};

// With blocks_signals, the body runs on a new thread whose whole signal mask is blocked, and join
// returns only after it finishes, so the captured references stay valid.
void run_in(const CallSetting& setting, const std::function<void()>& body) {
    if (!setting.blocks_signals) {
        body();
        return;
    }
#if !defined(_WIN32)
    std::thread([&] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        body();
    }).join();
#endif
}

// Where the system reserves address space the module runs on a guard region;
// the bounds-checked form serves everywhere else. Both must trap alike.
TEST(ModuleTraps, TheGuardRegionServesWhereTheSystemHasOne) {
    Probe guarded, checked(false);
    ASSERT_NE(guarded.m, nullptr);
    ASSERT_NE(checked.m, nullptr);
    // A guarded probe reports a guard region exactly when the system allows one; the checked probe
    // never does.
    EXPECT_EQ(probe_guarded(guarded.m) != 0, probe_guard_region_possible() != 0);
    EXPECT_EQ(probe_guarded(checked.m), 0);
    Instance tolva;
    // The Tolva table follows the same rule as the probe.
    EXPECT_EQ(tolva_routines_guarded(tolva.h) != 0, probe_guard_region_possible() != 0);
    void* h = tolva_routines_bounds_checked()->create();
    EXPECT_EQ(tolva_routines_guarded(h), 0);
    abi().destroy(h);
}

TEST(ModuleTraps, EveryFaultFailsTheRoutineAndTheNextCallWorks) {
    for (const CallSetting& setting : kCallSettings) {
        Probe p(setting.guarded);
        run_in(setting, [&] {
            SCOPED_TRACE(setting.name);
            ASSERT_NE(p.m, nullptr);
            uint32_t out = 0;
            int32_t quotient = 0;
            const uint64_t size = probe_memory_size(p.m);
            // Memory starts at 17 units of 65536 bytes, 1114112 in all, so the marker at 1<<20
            // (1048576) lies inside.
            ASSERT_EQ(size, 17u * 65536u);

            EXPECT_EQ(probe_write(p.m, 1 << 20, 1234), 0u);
            EXPECT_EQ(probe_read(p.m, 1 << 20, &out), 0u);
            EXPECT_EQ(out, 1234u);

            struct Fault {
                const char* what;
                std::function<uint32_t()> call;
            };
            // Reads are 4 bytes, so a read at size − 2 straddles the end. Depth 500 succeeds
            // below, so 501 is the first depth refused.
            const std::vector<Fault> faults = {
                {"read past the end", [&] { return probe_read(p.m, static_cast<uint32_t>(size) - 2, &out); }},
                {"read just past the end", [&] { return probe_read(p.m, static_cast<uint32_t>(size), &out); }},
                {"write far out", [&] { return probe_write(p.m, 0xfffffff0u, 1); }},
                {"write at the last address", [&] { return probe_write(p.m, 0xffffffffu, 1); }},
                {"unreachable", [&] { return probe_crash(p.m); }},
                {"division by zero", [&] { return probe_divide(p.m, 7, 0, &quotient); }},
                {"division overflowing", [&] { return probe_divide(p.m, INT32_MIN, -1, &quotient); }},
                {"NaN to an integer", [&] { return probe_truncate(p.m, NAN, &quotient); }},
                {"3e9 to an integer", [&] { return probe_truncate(p.m, 3e9f, &quotient); }},
                {"empty table slot", [&] { return probe_table_call(p.m, 0, &out); }},
                {"slot past the table", [&] { return probe_table_call(p.m, 40, &out); }},
                {"call depth 501", [&] { return probe_recurse(p.m, 501, &out); }},
                {"call depth 100000", [&] { return probe_recurse(p.m, 100000, &out); }},
            };
            // After every fault, the routine returns 1, the thread's depth is back to 0, a full
            // depth-500 recursion still works, and the marker survives.
            for (const Fault& f : faults) {
                EXPECT_EQ(f.call(), 1u) << f.what;
                EXPECT_EQ(probe_thread_depth(), 0u) << f.what;
                // The same thread enters again from the saved depth.
                EXPECT_EQ(probe_recurse(p.m, 500, &out), 0u) << f.what;
                EXPECT_EQ(out, 500u);
                EXPECT_EQ(probe_read(p.m, 1 << 20, &out), 0u);
                EXPECT_EQ(out, 1234u) << f.what;
            }
            EXPECT_EQ(probe_divide(p.m, 7, 2, &quotient), 0u);
            EXPECT_EQ(quotient, 3);
            // INT32_MIN / −1 overflows, but dividing by 1 is valid and returns INT32_MIN
            // unchanged.
            EXPECT_EQ(probe_divide(p.m, INT32_MIN, 1, &quotient), 0u);
            EXPECT_EQ(quotient, INT32_MIN);
            // Truncation goes toward zero. −2147483648.0f is exactly INT32_MIN and in range,
            // unlike 3e9.
            EXPECT_EQ(probe_truncate(p.m, -2.7f, &quotient), 0u);
            EXPECT_EQ(quotient, -2);
            EXPECT_EQ(probe_truncate(p.m, -2147483648.0f, &quotient), 0u);
            EXPECT_EQ(quotient, INT32_MIN);
            // Slot 0 is empty and 40 is past the table, but slot 1 holds a function that returns
            // 2.
            EXPECT_EQ(probe_table_call(p.m, 1, &out), 0u);
            EXPECT_EQ(out, 2u);
        });
    }
}

TEST(ModuleTraps, MemoryGrowsUpToItsMaximumOnly) {
    for (const CallSetting& setting : kCallSettings) {
        Probe p(setting.guarded);
        run_in(setting, [&] {
            SCOPED_TRACE(setting.name);
            uint32_t previous = 0;
            // Growth counts in 65536-byte units and reports the previous count: from 17, growing
            // by 3 gives 20.
            EXPECT_EQ(probe_grow(p.m, 3, &previous), 0u);
            EXPECT_EQ(previous, 17u);
            EXPECT_EQ(probe_memory_size(p.m), 20u * 65536u);
            uint32_t out = 1;
            EXPECT_EQ(probe_read(p.m, 20u * 65536u - 4, &out), 0u);
            EXPECT_EQ(out, 0u);                                      // grown memory is zeroed
            // The last valid 4-byte read starts at size − 4; starting at size − 2 runs past the
            // end.
            EXPECT_EQ(probe_read(p.m, 20u * 65536u - 2, &out), 1u);  // and ends where it says
            // 20 + 4077 = 4097 exceeds the 4096-unit maximum, so the call succeeds but reports
            // 0xffffffff and leaves the size unchanged.
            EXPECT_EQ(probe_grow(p.m, 4096 - 20 + 1, &previous), 0u);
            EXPECT_EQ(previous, 0xffffffffu);
            EXPECT_EQ(probe_memory_size(p.m), 20u * 65536u);
            // Growing by 0 just reports the current 20.
            EXPECT_EQ(probe_grow(p.m, 0, &previous), 0u);
            EXPECT_EQ(previous, 20u);
            if (!setting.guarded) return;  // a plain allocation of the maximum would be zeroed page by page
            // Growing to exactly 4096 units gives 4096 × 65536 = 268435456 bytes; the last 4 bytes
            // are usable, and a read at −3 crosses the end.
            EXPECT_EQ(probe_grow(p.m, 4096 - 20, &previous), 0u);
            EXPECT_EQ(previous, 20u);
            EXPECT_EQ(probe_write(p.m, 4096u * 65536u - 4, 5), 0u);
            EXPECT_EQ(probe_read(p.m, 4096u * 65536u - 4, &out), 0u);
            EXPECT_EQ(out, 5u);
            EXPECT_EQ(probe_read(p.m, 4096u * 65536u - 3, &out), 1u);
        });
    }
}

TEST(ModuleTraps, ATrapLeavesOtherInstancesAndTheHostUnhurt) {
    Probe a, b;
    // A marker in b shows that a's traps do not touch b's memory.
    ASSERT_EQ(probe_write(b.m, 4096, 99), 0u);
    Instance tolva;
    ASSERT_EQ(abi().prepare(tolva.h, 48000.0f, 64), 0u);
    // This host vector is never handed to any module; it must still hold 0.5 after a traps.
    std::vector<float> host_guard(64, 0.5f);
    std::vector<float> l = test_signal(64, 48000.0f, 5), r = l;

    EXPECT_EQ(probe_crash(a.m), 1u);
    EXPECT_EQ(probe_write(a.m, 0xffffff00u, 7), 1u);
    uint32_t out = 0;
    EXPECT_EQ(probe_read(b.m, 4096, &out), 0u);
    EXPECT_EQ(out, 99u);
    EXPECT_EQ(abi().process(tolva.h, l.data(), r.data(), 64), 0u);
    for (float v : host_guard) EXPECT_EQ(v, 0.5f);
}

// Each thread drives its own module instances, trapping on purpose in
// between; the output must match what one thread alone computes.
TEST(ModuleTraps, TwoThreadsRunTwoInstancesAtOnce) {
    // Each call makes its own Instance and Probe. With traps, after every block, a depth-600
    // recursion (above the 500 limit) and a crash must each return 1. Any other result returns
    // early, leaving out short so the comparison fails.
    auto render = [](bool with_traps, std::vector<float>& out) {
        Instance m;
        Probe p;
        if (abi().prepare(m.h, 48000.0f, 256) != 0) return;
        std::vector<float> in = test_signal(256 * 200, 48000.0f, 9);
        // out is cleared, so a vector can be reused across calls.
        out.clear();
        for (int block = 0; block < 200; ++block) {
            std::vector<float> l(in.begin() + block * 256, in.begin() + (block + 1) * 256), r = l;
            if (abi().process(m.h, l.data(), r.data(), 256) != 0) return;
            out.insert(out.end(), l.begin(), l.end());
            uint32_t depth_out = 0;
            if (with_traps && probe_recurse(p.m, 600, &depth_out) != 1) return;
            if (with_traps && probe_crash(p.m) != 1) return;
        }
    };
    std::vector<float> reference, first, second;
    render(false, reference);
    // The untrapped run must produce all 200 blocks, or comparing the threaded runs with it means
    // nothing.
    ASSERT_EQ(reference.size(), 256u * 200u);
    std::thread t1(render, true, std::ref(first));
    std::thread t2(render, true, std::ref(second));
    t1.join();
    t2.join();
    EXPECT_EQ(first, reference);
    EXPECT_EQ(second, reference);
}

#if !defined(_WIN32)
// An instance on a guard region, prepared here and played from a thread that
// blocks every signal, which runs the checked form on the same memory: the
// audio is the native build's bit for bit.
TEST(ModuleTraps, AThreadBlockingSignalsPlaysAGuardedInstanceBitForBit) {
    Instance m;
    EXPECT_EQ(tolva_routines_guarded(m.h) != 0, probe_guard_region_possible() != 0);
    TolvaState* native = tolva_native_create();
    ASSERT_EQ(abi().prepare(m.h, 48000.0f, 256), 0u);
    tolva_prepare(native, 48000.0f, 256);
    const std::vector<float> in = test_signal(256 * 100, 48000.0f, 11);
    // Prepared on this thread, then played on the signal-blocking thread. Parameters change on
    // blocks 4, 13, 22 and so on, with index block % 7.
    run_in(kCallSettings[std::size(kCallSettings) - 1], [&] {
        for (int block = 0; block < 100; ++block) {
            if (block % 9 == 4) {
                ASSERT_EQ(abi().set_param(m.h, block % 7, 25.0f), 0u);
                tolva_set_param(native, block % 7, 25.0f);
            }
            std::vector<float> l(in.begin() + block * 256, in.begin() + (block + 1) * 256), r = l;
            ASSERT_EQ(abi().process(m.h, l.data(), r.data(), 256), 0u);
            std::memcpy(native->left.data, &in[block * 256], 256 * sizeof(float));
            std::memcpy(native->right.data, &in[block * 256], 256 * sizeof(float));
            tolva_process(native, 256);
            ASSERT_EQ(std::memcmp(l.data(), native->left.data, 256 * sizeof(float)), 0) << block;
            ASSERT_EQ(std::memcmp(r.data(), native->right.data, 256 * sizeof(float)), 0) << block;
        }
    });
    tolva_native_destroy(native);
}

// What a child that runs out of address space reports in its exit status.
enum AddressSpaceEnd { kWentOn = 0, kNoLimit, kNeverRefused, kMadeTooFew, kMadeOnesFailed, kSpaceKept };

// Runs in the forked child, and its return value becomes the exit status. Under a 256 MiB
// address-space limit it creates up to 300 instances, checks that every one made can prepare and
// process, frees them, and tries again.
int create_until_refused() {
    // 256 << 20 is 268435456 bytes.
    if (!limit_address_space(rlim_t{256} << 20)) return kNoLimit;
    std::vector<void*> made;
    auto create_up_to_300 = [&]() -> size_t {
        // Clearing means made holds only this round's instances, which the second round relies on.
        made.clear();
        while (made.size() < 300) {
            void* h = abi().create();
            if (h == nullptr) break;
            made.push_back(h);
        }
        return made.size();
    };
    const size_t first = create_up_to_300();
    // Reaching 300 means the limit never caused a refusal, so nothing was tested; fewer than 10 is
    // too few to judge.
    if (first == 300) return kNeverRefused;
    if (first < 10) return kMadeTooFew;
    std::vector<float> l(64, 0.25f), r(64, 0.25f);
    for (void* h : made) {
        if (abi().prepare(h, 48000.0f, 64) != 0 || abi().process(h, l.data(), r.data(), 64) != 0)
            return kMadeOnesFailed;
    }
    for (void* h : made) abi().destroy(h);
    // made now holds the second round's instances, which the next line frees.
    const size_t again = create_up_to_300();
    for (void* h : made) abi().destroy(h);
    // A drop of up to 2 is tolerated: first 40 and again 38 gives 40 < 40, false, so it counts as
    // went-on; again 37 gives kSpaceKept.
    return again + 2 < first ? kSpaceKept : kWentOn;
}

// Past the address space, create gives null and nothing else ends: the
// instances made before it play, and once they are gone as many are made again.
TEST(TolvaRoutines, CreateGivesNullWhenTheAddressSpaceRunsOut) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory is far beyond any address-space limit";
#endif
    // Flushing first keeps buffered output from being written twice, once by each process after
    // fork.
    std::fflush(nullptr);
    const pid_t pid = fork();
    // _exit skips atexit handlers and test teardown in the child, so only the enum value reaches
    // the parent.
    if (pid == 0) _exit(create_until_refused());
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal fails here, so "nothing else ends" is checked as well as the
    // status.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), kWentOn);
}
#endif

}  // namespace
