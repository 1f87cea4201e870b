// Tolva.vst3 as a VST3 host sees it, next to Tolva.clap: its bundle and
// exports, its class id, the same audio bit for bit, automation, latency,
// state both ways, hostile streams, counted entry and exit, and the
// validator's checks that need no SDK.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/json/parse.h"
#include "engine/platform/shared_library.h"
#include "engine/testing/realtime_counter.h"
#include "host/clap_host/plugin_instance.h"
#include "host/vst3_host/vst3_conformance.h"
#include "host/vst3_host/vst3_instance.h"
#include "modules/tolva/entry/command_output.h"

namespace korvane {
namespace {

using namespace host::vst3;

constexpr const char* kBundle = KORVANE_TOLVA_VST3;
constexpr const char* kClap = KORVANE_TOLVA_CLAP;
constexpr const char* kTolvaId = "com.korvane.community.tolva";
// This order is the controller's parameter order: ParametersAsTheControllerListsThem checks
// params[i] against kParamNames[i], and the realtime test picks names by index modulo 7.
constexpr const char* kParamNames[] = {"bite_db", "sputter", "gate_db", "mud_hz", "sub", "sub_hz", "out_db"};

// Path of the shared library inside the bundle, which the entry test opens directly, without the
// host wrapper.
std::string library() { return bundle_layout(kBundle).library; }

// EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions returning
// void; a failed load is reported and a null pointer is returned.
std::shared_ptr<Vst3Module> vst3() {
    std::string error;
    auto m = shared_module(kBundle, &error);
    EXPECT_NE(m, nullptr) << error;
    return m;
}

std::shared_ptr<host::Module> clap() {
    // The static initialiser loads Tolva.clap once per process and keeps it loaded, so every
    // ClapPlayer and every descriptor comparison shares one module.
    static std::shared_ptr<host::Module> module = [] {
        std::string error;
        auto m = host::Module::load(kClap, &error);
        EXPECT_NE(m, nullptr) << error;
        return m;
    }();
    return module;
}

// Takes the first class; ListsTolvaUnderTheNameBasedUuidOfItsClapId checks there is exactly one.
Uid tolva_cid() { return vst3()->classes().at(0).cid; }

// Both players map names through this one function, so a VST3 ParamID and a CLAP parameter id for
// the same name compare equal, which the bit-for-bit and state tests rely on.
ParamID id_of(const char* name) { return host::param_id_of_name(name); }

// A bass line with some noise on top, the same for every run.
float source(std::uint64_t n, double rate, int channel) {
    // The signal is computed from the frame index alone, with no generator state, so two players
    // that start at frame 0 are fed identical samples whatever their block sizes.
    const double t = static_cast<double>(n) / rate;
    // The channel shifts the phase of the 110 Hz partial by that many radians, so left and right
    // differ; together the two sines reach at most 0.7.
    const double bass = 0.5 * std::sin(2.0 * M_PI * 55.0 * t) + 0.2 * std::sin(2.0 * M_PI * 110.0 * t + channel);
    // The product is taken in 64 bits and truncated to 32, giving a value per frame and channel
    // without any shared random state.
    const auto hash = static_cast<std::uint32_t>(n * 2654435761u + static_cast<unsigned>(channel) * 97u);
    // hash % 2001 lies in 0..2000, so the noise term spans -0.01 to +0.01; for example, a
    // remainder of 1500 adds 0.01 * 0.5 = 0.005.
    return static_cast<float>(bass + 0.01 * (static_cast<double>(hash % 2001) / 1000.0 - 1.0));
}

// A parameter move at an absolute frame, as a normalised value.
struct Move {
    // Frames count from the start of the render, not the block; play turns them into block
    // offsets.
    std::uint64_t frame;
    const char* name;
    double normalized;
};

// Drives one Vst3Instance block by block and keeps the absolute frame, so Move points and the
// source signal line up across calls.
struct Vst3Player {
    // Declared before p, so by C++ member order it is destroyed after the instance.
    std::shared_ptr<Vst3Module> module = vst3();
    std::unique_ptr<Vst3Instance> p;
    AudioBuses buses{{2}, {2}, 8192};
    std::uint64_t frame = 0;
    double rate;
    // Scales only the input; the automation test lowers it and the silence test sets it to zero.
    float level = 1.0f;

    // With start false the instance is initialised but not started, so tests can query buses and
    // parameters before processing.
    explicit Vst3Player(double sample_rate = 48000.0, int32 mode = kRealtime, bool start = true) : rate(sample_rate) {
        std::string error;
        p = Vst3Instance::create(vst3(), tolva_cid(), &error);
        EXPECT_NE(p, nullptr) << error;
        EXPECT_TRUE(p->init());
        if (start) {
            EXPECT_TRUE(p->start(rate, 8192, mode));
        }
    }
    void play(int32 frames, std::vector<float>* out, const std::vector<Move>& moves = {}) {
        // Only moves inside [frame, frame + frames) are sent, as offsets into this block. With
        // frame 512 and 256 frames, a move at 700 lands at offset 188, so the whole list can be
        // passed on every call.
        ParameterChanges changes;
        for (const Move& m : moves)
            if (m.frame >= frame && m.frame < frame + static_cast<std::uint64_t>(frames))
                changes.add(id_of(m.name), static_cast<int32>(m.frame - frame), m.normalized);
        // Input is written fresh each block from the absolute frame, so the signal continues
        // without a seam across block boundaries.
        for (int32 i = 0; i < frames; ++i) {
            buses.input(0, 0)[i] = level * source(frame + static_cast<std::uint64_t>(i), rate, 0);
            buses.input(0, 1)[i] = level * source(frame + static_cast<std::uint64_t>(i), rate, 1);
        }
        // Outputs are pre-filled with 12345, so any sample the plug-in leaves unwritten shows up
        // and breaks the equality checks.
        buses.fill_outputs(12345.0f);
        ASSERT_EQ(p->process({&buses, frames, &changes}), kResultOk);
        frame += static_cast<std::uint64_t>(frames);
        // Passing null still processes the block and advances frame, but drops the audio.
        if (out == nullptr) return;
        // Samples are appended interleaved, left then right, so frame k sits at indices 2k and
        // 2k+1.
        for (int32 i = 0; i < frames; ++i) {
            out->push_back(buses.output(0, 0)[i]);
            out->push_back(buses.output(0, 1)[i]);
        }
    }
    // Renders from the current frame up to total and shortens the last block; with total 8192 and
    // block 1000 that is eight blocks of 1000 and one of 192.
    std::vector<float> render(std::uint64_t total, int32 block, const std::vector<Move>& moves = {}) {
        std::vector<float> out;
        while (frame < total) play(static_cast<int32>(std::min<std::uint64_t>(block, total - frame)), &out, moves);
        return out;
    }
    // Maps through the instance's own normalised-to-plain conversion; ClapPlayer uses it so both
    // sides receive the same parameter value.
    double plain(const char* name, double normalized) const { return p->plain_for(id_of(name), normalized); }
    // Reads the controller's view, which the tests expect to follow automation and loaded state.
    double normalized(const char* name) const { return p->controller()->getParamNormalized(id_of(name)); }
};

// The CLAP counterpart of Vst3Player, with the same source signal, output fill and interleaving,
// so their renders compare sample for sample; it has no level, so its input is always full scale.
struct ClapPlayer {
    std::unique_ptr<host::Instance> instance;
    host::AudioBuffers buffers = host::AudioBuffers::stereo(8192);
    std::uint64_t frame = 0;
    double rate;

    explicit ClapPlayer(double sample_rate = 48000.0) : rate(sample_rate) {
        std::string error;
        instance = host::Instance::create(clap(), kTolvaId, &error);
        EXPECT_NE(instance, nullptr) << error;
        EXPECT_TRUE(instance->init());
        EXPECT_TRUE(instance->activate(rate, 1, 8192));
        EXPECT_TRUE(instance->start_processing());
    }
    // Moves carry the plain values the VST3 side maps them to.
    void play(std::uint32_t frames, std::vector<float>* out, const std::vector<Move>& moves, const Vst3Player& mapping) {
        host::EventList events;
        for (const Move& m : moves)
            if (m.frame >= frame && m.frame < frame + frames)
                events.add(host::param_value(static_cast<std::uint32_t>(m.frame - frame), id_of(m.name),
                                             mapping.plain(m.name, m.normalized)));
        // CLAP expects input events in time order; sorting keeps each block valid even if the
        // moves list is not in frame order.
        events.sort_by_time();
        for (std::uint32_t i = 0; i < frames; ++i) {
            buffers.input(0, 0)[i] = source(frame + i, rate, 0);
            buffers.input(0, 1)[i] = source(frame + i, rate, 1);
        }
        buffers.fill_outputs(12345.0f);
        ASSERT_EQ(instance->process(buffers, frames, &events), CLAP_PROCESS_CONTINUE);
        instance->pump_all();
        frame += frames;
        for (std::uint32_t i = 0; i < frames; ++i) {
            out->push_back(buffers.output(0, 0)[i]);
            out->push_back(buffers.output(0, 1)[i]);
        }
    }
    std::vector<float> render(std::uint64_t total, std::uint32_t block, const std::vector<Move>& moves,
                              const Vst3Player& mapping) {
        std::vector<float> out;
        while (frame < total) play(static_cast<std::uint32_t>(std::min<std::uint64_t>(block, total - frame)), &out, moves, mapping);
        return out;
    }
};

// load_state takes byte vectors, so the textual hostile streams are built through this.
std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

TEST(TolvaVst3, BundleHoldsTheLibraryAndExportsTheEntryPointsAlone) {
    const BundleLayout layout = bundle_layout(kBundle);
    ASSERT_TRUE(layout.error.empty()) << layout.error;
    EXPECT_EQ(layout.stem, "Tolva");
    EXPECT_NE(layout.library.find("Tolva.vst3/Contents/x86_64-linux/Tolva.so"), std::string::npos);
    // nm lists the defined dynamic symbols, awk keeps the name column and sort fixes the order.
    // The expected string is therefore alphabetical, and any extra export breaks the match.
    const std::string symbols = testing::command_output("nm -D --defined-only '" + layout.library + "' | awk '{print $3}' | sort");
    EXPECT_EQ(symbols, "GetPluginFactory\nModuleEntry\nModuleExit\nclap_entry\n");

    // Its clap_entry serves CLAP hosts too.
    std::string error;
    // Loading the same .so as a CLAP module shows that one library serves both formats.
    auto as_clap = host::Module::load(layout.library, &error);
    ASSERT_NE(as_clap, nullptr) << error;
    const auto plugins = as_clap->plugins();
    ASSERT_EQ(plugins.size(), 1u);
    // Equal descriptors mean the CLAP side of the VST3 library announces the same plug-in as
    // Tolva.clap.
    EXPECT_EQ(plugins[0], clap()->plugins()[0]);
}

TEST(TolvaVst3, ListsTolvaUnderTheNameBasedUuidOfItsClapId) {
    // Python's uuid5 over the DNS namespace gives the reference CID. Its output is 32 upper-case
    // hex digits plus a newline, hence the size 33 and the newline appended in the comparisons
    // below.
    const std::string python = testing::command_output(
        "python3 -c 'import uuid; print(uuid.uuid5(uuid.NAMESPACE_DNS, \"com.korvane.community.tolva\").hex.upper())'");
    ASSERT_EQ(python.size(), 33u) << python;
    const std::vector<ClassInfo> classes = vst3()->classes();
    ASSERT_EQ(classes.size(), 1u);
    const ClassInfo& c = classes[0];
    EXPECT_EQ(tuid_hex(c.cid.bytes) + "\n", python);
    EXPECT_EQ(c.name, "Tolva");
    EXPECT_EQ(c.category, "Audio Module Class");
    EXPECT_EQ(c.sub_categories, "Fx");
    EXPECT_EQ(c.vendor, "Korvane");
    EXPECT_EQ(c.version, "0.9.2");
    EXPECT_EQ(c.sdk_version, "VST 3.7.14");
    EXPECT_EQ(c.cardinality, kManyInstances);
    EXPECT_EQ(c.flags, 0u);
    const PFactoryInfo info = vst3()->factory_info();
    EXPECT_STREQ(info.vendor, "Korvane");
    EXPECT_STREQ(info.email, "");
    EXPECT_EQ(info.flags, kUnicode);
    // The factory URL is checked against the CLAP descriptor's URL rather than against a fixed
    // string.
    EXPECT_EQ(std::string(info.url), clap()->plugins()[0].url);

    // moduleinfo.json must carry the same CID as the factory, so a host that scans the file and a
    // host that loads the library see one class.
    std::ifstream file(std::string(kBundle) + "/Contents/Resources/moduleinfo.json");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Result<json::Value> parsed = json::parse(text);
    ASSERT_TRUE(parsed.ok()) << text;
    const json::Value* classes_json = parsed.value().find("Classes");
    ASSERT_NE(classes_json, nullptr);
    ASSERT_EQ(classes_json->items.size(), 1u);
    EXPECT_EQ(classes_json->items[0].find("CID")->text + "\n", python);
    EXPECT_EQ(parsed.value().find("Name")->text, "Tolva");
}

TEST(TolvaVst3, PlaysTheSameAudioAsTolvaClapBitForBit) {
    // Some moves share a frame (37 and 3001), and most fall inside a block rather than on its
    // edge, so both same-frame ordering and offset handling are covered.
    const std::vector<Move> moves = {
        {0, "bite_db", 0.8},      {37, "mud_hz", 0.1},     {37, "sub", 0.9},       {515, "bite_db", 0.2},
        {515, "sputter", 0.7},    {700, "bite_db", 0.95},  {1023, "gate_db", 0.4}, {2047, "sub_hz", 0.3},
        {3001, "out_db", 0.55},   {3001, "mud_hz", 0.65},  {5000, "sputter", 0.0}, {7777, "bite_db", 0.5},
    };
    // Two rates, three block sizes and two process modes make 12 comparisons; 1000 does not divide
    // 8192, so a short final block is included.
    for (double rate : {44100.0, 48000.0}) {
        for (int32 block : {64, 256, 1000}) {
            for (int32 mode : {kRealtime, kOffline}) {
                Vst3Player v(rate, mode);
                ClapPlayer c(rate);
                const std::vector<float> a = v.render(8192, block, moves);
                // v serves only as the normalised-to-plain mapping; its frame position does not
                // matter here.
                const std::vector<float> b = c.render(8192, static_cast<std::uint32_t>(block), moves, v);
                ASSERT_EQ(a.size(), b.size());
                EXPECT_EQ(a, b) << rate << " Hz, blocks of " << block << (mode == kOffline ? ", offline" : "");
                // After the render, each parameter's last value must agree on both sides, not just
                // the audio.
                for (const char* name : kParamNames)
                    EXPECT_EQ(v.plain(name, v.normalized(name)), *c.instance->param_value(id_of(name))) << name;
            }
        }
    }
}

TEST(TolvaVst3, AutomationLandsOnTheFrameOfItsPoint) {
    for (const char* name : kParamNames) {
        // Three identical players per parameter: one untouched, one with the move mid-block, and
        // one with the same move at the start of a second block.
        Vst3Player plain, one_block, split;
        for (Vst3Player* p : {&plain, &one_block, &split}) p->level = 0.1f;  // below the loudest gate threshold
        std::vector<float> a, b, c;
        plain.play(512, &a);
        one_block.play(512, &b, {{165, name, 1.0}});  // the grid of 16 frames puts it at 160
        split.play(160, &c);
        split.play(352, &c, {{160, name, 1.0}});
        // Equal output from the mid-block move at 165 and the block-start move at 160 shows the
        // change takes effect at frame 160 in both.
        EXPECT_EQ(b, c) << name;
        // 320 interleaved samples are the 160 stereo frames before the point, where the move must
        // not be heard yet.
        EXPECT_TRUE(std::equal(a.begin(), a.begin() + 320, b.begin())) << name << ": nothing changes before it";
        // Another 4096 frames give every parameter time to be heard in the output.
        one_block.play(4096, &b);
        plain.play(4096, &a);
        EXPECT_NE(a, b) << name << ": the parameter is heard";
        EXPECT_EQ(one_block.normalized(name), 1.0) << name;
    }
}

TEST(TolvaVst3, ReportsLatencyTwelveAndAnEndlessTail) {
    Vst3Player player;
    EXPECT_EQ(player.p->latency(), 12u);
    EXPECT_EQ(player.p->processor()->getTailSamples(), kInfiniteTail);
    std::vector<float> out;
    player.play(1024, &out);
    // Processing must leave the reported latency as it was.
    EXPECT_EQ(player.p->latency(), 12u);
    // No restart request may reach the host handler; in VST3 a restart request is how a plug-in
    // announces a latency change.
    EXPECT_TRUE(player.p->handler().of(HandlerCall::restart).empty());
}

TEST(TolvaVst3, StateSavedByEitherSideLoadsInTheOther) {
    // Each round saves and loads both with default streams and with streams that move 17 bytes per
    // call, a chunking the hostile-stream test also treats as normal.
    for (StreamFaults chunks : {StreamFaults{}, StreamFaults{17}}) {
        Vst3Player v;
        std::vector<float> out;
        // 0.25 on bite_db maps to 10 dB and 1.0 on sub maps to 100%, the values checked on the
        // CLAP side below.
        v.play(64, &out, {{0, "bite_db", 0.25}, {10, "mud_hz", 0.5}, {20, "sub", 1.0}});
        const auto saved = v.p->save_state(chunks);
        ASSERT_TRUE(saved.has_value());
        const std::string text(saved->begin(), saved->end());
        // rfind with position 0 is a prefix test: the state is JSON that names its format, version
        // and plug-in id first.
        EXPECT_EQ(text.rfind(R"({"format":"korvane-plugin","version":1,"plugin":"com.korvane.community.tolva",)", 0), 0u) << text;

        ClapPlayer c;
        ASSERT_TRUE(c.instance->load_state(*saved));
        // The CLAP side re-saves the very same bytes, so the two formats share one state encoding.
        EXPECT_EQ(c.instance->save_state(), saved);
        EXPECT_EQ(*c.instance->param_value(id_of("bite_db")), 10.0);
        EXPECT_EQ(*c.instance->param_value(id_of("sub")), 100.0);

        host::EventList events;
        events.add(host::param_value(0, id_of("gate_db"), -20.0));
        events.add(host::param_value(0, id_of("out_db"), 6.0));
        std::vector<float> ignored;
        // One block is processed first; the gate and out changes then go straight into a second
        // process call at offset 0.
        c.play(64, &ignored, {}, v);
        ASSERT_EQ(c.instance->process(c.buffers, 64, &events), CLAP_PROCESS_CONTINUE);
        const auto from_clap = c.instance->save_state();
        ASSERT_TRUE(from_clap.has_value());
        Vst3Player back;
        ASSERT_TRUE(back.p->load_state(*from_clap, chunks));
        EXPECT_EQ(back.p->save_state(), from_clap);
        // -20 dB reads as 60/70: with 0.5 mapping to -45 dB (see the parameter test), the 70 dB
        // gate range starts at -80. bite_db keeps the 0.25 set before the round trip.
        EXPECT_DOUBLE_EQ(back.normalized("gate_db"), 60.0 / 70.0);
        EXPECT_DOUBLE_EQ(back.normalized("out_db"), 30.0 / 36.0);
        EXPECT_DOUBLE_EQ(back.normalized("bite_db"), 0.25);
    }
}

TEST(TolvaVst3, HostileStreamsAreRefusedAndNothingChanges) {
    Vst3Player reference, player;
    std::vector<float> expected, got;
    const std::vector<Move> moves = {{0, "sub", 0.75}};
    // The reference plays the same moves and never sees a load, so it shows what the player should
    // sound like after every refused stream.
    reference.play(256, &expected, moves);
    player.play(256, &got, moves);
    // good and before hold the same state: good is the byte vector the cases corrupt, and before
    // is the optional that later saves are compared with.
    const auto good = *player.p->save_state();
    const std::string good_text(good.begin(), good.end());
    const auto before = player.p->save_state();

    struct Hostile {
        const char* what;
        std::vector<std::uint8_t> bytes;
        StreamFaults faults;
    };
    // Each case is either bad bytes on a working stream or the good state on a stream that
    // misbehaves as its label says.
    std::vector<Hostile> hostile = {
        {"empty", {}, {}},
        {"cut in half", bytes_of(good_text.substr(0, good_text.size() / 2)), {}},
        {"another plug-in", bytes_of(R"({"format":"korvane-plugin","version":1,"plugin":"com.korvane.compressor","params":{}})"), {}},
        {"trailing junk", bytes_of(good_text + "x"), {}},
        {"fails after 10 bytes", good, StreamFaults{std::numeric_limits<int32>::max(), 10}},
        {"fails at once", good, StreamFaults{std::numeric_limits<int32>::max(), 0}},
        {"says it read more", good, StreamFaults{7, -1, true}},
        {"says it read -1", good, StreamFaults{7, -1, false, true}},
        {"never ends", {}, StreamFaults{std::numeric_limits<int32>::max(), -1, false, false, true}},
    };
    // A fixed seed makes the 1 MiB of random bytes the same on every run.
    std::mt19937_64 random(99);
    std::vector<std::uint8_t> blob(1 << 20);
    for (auto& b : blob) b = static_cast<std::uint8_t>(random());
    hostile.push_back({"random bytes", blob, {}});
    for (const Hostile& h : hostile) {
        // A refused load must leave the saved state byte for byte as before, and sub at its
        // automated 0.75.
        EXPECT_FALSE(player.p->load_state(h.bytes, h.faults)) << h.what;
        EXPECT_EQ(player.p->save_state(), before) << h.what;
        EXPECT_DOUBLE_EQ(player.normalized("sub"), 0.75) << h.what;
        // Both players keep playing between loads, so a partly applied load would show up as
        // diverging audio at the end.
        reference.play(256, &expected);
        player.play(256, &got);
    }
    // A null stream is refused outright.
    EXPECT_EQ(player.p->component()->setState(nullptr), kResultFalse);
    EXPECT_EQ(got, expected);
    // A stream that moves a few bytes per call is no fault.
    EXPECT_TRUE(player.p->load_state(good, StreamFaults{3}));
}

TEST(TolvaVst3, EntryAndExitAreCountedOverRepeatedLoads) {
    using Exit = bool (*)();
    using Factory = IPluginFactory* (*)();
    // Three full open, enter, exit and close cycles check that the counts start over each time the
    // library is loaded.
    for (int load = 0; load < 3; ++load) {
        std::string why;
        void* handle = platform::open_library(library(), &why);
        ASSERT_NE(handle, nullptr) << why;
        auto entry = reinterpret_cast<Vst3Module::EntryFn>(platform::library_symbol(handle, kModuleEntryName));
        auto exit = reinterpret_cast<Exit>(platform::library_symbol(handle, kModuleExitName));
        auto get_factory = reinterpret_cast<Factory>(platform::library_symbol(handle, "GetPluginFactory"));
        ASSERT_TRUE(entry && exit && get_factory);
#if defined(_WIN32)
        const auto enter = [&] { return entry(); };
#else
        // Outside Windows the module entry takes the library handle; on Windows it takes no
        // argument.
        const auto enter = [&] { return entry(handle); };
#endif
        // Both entries must succeed; the matching exits come after all objects are released.
        EXPECT_TRUE(enter());
        EXPECT_TRUE(enter());
        IPluginFactory* first = get_factory();
        IPluginFactory* second = get_factory();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first, second);  // one factory, a reference per call
        EXPECT_EQ(first->countClasses(), 1);
        void* obj = nullptr;
        ASSERT_EQ(first->createInstance(tolva_cid().bytes, IComponent::iid.bytes, &obj), kResultOk);
        auto* component = static_cast<IComponent*>(obj);
        HostApplication app;
        EXPECT_EQ(component->initialize(&app), kResultOk);
        EXPECT_EQ(component->terminate(), kResultOk);
        // After terminate, the component's release drops its last reference.
        EXPECT_EQ(component->release(), 0u);
        // The factory was fetched twice, so the first release leaves one reference and the second
        // frees it.
        EXPECT_EQ(second->release(), 1u);
        EXPECT_EQ(first->release(), 0u);
        EXPECT_TRUE(exit());
        EXPECT_TRUE(exit());
        // Two entries allow two exits; the count goes 2, 1, 0, and a third exit has nothing to
        // undo.
        EXPECT_FALSE(exit()) << "an exit without its entry";
        // The plug-in must have released every reference it took on the host application, leaving
        // only the test's own.
        EXPECT_EQ(app.refs(), 1u);
        platform::close_library(handle);
    }
}

TEST(TolvaVst3, ProcessingAllocatesFreesAndLocksNothing) {
    Vst3Player player;
    std::vector<float> out;
    // A warm-up block runs before counting, so work done on the first call is not counted.
    player.play(1024, &out);
    ParameterChanges changes;
    // Change points every 50 frames, 21 in all, cycling through the parameters by t % 7, with
    // values of t % 100 / 100, which is either 0 or 0.5.
    for (int32 t = 0; t < 1024; t += 50) changes.add(id_of(kParamNames[t % 7]), t, (t % 100) / 100.0);
    EventList events;
    ProcessContext context{};
    context.state = kPlaying | kTempoValid | kTimeSigValid | kProjectTimeMusicValid;
    context.sampleRate = 48000.0;
    context.tempo = 128.0;
    context.timeSigNumerator = 3;
    context.timeSigDenominator = 4;
    // counts is copied out before the counter's scope ends, and the checks run after it.
    testing::RealtimeCounts counts;
    {
        testing::RealtimeCounter counter;
        // The block sizes include 0, 1, odd sizes and 4096, and the same change list is reused for
        // each.
        for (int32 frames : {1024, 1, 7, 4096, 0, 333}) {
            // Stops at the first failed call; the counts then cover only the calls made so far.
            if (player.p->process({&player.buses, frames, &changes, nullptr, &events, nullptr, &context}) != kResultOk) break;
        }
        counts = counter.counts();
    }
    EXPECT_EQ(counts.allocations, 0);
    EXPECT_EQ(counts.frees, 0);
    EXPECT_EQ(counts.locks, 0);
}

TEST(TolvaVst3, BusesAndArrangements) {
    // Not started, so arrangements and sample size are checked before processing.
    Vst3Player player(48000.0, kRealtime, false);
    IComponent* c = player.p->component();
    EXPECT_EQ(c->getBusCount(kAudio, kInput), 1);
    EXPECT_EQ(c->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(c->getBusCount(kEvent, kInput), 0);
    EXPECT_EQ(c->getBusCount(kEvent, kOutput), 0);
    BusInfo in{}, out{};
    ASSERT_EQ(c->getBusInfo(kAudio, kInput, 0, in), kResultOk);
    ASSERT_EQ(c->getBusInfo(kAudio, kOutput, 0, out), kResultOk);
    EXPECT_EQ(narrow(in.name, 128), "Input");
    EXPECT_EQ(narrow(out.name, 128), "Output");
    EXPECT_EQ(in.channelCount, 2);
    EXPECT_EQ(in.busType, kMain);
    EXPECT_EQ(in.flags, kDefaultActive);
    // Only one stereo input with one stereo output is accepted; mono, another input arrangement,
    // or no output bus is refused.
    SpeakerArrangement stereo = arrangement::kStereo, mono = arrangement::kMono, surround = 0x3F;
    EXPECT_EQ(player.p->processor()->setBusArrangements(&stereo, 1, &stereo, 1), kResultTrue);
    EXPECT_EQ(player.p->processor()->setBusArrangements(&mono, 1, &mono, 1), kResultFalse);
    EXPECT_EQ(player.p->processor()->setBusArrangements(&surround, 1, &stereo, 1), kResultFalse);
    EXPECT_EQ(player.p->processor()->setBusArrangements(&stereo, 1, &stereo, 0), kResultFalse);
    SpeakerArrangement now = 0;
    EXPECT_EQ(player.p->processor()->getBusArrangement(kOutput, 0, now), kResultOk);
    EXPECT_EQ(now, arrangement::kStereo);
    // 64-bit samples are refused, both when asked directly and in setupProcessing.
    EXPECT_EQ(player.p->processor()->canProcessSampleSize(kSample64), kResultFalse);
    ProcessSetup doubles{kRealtime, kSample64, 512, 48000.0};
    EXPECT_EQ(player.p->processor()->setupProcessing(doubles), kResultFalse);
    void* requirements = nullptr;
    ASSERT_EQ(c->queryInterface(IProcessContextRequirements::iid.bytes, &requirements), kResultOk);
    auto* r = static_cast<IProcessContextRequirements*>(requirements);
    // The mask lets the plug-in ask for more, but tempo, time signature and transport must all be
    // requested.
    EXPECT_EQ(r->getProcessContextRequirements() & (kNeedTempo | kNeedTimeSignature | kNeedTransportState),
              kNeedTempo | kNeedTimeSignature | kNeedTransportState);
    // queryInterface added a reference, which is released here.
    r->release();
}

TEST(TolvaVst3, ParametersAsTheControllerListsThem) {
    Vst3Player player(48000.0, kRealtime, false);
    const std::vector<ParamSummary> params = player.p->params();
    ASSERT_EQ(params.size(), 7u);
    // Distinct titles (sub and sub_hz would both read Sub), each with its row's unit.
    const char* titles[] = {"Bite", "Sputter", "Gate", "Mud", "Sub", "Sub Hz", "Out"};
    const char* units[] = {"dB", "%", "dB", "Hz", "%", "Hz", "dB"};
    // Defaults as normalised values. For example, mud_hz's 1300/5700 lies on the 300 Hz plus 5700
    // Hz range that the 2.50 kHz check below uses, which is 1600 Hz.
    const double defaults[] = {24.0 / 40.0, 0.3, 30.0 / 70.0, 1300.0 / 5700.0, 0.5, 60.0 / 200.0, 24.0 / 36.0};
    for (std::size_t i = 0; i < 7; ++i) {
        const ParameterInfo& info = params[i].info;
        EXPECT_EQ(info.id, id_of(kParamNames[i]));
        EXPECT_EQ(params[i].title, titles[i]);
        EXPECT_EQ(params[i].units, units[i]);
        EXPECT_EQ(info.stepCount, 0);
        EXPECT_EQ(info.flags, kCanAutomate);
        EXPECT_DOUBLE_EQ(info.defaultNormalizedValue, defaults[i]) << kParamNames[i];
        EXPECT_DOUBLE_EQ(player.normalized(kParamNames[i]), defaults[i]);
    }
    IEditController* e = player.p->controller();
    String128 text{};
    // (2500 - 300) / 5700 is 2500 Hz on that range, shown in kHz with two decimals.
    ASSERT_EQ(e->getParamStringByValue(id_of("mud_hz"), (2500.0 - 300.0) / 5700.0, text), kResultOk);
    EXPECT_EQ(narrow(text, 128), "2.50 kHz");
    ParamValue n = 0.0;
    std::u16string typed = widen("45%");
    ASSERT_EQ(e->getParamValueByString(id_of("sputter"), typed.data(), n), kResultOk);
    EXPECT_DOUBLE_EQ(n, 0.45);
    std::u16string nonsense = widen("loud");
    EXPECT_EQ(e->getParamValueByString(id_of("sputter"), nonsense.data(), n), kResultFalse);
    // An unknown parameter id is refused.
    EXPECT_EQ(e->getParamStringByValue(12345, 0.5, text), kResultFalse);
    EXPECT_DOUBLE_EQ(e->normalizedParamToPlain(id_of("gate_db"), 0.5), -45.0);
    EXPECT_DOUBLE_EQ(e->plainParamToNormalized(id_of("gate_db"), -45.0), 0.5);
    // Before processing starts the controller's values are the plug-in's.
    EXPECT_EQ(e->setParamNormalized(id_of("sub"), 0.2), kResultOk);
    ClapPlayer c;
    // The controller value set before start reaches the saved state, so the CLAP side reads 0.2 as
    // 20%.
    ASSERT_TRUE(c.instance->load_state(*player.p->save_state()));
    EXPECT_EQ(*c.instance->param_value(id_of("sub")), 20.0);
    // NaN is refused as an invalid argument.
    EXPECT_EQ(e->setParamNormalized(id_of("sub"), std::nan("")), kInvalidArgument);
}

// Silence in, silence out: flagged, so a host may skip it; sound clears the flags.
TEST(TolvaVst3, SilentOutputCarriesTheSilenceFlags) {
    Vst3Player player;
    player.level = 0.0f;
    std::vector<float> out;
    player.play(512, &out);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x == 0.0f; }));
    // silenceFlags has one bit per channel, so 3 marks both stereo channels silent.
    EXPECT_EQ(player.buses.output_bus(0).silenceFlags, 3u);
    player.level = 1.0f;
    out.clear();
    player.play(512, &out);
    EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](float x) { return x != 0.0f; }));
    // Once the input is audible, neither channel may stay flagged.
    EXPECT_EQ(player.buses.output_bus(0).silenceFlags, 0u);
}

TEST(TolvaVst3, PassesTheValidatorsChecksThatNeedNoSdk) {
    const conformance::Report report = conformance::run(kBundle);
    EXPECT_TRUE(report.failures.empty()) << conformance::format(report.failures);
    // Exactly one warning is tolerated, and it must be the bypass-parameter check, so any new
    // warning fails the test.
    ASSERT_EQ(report.warnings.size(), 1u) << conformance::format(report.warnings);
    EXPECT_EQ(report.warnings[0].check, "params.bypass");
}

}  // namespace
}  // namespace korvane
