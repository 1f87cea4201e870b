// Tolva.clap playing in the test host: rates and block sizes, automation,
// latency, offline rendering, saved state and real-time safety.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "clap-plugins/abi/clap_abi.h"
#include "engine/testing/realtime_counter.h"
#include "host/clap_host/plugin_instance.h"
#include "host/conformance/conformance.h"

namespace korvane {
namespace {

constexpr const char* kTolvaClap = KORVANE_TOLVA_CLAP;
constexpr const char* kTolvaId = "com.korvane.community.tolva";
// Seven names. The automation test runs once for each of them. The allocation test picks among
// them with t % 7, so that test depends on there being exactly seven.
constexpr const char* kParamNames[] = {"bite_db", "sputter", "gate_db", "mud_hz", "sub", "sub_hz", "out_db"};

std::shared_ptr<host::Module> tolva_module() {
    // The lambda runs only once per process, so every Player shares one loaded module. If loading
    // fails, the failure is recorded once and the null pointer is cached, so each later
    // Instance::create is handed null.
    static std::shared_ptr<host::Module> module = [] {
        std::string error;
        auto m = host::Module::load(kTolvaClap, &error);
        EXPECT_NE(m, nullptr) << error;
        return m;
    }();
    return module;
}

// A bass line with some noise on top, the same for every run.
float source(std::uint64_t n, double rate, int channel) {
    // The result depends only on n, rate and channel. Two players that have consumed the same
    // number of frames therefore feed the plugin identical bits, which the exact output
    // comparisons rely on.
    const double t = static_cast<double>(n) / rate;
    const double bass = 0.5 * std::sin(2.0 * M_PI * 55.0 * t) + 0.2 * std::sin(2.0 * M_PI * 110.0 * t + channel);
    // The 64-bit product is cut to 32 bits. hash % 2001 gives 0..2000, which the next line maps to
    // -1..1 and scales to ±0.01. For example, n = 0 and channel = 0 give hash 0, so the sample is
    // 0.5·0 + 0.2·0 − 0.01 = −0.01.
    const std::uint32_t hash = static_cast<std::uint32_t>(n * 2654435761u + static_cast<unsigned>(channel) * 97u);
    return static_cast<float>(bass + 0.01 * (static_cast<double>(hash % 2001) / 1000.0 - 1.0));
}

// One plugin instance with its own stereo buffers. frame counts the frames already played, so
// consecutive blocks continue the same source signal without a jump. level scales that input.
struct Player {
    std::unique_ptr<host::Instance> instance;
    // The capacity matches the maximum frame count passed to activate, so no block may exceed
    // 16384 frames.
    host::AudioBuffers buffers = host::AudioBuffers::stereo(16384);
    std::uint64_t frame = 0;
    double rate = 48000.0;
    float level = 1.0f;

    // Passing activate = false leaves the instance initialised but inactive, so a test can change
    // the render mode or try misuse before calling start().
    explicit Player(double sample_rate = 48000.0, bool activate = true) : rate(sample_rate) {
        std::string error;
        instance = host::Instance::create(tolva_module(), kTolvaId, &error);
        EXPECT_NE(instance, nullptr) << error;
        EXPECT_TRUE(instance->init());
        if (activate) start();
    }
    void start() {
        EXPECT_TRUE(instance->activate(rate, 1, 16384));
        EXPECT_TRUE(instance->start_processing());
    }
    // One block; appends the output to out (left then right interleaved).
    void play(std::uint32_t frames, std::vector<float>* out = nullptr, const host::EventList* in = nullptr,
              host::OutputEvents* events = nullptr) {
        for (std::uint32_t i = 0; i < frames; ++i) {
            // The input is indexed from the running frame, so a render split into blocks of 7
            // frames and one split into blocks of 1024 frames feed the same samples.
            buffers.input(0, 0)[i] = level * source(frame + i, rate, 0);
            buffers.input(0, 1)[i] = level * source(frame + i, rate, 1);
        }
        // The sentinel is far above 8, so any output sample the plugin leaves unwritten makes
        // all_finite fail.
        buffers.fill_outputs(12345.0f);
        // This ASSERT returns from play on failure, before frame advances or output is copied.
        ASSERT_EQ(instance->process(buffers, frames, in, events), CLAP_PROCESS_CONTINUE);
        instance->pump_all();
        // The frame count advances even when the caller discards the output.
        frame += frames;
        if (out == nullptr) return;
        for (std::uint32_t i = 0; i < frames; ++i) {
            out->push_back(buffers.output(0, 0)[i]);
            out->push_back(buffers.output(0, 1)[i]);
        }
    }
    std::vector<float> render(std::uint32_t total, std::uint32_t block) {
        std::vector<float> out;
        // The last block is shorter when block does not divide total. For 8192 frames in blocks of
        // 7, that is 1170 blocks of 7 and then one block of 2.
        for (std::uint32_t done = 0; done < total; done += block) play(std::min(block, total - done), &out);
        return out;
    }
    clap_id id(const char* name) const { return instance->find_param(name)->id; }
};

// The check also rejects magnitudes above 8, which catches the unwritten-output sentinel as well
// as NaN and infinity.
bool all_finite(const std::vector<float>& v) {
    for (float x : v)
        if (!std::isfinite(x) || std::fabs(x) > 8.0f) return false;
    return true;
}

// The sum of squares is taken in double. The tests treat a total above 1.0 as audible output.
double energy(const std::vector<float>& v) {
    double e = 0.0;
    for (float x : v) e += static_cast<double>(x) * x;
    return e;
}

TEST(TolvaPlay, PassesTheConformanceChecks) {
    const auto failures = host::conformance::run(kTolvaClap);
    EXPECT_TRUE(failures.empty()) << host::conformance::format(failures);
}

TEST(TolvaPlay, PlaysAtEveryRateAndBlockSize) {
    // reference is declared inside the rate loop, so each rate gets its own reference, taken from
    // its 1-frame-block render.
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        std::vector<float> reference;
        for (std::uint32_t block : {1u, 7u, 64u, 1024u, 4096u}) {
            Player player(rate);
            // The reported latency is expected to be 12 samples at every rate.
            EXPECT_EQ(player.instance->latency(), 12u);
            const std::vector<float> out = player.render(8192, block);
            ASSERT_TRUE(all_finite(out)) << rate << " " << block;
            EXPECT_GT(energy(out), 1.0) << rate << " " << block;
            // Without parameter changes the split into host blocks changes nothing.
            if (reference.empty())
                reference = out;
            else
                EXPECT_EQ(out, reference) << rate << " " << block;
        }
        Player varying(rate);
        std::vector<float> out;
        std::mt19937 random(7);
        // Blocks of 1..3000 frames come from a generator with a fixed seed, so the sizes repeat on
        // every run. left is the number of frames still missing from 8192; the loop ends once out
        // holds 2·8192 floats.
        while (out.size() < 2 * 8192) {
            const std::uint32_t left = 8192 - static_cast<std::uint32_t>(out.size() / 2);
            varying.play(std::min<std::uint32_t>(left, 1 + random() % 3000), &out);
        }
        EXPECT_EQ(out, reference) << rate << " with changing sizes";
    }
}

TEST(TolvaPlay, EveryParameterIsAutomatedAtItsGridFrame) {
    for (const char* name : kParamNames) {
        // plain never changes the parameter. one_block receives the change at time 165 inside one
        // 512-frame block. split receives it at time 0 of a second block that starts at frame 160.
        Player plain, one_block, split;
        for (Player* p : {&plain, &one_block, &split}) p->level = 0.1f;  // below the loudest gate threshold
        const host::ParamInfo info = *plain.instance->find_param(name);
        // The maximum is used as the target; the audibility check below needs the target to differ
        // from the parameter's starting value.
        const double target = info.max_value;
        std::vector<float> a, b, c;
        plain.play(512, &a);
        host::EventList late;
        late.add(host::param_value(165, info.id, target));  // applied at frame 160
        one_block.play(512, &b, &late);
        host::EventList now;
        now.add(host::param_value(0, info.id, target));
        split.play(160, &c);
        split.play(352, &c, &now);
        // An event stamped at 165 must act exactly like one stamped at the start of frame 160.
        // Changes therefore take effect on a grid frame at or before their own time, not at the
        // time they carry.
        EXPECT_EQ(b, c) << name << ": the change lands on frame 160";
        // 320 interleaved floats are the first 160 stereo frames, everything before the grid
        // frame.
        EXPECT_TRUE(std::equal(a.begin(), a.begin() + 320, b.begin())) << name << ": nothing changes before it";
        // 4096 more frames let even a smoothed or slow parameter change the output before the two
        // players are compared.
        one_block.play(4096, &b);
        plain.play(4096, &a);
        EXPECT_NE(a, b) << name << ": the parameter is heard";
        // The stored value must equal the target exactly.
        EXPECT_EQ(*one_block.instance->param_value(info.id), target) << name;
    }
}

TEST(TolvaPlay, HostValuesAreCheckedAndStored) {
    Player player;
    const clap_id bite = player.id("bite_db");
    host::EventList events;
    // 99 is above bite_db's range, and the check below expects it to be clamped to 40.
    events.add(host::param_value(0, bite, 99.0));
    // The NaN, the unknown id and the event in space 7 must all be ignored. gate_db and sub keep
    // their defaults of -50 and 50, the values a fresh save shows.
    events.add(host::param_value(3, player.id("gate_db"), std::nan("")));
    events.add(host::param_value(3, 12345u, 1.0));  // not a parameter
    events.add(host::in_space(host::param_value(4, player.id("sub"), 0.0), 7));
    std::vector<float> out;
    player.play(64, &out, &events);
    EXPECT_EQ(*player.instance->param_value(bite), 40.0);
    EXPECT_EQ(*player.instance->param_value(player.id("gate_db")), -50.0);
    EXPECT_EQ(*player.instance->param_value(player.id("sub")), 50.0);
    EXPECT_TRUE(all_finite(out));
}

TEST(TolvaPlay, OfflineRenderingSwapsTheDeviceAndKeepsPlaying) {
    Player realtime;
    // This player stays inactive so the render mode can be set before activation.
    Player offline(48000.0, false);
    const auto* render = offline.instance->extension<clap_plugin_render>(CLAP_EXT_RENDER);
    ASSERT_NE(render, nullptr);
    EXPECT_FALSE(render->has_hard_realtime_requirement(offline.instance->plugin()));
    EXPECT_TRUE(render->set(offline.instance->plugin(), CLAP_RENDER_OFFLINE));
    offline.start();
    // Offline rendering must produce the same bits as realtime rendering.
    EXPECT_EQ(offline.render(4096, 256), realtime.render(4096, 256));
    // Switching while active hands a fresh device to the audio thread.
    EXPECT_TRUE(render->set(realtime.instance->plugin(), CLAP_RENDER_OFFLINE));
    // Asking for the mode the plugin is already in is still accepted.
    EXPECT_TRUE(render->set(realtime.instance->plugin(), CLAP_RENDER_OFFLINE));
    const std::vector<float> after = realtime.render(4096, 256);
    EXPECT_TRUE(all_finite(after));
    EXPECT_GT(energy(after), 1.0);
}

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Saving and loading are run once with the whole stream at a time and once in small pieces, so
// partial reads and writes are exercised.
TEST(TolvaPlay, StateSurvivesSaveLoadSaveByteForByte) {
    for (host::StreamChunks chunks : {host::whole_stream, host::small_chunks}) {
        Player first;
        host::EventList events;
        events.add(host::param_value(0, first.id("bite_db"), 31.25));
        events.add(host::param_value(0, first.id("mud_hz"), 777.0));
        // Events are applied only when a block is processed, so 64 frames are played before
        // saving.
        first.play(64, nullptr, &events);
        const auto saved = first.instance->save_state(chunks);
        ASSERT_TRUE(saved.has_value());
        const std::string text(saved->begin(), saved->end());
        // rfind(prefix, 0) == 0 checks that the text starts with the prefix. The params are
        // written in name order, which is why bite_db and gate_db come first and the tail ends at
        // sub_hz.
        EXPECT_EQ(text.rfind(R"({"format":"korvane-plugin","version":1,"plugin":"com.korvane.community.tolva",)"
                             R"("engine":"0.9.2","params":{"bite_db":31.25,"gate_db":-50.0,)", 0),
                  0u)
            << text;
        EXPECT_NE(text.find(R"("out_db":0.0,"sputter":30.0,"sub":50.0,"sub_hz":110.0},"state":null})"),
                  std::string::npos)
            << text;
        Player second;
        ASSERT_TRUE(second.instance->load_state(*saved, chunks));
        // Saving the loaded state must reproduce the same bytes, so every field survives a round
        // trip unchanged.
        EXPECT_EQ(second.instance->save_state(chunks), saved);
        EXPECT_EQ(*second.instance->param_value(second.id("mud_hz")), 777.0);
        // A successful load must make the host rescan at least once.
        EXPECT_GE(second.instance->host().rescans().size(), 1u);
        second.render(1024, 256);
    }
}

TEST(TolvaPlay, BadStatesAreRefusedAndPlayingGoesOn) {
    Player reference, player;
    const auto good = *reference.instance->save_state();
    const std::string good_text(good.begin(), good.end());
    // The inputs cover empty and cut-off input, a wrong format, version or plugin, wrongly typed
    // values, trailing bytes, a 64 KiB number and a 64 KiB string ending in a control byte.
    std::vector<std::vector<std::uint8_t>> bad = {
        {},
        bytes_of(good_text.substr(0, good_text.size() / 2)),
        bytes_of(R"({"format":"other","version":1,"plugin":"com.korvane.community.tolva","params":{}})"),
        bytes_of(R"({"format":"korvane-plugin","version":2,"plugin":"com.korvane.community.tolva","params":{}})"),
        bytes_of(R"({"format":"korvane-plugin","version":1,"plugin":"com.korvane.compressor","params":{}})"),
        bytes_of(R"({"format":"korvane-plugin","version":"1","plugin":"com.korvane.community.tolva","params":{}})"),
        bytes_of(R"({"format":"korvane-plugin","version":1,"plugin":"com.korvane.community.tolva","params":{"sub":"x"}})"),
        bytes_of(R"({"format":"korvane-plugin","version":1,"plugin":"com.korvane.community.tolva","params":{"sub":NaN}})"),
        // A name the row does not have is checked as a value all the same.
        bytes_of(R"({"format":"korvane-plugin","version":1,"plugin":"com.korvane.community.tolva","params":{"zz":"x"}})"),
        bytes_of(good_text + "x"),
        bytes_of(good_text + std::string("\0GARBAGE\xff{{[", 13)),
        // A long number, and a fault after a long text, refused where they stand.
        bytes_of(R"({"format":"korvane-plugin","version":1,"plugin":"com.korvane.community.tolva","params":{"sub":)" +
                 std::string(1 << 16, '7') + "}}"),
        bytes_of(R"({"format":"korvane-plugin","version":1,"plugin":"com.korvane.community.tolva","engine":")" +
                 std::string(1 << 16, 'a') + "\x01\",\"params\":{}}"),
    };
    // A fixed seed makes the three 1 MiB random blobs the same on every run.
    std::mt19937_64 random(1234);
    for (int i = 0; i < 3; ++i) {
        std::vector<std::uint8_t> blob(1 << 20);
        for (auto& b : blob) b = static_cast<std::uint8_t>(random());
        bad.push_back(std::move(blob));
    }
    std::vector<float> expected, got;
    reference.play(256, &expected);
    player.play(256, &got);
    // reference never loads anything, while player attempts each bad state between blocks.
    // Identical output afterwards means a refused load changed neither parameters nor signal
    // state.
    for (const auto& state : bad) {
        EXPECT_FALSE(player.instance->load_state(state)) << std::string(state.begin(), state.begin() + std::min<std::size_t>(state.size(), 80));
        reference.play(256, &expected);
        player.play(256, &got);
    }
    EXPECT_EQ(got, expected);
    // The saved states must also match, so nothing from a refused load is stored.
    EXPECT_EQ(player.instance->save_state(), reference.instance->save_state());
}

TEST(TolvaPlay, StatesAreRepairedWhereTheyCanBe) {
    Player player;
    // Version 0, an out-of-range bite_db of 400, an unknown key, a missing mud_hz and a trailing
    // newline are all accepted and repaired.
    const std::string text = R"({"format":"korvane-plugin","version":0,"plugin":"com.korvane.community.tolva",)"
                             R"("params":{"bite_db":400,"sub":12.5,"unknown":3},"state":null})"
                             "\n";
    ASSERT_TRUE(player.instance->load_state(bytes_of(text)));
    EXPECT_EQ(*player.instance->param_value(player.id("bite_db")), 40.0);
    EXPECT_EQ(*player.instance->param_value(player.id("sub")), 12.5);
    EXPECT_EQ(*player.instance->param_value(player.id("mud_hz")), 1600.0);  // missing: its default
    // The array form gives the fields by position: format, version, plugin, engine, params, state.
    const std::string as_array =
        R"(["korvane-plugin",1,"com.korvane.community.tolva","0.9.2",{"sub":70.0},null])";
    ASSERT_TRUE(player.instance->load_state(bytes_of(as_array)));
    EXPECT_EQ(*player.instance->param_value(player.id("sub")), 70.0);
    // bite_db was 40 after the first load, but this state omits it, so it returns to its default
    // of 24. Each load resets every missing parameter rather than keeping the previous value.
    EXPECT_EQ(*player.instance->param_value(player.id("bite_db")), 24.0);
}

TEST(TolvaPlay, EveryLoadBeforeProcessingSucceedsAndTheLastOnePlays) {
    auto state = [](int i) {
        return bytes_of(R"({"format":"korvane-plugin","version":1,"plugin":"com.korvane.community.tolva",)"
                        R"("params":{"sub":)" + std::to_string(5 * i) + R"(,"bite_db":)" + std::to_string(i) + "}}");
    };
    Player stopped;  // active, and its host's transport never starts
    // All 21 loads succeed. The last one, i = 20, sets sub to 100 and bite_db to 20.
    for (int i = 0; i <= 20; ++i) ASSERT_TRUE(stopped.instance->load_state(state(i))) << i;
    EXPECT_EQ(*stopped.instance->param_value(stopped.id("sub")), 100.0);
    Player fresh;
    ASSERT_TRUE(fresh.instance->load_state(state(20)));
    // The player that loaded 21 times must play the same as one that loaded only the last state.
    EXPECT_EQ(stopped.render(4096, 512), fresh.render(4096, 512));
}

TEST(TolvaPlay, ANonFiniteSampleIsHeardAsSilenceAndLeavesNothingBehind) {
    // This repeats play() without the output sentinel, events or pump_all, so one input sample can
    // be overwritten after the source is written.
    auto play_after = [](float first_left) {
        Player player(48000.0);
        player.level = 0.5f;
        std::vector<float> out;
        for (int block = 0; block < 48; ++block) {
            for (std::uint32_t i = 0; i < 1000; ++i) {
                player.buffers.input(0, 0)[i] = player.level * source(player.frame + i, 48000.0, 0);
                player.buffers.input(0, 1)[i] = player.level * source(player.frame + i, 48000.0, 1);
            }
            if (block == 0) player.buffers.input(0, 0)[0] = first_left;  // the gate is still closed
            EXPECT_EQ(player.instance->process(player.buffers, 1000), CLAP_PROCESS_CONTINUE);
            player.frame += 1000;
            for (std::uint32_t i = 0; i < 1000; ++i) {
                out.push_back(player.buffers.output(0, 0)[i]);
                out.push_back(player.buffers.output(0, 1)[i]);
            }
        }
        return out;
    };
    const std::vector<float> clean = play_after(0.0f);
    // The last 1000 stereo frames must carry sound, so the equality below cannot pass on silence
    // alone.
    ASSERT_GT(energy(std::vector<float>(clean.end() - 2000, clean.end())), 1.0);
    // A single NaN or infinity as the first left sample must give output identical, bit for bit,
    // to a zero there.
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
        EXPECT_EQ(play_after(bad), clean) << bad;
}

// The host's reset leaves the plug-in as a fresh instance: fed the same
// input from then on, both play the same bits, the fresh one's start-up
// glides included.
TEST(TolvaPlay, AResetPlaysAsAFreshInstance) {
    Player played(48000.0);
    // 24007 frames in blocks of 256 are 93 full blocks and one of 199 frames, so the reset comes
    // in the middle of the usual block grid.
    played.render(24007, 256);
    played.instance->reset();
    Player fresh(48000.0);
    // The fresh player starts at the same source frame, so both players read identical input after
    // the reset.
    fresh.frame = played.frame;
    const std::vector<float> after = played.render(24000, 256);
    EXPECT_GT(energy(after), 1.0);
    EXPECT_EQ(after, fresh.render(24000, 256));
}

TEST(TolvaPlay, ProcessingAllocatesFreesAndLocksNothing) {
    Player player;
    // The first 1024 frames are played before counting begins.
    player.play(1024);
    host::EventList events;
    // There are 21 events at t = 0, 50, …, 1000. For example, t = 50 sets sputter (index 1) to 25,
    // and t = 100 sets gate_db (index 2) to 0. The same list is passed to each of the five blocks.
    for (std::uint32_t t = 0; t < 1024; t += 50)
        events.add(host::param_value(t, player.id(kParamNames[t % 7]), 0.5 * static_cast<double>(t % 100)));
    host::OutputEvents out;
    const auto* render = player.instance->extension<clap_plugin_render>(CLAP_EXT_RENDER);
    ASSERT_TRUE(render->set(player.instance->plugin(), CLAP_RENDER_OFFLINE));  // a device hand-over too
    // The input is filled once over the whole capacity, so no work on the test side runs while the
    // counter is live.
    for (std::uint32_t i = 0; i < player.buffers.capacity(); ++i) {
        player.buffers.input(0, 0)[i] = source(i, 48000.0, 0);
        player.buffers.input(0, 1)[i] = source(i, 48000.0, 1);
    }
    testing::RealtimeCounts counts;
    {
        testing::RealtimeCounter counter;
        // The block sizes are 1024, 1, 7, 4096 and 333 frames, all within the buffer capacity of
        // 16384.
        for (std::uint32_t frames : {1024u, 1u, 7u, 4096u, 333u}) {
            if (player.instance->process(player.buffers, frames, &events, &out) != CLAP_PROCESS_CONTINUE) break;
        }
        counts = counter.counts();
    }
    // pump_all runs after the counter's scope has closed, so its work is not counted.
    player.instance->pump_all();
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.locks, 0);
}

// The zeros above mean something only if the counter sees what the module
// allocates, whose operator new is its own: a save, into room reserved before.
TEST(TolvaPlay, TheCounterSeesWhatTheModuleAllocates) {
#if defined(_WIN32)
    GTEST_SKIP() << "on Windows only the test's own allocations are counted";
#endif
    Player player;
    const auto* state = player.instance->extension<clap_plugin_state>(CLAP_EXT_STATE);
    ASSERT_NE(state, nullptr);
    std::vector<char> room;
    // The stream below refuses any write beyond this reserve instead of growing the vector.
    // Nothing on the test side allocates while counting, so the counts come from the plugin's
    // save.
    room.reserve(std::size_t{1} << 20);
    const clap_ostream stream{&room, [](const clap_ostream* s, const void* from, uint64_t n) noexcept -> int64_t {
                                  auto& to = *static_cast<std::vector<char>*>(s->ctx);
                                  if (to.size() + n > to.capacity()) return -1;
                                  const auto* bytes = static_cast<const char*>(from);
                                  to.insert(to.end(), bytes, bytes + n);
                                  return static_cast<int64_t>(n);
                              }};
    testing::RealtimeCounts counts;
    bool saved = false;
    {
        testing::RealtimeCounter counter;
        saved = state->save(player.instance->plugin(), &stream);
        counts = counter.counts();
    }
    ASSERT_TRUE(saved);
    EXPECT_FALSE(room.empty());
    // The save is expected to both allocate and free. This shows the counter sees the module's
    // allocator, so the zero counts in the processing test carry meaning.
    EXPECT_GT(counts.allocations, 0);
    EXPECT_GT(counts.frees, 0);
}

TEST(TolvaPlay, MisusedCallbacksAreRefused) {
    Player player(48000.0, false);
    const clap_plugin* plugin = player.instance->plugin();
    // Rates of zero, negative and NaN are each refused.
    EXPECT_FALSE(plugin->activate(plugin, 0.0, 1, 1024));
    EXPECT_FALSE(plugin->activate(plugin, -1.0, 1, 1024));
    EXPECT_FALSE(plugin->activate(plugin, std::nan(""), 1, 1024));
    clap_process process{};
    // While inactive, process refuses both a zeroed clap_process and a null one.
    EXPECT_EQ(plugin->process(plugin, &process), CLAP_PROCESS_ERROR);
    EXPECT_EQ(plugin->process(plugin, nullptr), CLAP_PROCESS_ERROR);
    player.start();
    EXPECT_FALSE(plugin->activate(plugin, 48000.0, 1, 1024));  // already active
    EXPECT_EQ(plugin->get_extension(plugin, "clap.gui-nothing"), nullptr);
    EXPECT_EQ(plugin->get_extension(plugin, nullptr), nullptr);
    EXPECT_EQ(plugin->get_extension(plugin, CLAP_EXT_NOTE_PORTS), nullptr);
    const auto* params = player.instance->extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    double value = 0;
    EXPECT_FALSE(params->get_value(plugin, 1, &value));
    EXPECT_FALSE(params->get_value(plugin, player.id("sub"), nullptr));
    char text[8];
    EXPECT_FALSE(params->value_to_text(plugin, player.id("sub"), 1.0, text, 0));
    // mud_hz 2500 is written as "2.50", four characters plus the terminator, which fits the
    // capacity of 5.
    EXPECT_TRUE(params->value_to_text(plugin, player.id("mud_hz"), 2500.0, text, 5));
    EXPECT_STREQ(text, "2.50");
    EXPECT_FALSE(params->text_to_value(plugin, player.id("sub"), "\xff", &value));
    clap_param_info info{};
    // There are seven parameters, so index 7 is past the end. Index 3 is Mud, matching
    // kParamNames[3].
    EXPECT_FALSE(params->get_info(plugin, 7, &info));
    ASSERT_TRUE(params->get_info(plugin, 3, &info));
    EXPECT_STREQ(info.name, "Mud");
    // The flags must be exactly "automatable" and nothing more.
    EXPECT_EQ(info.flags, static_cast<uint32_t>(CLAP_PARAM_IS_AUTOMATABLE));
    const auto* state = player.instance->extension<clap_plugin_state>(CLAP_EXT_STATE);
    EXPECT_FALSE(state->save(plugin, nullptr));
    EXPECT_FALSE(state->load(plugin, nullptr));
    // Main-thread calls from another thread are refused.
    bool from_other_thread = true;
    std::thread([&] {
        from_other_thread = plugin->activate(plugin, 48000.0, 1, 1024) || params->count(plugin) != 0 ||
                            params->get_value(plugin, player.id("sub"), &value);
    }).join();
    EXPECT_FALSE(from_other_thread);
    // There is a single input port named Input.
    const auto ports = player.instance->audio_ports(true);
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].name, "Input");
    // The output port's in-place pair is 0.
    EXPECT_EQ(player.instance->audio_ports(false)[0].in_place_pair, 0u);
    EXPECT_EQ(player.instance->tail(), 2147483647u);
}

}  // namespace
}  // namespace korvane
