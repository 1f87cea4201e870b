// The adapter around the fixture plug-ins: a sidechain bus, stepped, list
// and read-only parameters, a latency change and its restart, notes into an
// instrument and out of a note effect, the entry's init and deinit over
// repeated loads, and the CLAP module found beside an adapter that has none.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "host/vst3_host/vst3_conformance.h"
#include "host/vst3_host/vst3_instance.h"

namespace korvane {
namespace {

using namespace host::vst3;
namespace fs = std::filesystem;

// Bundle and module paths come from compile definitions.
constexpr const char* kBuses = KORVANE_FIXTURE_BUSES;
constexpr const char* kAlone = KORVANE_FIXTURE_ALONE;
constexpr const char* kTolvaClap = KORVANE_TOLVA_CLAP;

// Records a test failure with the loader's error text when loading fails, but still returns the
// null to the caller.
std::shared_ptr<Vst3Module> buses() {
    std::string error;
    auto m = shared_module(kBuses, &error);
    EXPECT_NE(m, nullptr) << error;
    return m;
}

// One instance of a named fixture class, initialised against a host application that uses the
// fixture's run loop. The members are built in order and destroyed in reverse, so the module
// outlives the instance.
struct Fixture {
    std::shared_ptr<Vst3Module> module = buses();
    RunLoop loop;
    HostApplication app{&loop};
    std::unique_ptr<Vst3Instance> p;

    // Scans every class and keeps the last name match; an unknown name leaves p null and fails the
    // test, but the constructor still returns.
    explicit Fixture(const std::string& name) {
        for (const ClassInfo& c : module->classes())
            if (c.name == name) p = Vst3Instance::create(module, c.cid);
        EXPECT_NE(p, nullptr) << name;
        if (p) {
            EXPECT_TRUE(p->init(&app));
        }
    }
    // Destroys the instance first, then expects it to have removed every timer and returned every
    // reference it took, leaving one reference each on the loop and the application.
    ~Fixture() {
        p.reset();
        EXPECT_TRUE(loop.timers().empty());
        EXPECT_EQ(loop.refs(), 1u) << "the plug-in let go of the run loop";
        EXPECT_EQ(app.refs(), 1u);
    }
    // A failed getBusInfo is reported and the zero-initialised info is returned.
    BusInfo bus(MediaType type, BusDirection dir, int32 index) {
        BusInfo info{};
        EXPECT_EQ(p->component()->getBusInfo(type, dir, index, info), kResultOk);
        return info;
    }
};

TEST(AdapterBuses, TheSidechainIsAnAuxInputHeardOnceActivated) {
    Fixture f("Sidechain Gain");
    IComponent* c = f.p->component();
    ASSERT_EQ(c->getBusCount(kAudio, kInput), 2);
    ASSERT_EQ(c->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(c->getBusCount(kEvent, kInput), 0);
    const BusInfo main = f.bus(kAudio, kInput, 0), side = f.bus(kAudio, kInput, 1);
    EXPECT_EQ(narrow(main.name, 128), "Input");
    EXPECT_EQ(narrow(side.name, 128), "Sidechain");
    EXPECT_EQ(main.busType, kMain);
    EXPECT_EQ(side.busType, kAux);
    EXPECT_EQ(main.flags, kDefaultActive);
    // The aux bus is not active by default, unlike the main input.
    EXPECT_EQ(side.flags, 0u);
    SpeakerArrangement two[2] = {arrangement::kStereo, arrangement::kStereo}, out = arrangement::kStereo;
    // The arrangement count must match the bus count: two stereo inputs are accepted and a single
    // one is refused.
    EXPECT_EQ(f.p->processor()->setBusArrangements(two, 2, &out, 1), kResultTrue);
    EXPECT_EQ(f.p->processor()->setBusArrangements(two, 1, &out, 1), kResultFalse);

    ASSERT_TRUE(f.p->start(48000.0, 64));
    AudioBuses audio({2, 2}, {2}, 64);
    for (int32 ch = 0; ch < 2; ++ch)
        for (int32 i = 0; i < 64; ++i) {
            audio.input(0, ch)[i] = 0.25f;
            audio.input(1, ch)[i] = 0.125f;
        }
    ParameterChanges changes;
    changes.add(3, 0, 1.0);  // mix the sidechain in
    // Parameter 3 goes to 1 at frame 0, yet the output keeps only the main 0.25 because bus 1 is
    // still inactive.
    ASSERT_EQ(f.p->process({&audio, 64, &changes}), kResultOk);
    EXPECT_EQ(audio.output(0, 0)[10], 0.25f) << "an inactive bus is silent";
    // VST3 expects bus activation while the component is inactive, so processing is stopped, the
    // bus switched on, and activation and processing restarted.
    f.p->stop();
    ASSERT_EQ(c->activateBus(kAudio, kInput, 1, 1), kResultOk);
    ASSERT_TRUE(f.p->activate() && f.p->start_processing());
    ASSERT_EQ(f.p->process({&audio, 64}), kResultOk);
    // No changes are sent this time; the sidechain parameter keeps its 1 from the earlier block,
    // so frame 63 of channel 1 is 0.25 + 0.125 = 0.375.
    EXPECT_EQ(audio.output(0, 1)[63], 0.375f);
    // Silence flags on the sidechain: it is read as zeros whatever its buffer holds.
    audio.input_bus(1).silenceFlags = 3;
    ASSERT_EQ(f.p->process({&audio, 64}), kResultOk);
    // silenceFlags 3 sets the bits of both sidechain channels, leaving only the main input's 0.25.
    EXPECT_EQ(audio.output(0, 0)[0], 0.25f);
}

TEST(AdapterBuses, SteppedListAndReadOnlyParameters) {
    Fixture f("Sidechain Gain");
    const std::vector<ParamSummary> params = f.p->params();
    ASSERT_EQ(params.size(), 5u);
    struct Expected {
        const char* title;
        ParamID id;
        int32 steps;
        int32 flags;
        double def;
    };
    const Expected expected[] = {
        {"Gain", 1, 0, kCanAutomate, 24.0 / 36.0},
        {"Mode", 2, 3, kCanAutomate | kIsList, 1.0 / 3.0},
        {"Sidechain", 3, 1, kCanAutomate, 0.0},
        {"Latency", 4, 64, kCanAutomate, 0.0},
        {"Meter", 5, 0, kIsReadOnly | kIsHidden, 0.0},  // its CLAP id has bit 31 set
    };
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(params[i].title, expected[i].title);
        EXPECT_EQ(params[i].info.id, expected[i].id) << expected[i].title;
        EXPECT_EQ(params[i].info.stepCount, expected[i].steps) << expected[i].title;
        EXPECT_EQ(params[i].info.flags, expected[i].flags) << expected[i].title;
        EXPECT_DOUBLE_EQ(params[i].info.defaultNormalizedValue, expected[i].def) << expected[i].title;
    }
    IEditController* e = f.p->controller();
    EXPECT_EQ(e->getParamNormalized(5), 0.5);
    String128 text{};
    // Mode has 3 steps, so 2/3 is step 2; 0.74 × 3 = 2.22 also lands on step 2 whether rounded or
    // truncated.
    ASSERT_EQ(e->getParamStringByValue(2, 2.0 / 3.0, text), kResultOk);
    EXPECT_EQ(narrow(text, 128), "Hot");
    ASSERT_EQ(e->getParamStringByValue(2, 0.74, text), kResultOk);
    EXPECT_EQ(narrow(text, 128), "Hot");
    std::u16string broken = widen("Broken");
    ParamValue n = 0;
    // Parsing the title "Broken" gives 1.0, the last of the list's four entries.
    ASSERT_EQ(e->getParamValueByString(2, broken.data(), n), kResultOk);
    EXPECT_EQ(n, 1.0);
    // Latency spans 0 to 64 plain in 64 steps: 0.5 gives 32 and 16 gives 0.25.
    EXPECT_EQ(e->normalizedParamToPlain(4, 0.5), 32.0);
    EXPECT_EQ(e->plainParamToNormalized(4, 16.0), 0.25);
}

TEST(AdapterBuses, ALatencyChangeAsksTheHostToRestart) {
    Fixture f("Sidechain Gain");
    ASSERT_TRUE(f.p->start(48000.0, 64));
    EXPECT_EQ(f.p->latency(), 0u);
    ASSERT_EQ(f.loop.timers().size(), 1u) << "the adapter's own timer on the host context's loop";
    // Behaves as a host: on kLatencyChanged it stops, then reactivates and restarts processing,
    // calling back into the instance from inside the restart request.
    f.p->handler().on_restart = [&](int32 flags) {
        if (flags & kLatencyChanged) {  // as hosts do
            f.p->stop();
            EXPECT_TRUE(f.p->activate() && f.p->start_processing());
        }
    };
    AudioBuses audio({2, 2}, {2}, 64);
    ParameterChanges changes;
    // The latency parameter goes to 0.5 at frame 10, which the test later expects to read back as
    // 32 frames.
    changes.add(4, 10, 0.5);
    ASSERT_EQ(f.p->process({&audio, 64, &changes}), kResultOk);
    EXPECT_TRUE(f.p->handler().of(HandlerCall::restart).empty()) << "nothing is asked of the host from the audio thread";
    // Two timer ticks are allowed before the request is expected to reach the handler on the main
    // thread.
    f.loop.fire_timers();
    f.loop.fire_timers();
    const auto restarts = f.p->handler().of(HandlerCall::restart);
    ASSERT_EQ(restarts.size(), 1u);
    EXPECT_EQ(restarts[0].flags, kLatencyChanged);
    EXPECT_TRUE(restarts[0].on_main_thread);
    EXPECT_EQ(f.p->latency(), 32u);
    // A further tick must not send the request again.
    f.loop.fire_timers();
    EXPECT_EQ(f.p->handler().of(HandlerCall::restart).size(), 1u) << "once";
    EXPECT_EQ(f.loop.calls_off_main_thread(), 0u);
}

TEST(AdapterBuses, NotesReachTheInstrumentOnTheirFrames) {
    Fixture f("Impulse Synth");
    IComponent* c = f.p->component();
    EXPECT_EQ(c->getBusCount(kAudio, kInput), 0);
    ASSERT_EQ(c->getBusCount(kEvent, kInput), 1);
    const BusInfo notes = f.bus(kEvent, kInput, 0);
    EXPECT_EQ(notes.mediaType, kEvent);
    EXPECT_EQ(notes.channelCount, 16);
    EXPECT_EQ(narrow(notes.name, 128), "Notes");
    ASSERT_TRUE(f.p->start(48000.0, 64));
    AudioBuses audio({}, {2}, 64);
    EventList events;
    // The third note's offset of 100 lies past the 64-frame block, and the expected output puts it
    // on the last frame, 63.
    Event on = note_on(5, 60, 0.5f), off = note_off(9, 60, 0.25f), late = note_on(100, 62, 1.0f);
    events.addEvent(on);
    events.addEvent(off);
    events.addEvent(late);
    ASSERT_EQ(f.p->process({&audio, 64, nullptr, nullptr, &events}), kResultOk);
    for (int32 i = 0; i < 64; ++i) {
        // Channel 0 holds the note-on velocity on its frame, the negated note-off velocity on its
        // frame, and zero elsewhere.
        const float want = i == 5 ? 0.5f : i == 9 ? -0.25f : i == 63 ? 1.0f : 0.0f;
        EXPECT_EQ(audio.output(0, 0)[i], want) << i;
    }
    // Frames 5 and 63 of channel 1 read pitches 60 and 62 divided by 1000.
    EXPECT_FLOAT_EQ(audio.output(0, 1)[5], 0.06f);
    EXPECT_FLOAT_EQ(audio.output(0, 1)[63], 0.062f);
}

TEST(AdapterBuses, ANoteEffectsNotesGoToTheOutputEvents) {
    Fixture f("Note Echo");
    IComponent* c = f.p->component();
    EXPECT_EQ(c->getBusCount(kAudio, kInput) + c->getBusCount(kAudio, kOutput), 0);
    ASSERT_EQ(c->getBusCount(kEvent, kOutput), 1);
    EXPECT_EQ(narrow(f.bus(kEvent, kOutput, 0).name, 128), "Echo");
    ASSERT_TRUE(f.p->start(48000.0, 64));
    EventList in, out;
    Event on = note_on(7, 60, 1.0f), off = note_off(30, 60);
    in.addEvent(on);
    in.addEvent(off);
    // No audio buffers are passed, since the note effect has no audio buses.
    ASSERT_EQ(f.p->process({nullptr, 64, nullptr, nullptr, &in, &out}), kResultOk);
    // Each incoming event gives two out: pitch 60 comes out as 72 and then 84, the note-on at
    // frame 7 and the note-off at frame 30.
    ASSERT_EQ(out.events().size(), 4u);
    const Event& echo = out.events()[0];
    EXPECT_EQ(echo.type, kNoteOnEvent);
    EXPECT_EQ(echo.sampleOffset, 7);
    EXPECT_EQ(echo.noteOn.pitch, 72);
    EXPECT_EQ(echo.noteOn.velocity, 1.0f);
    EXPECT_EQ(out.events()[1].noteOn.pitch, 84) << "from MIDI";
    EXPECT_EQ(out.events()[2].type, kNoteOffEvent);
    EXPECT_EQ(out.events()[2].sampleOffset, 30);
    EXPECT_EQ(out.events()[3].noteOff.pitch, 84);
}

TEST(AdapterEntry, TheClapEntryIsInitialisedOnTheFirstEntryAndLetGoOnTheLastExit) {
    const std::string library = bundle_layout(kBuses).library;
    using Counts = void (*)(int*, int*);
    // Three rounds of dlopen check that init and deinit stay balanced across reloads of the same
    // library.
    for (int load = 0; load < 3; ++load) {
        // RTLD_LOCAL keeps the library's symbols out of the global namespace, so each round
        // resolves them through its own handle.
        void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr);
        auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(handle, "ModuleEntry"));
        auto exit = reinterpret_cast<bool (*)()>(dlsym(handle, "ModuleExit"));
        auto get_factory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(handle, "GetPluginFactory"));
        auto counts = reinterpret_cast<Counts>(dlsym(handle, "fixture_entry_counts"));
        ASSERT_TRUE(entry && exit && get_factory && counts);
        int init0 = 0, deinit0 = 0, init = 0, deinit = 0;
        // The totals may persist if dlclose leaves the library mapped, so each round compares
        // against its own starting values.
        counts(&init0, &deinit0);
        EXPECT_EQ(init0, deinit0) << "nothing left open by an earlier load";
        // An exit with no entry before it fails.
        EXPECT_FALSE(exit());
        EXPECT_TRUE(entry(handle));
        // A second entry succeeds without a second init, so init rises by exactly one.
        EXPECT_TRUE(entry(handle));
        counts(&init, &deinit);
        EXPECT_EQ(init, init0 + 1);
        IPluginFactory* factory = get_factory();
        ASSERT_NE(factory, nullptr);
        EXPECT_EQ(factory->countClasses(), 3);
        // The two exits balance the two entries, but the factory obtained in between still holds
        // the entry, so deinit has not run yet.
        EXPECT_TRUE(exit());
        EXPECT_TRUE(exit());
        counts(&init, &deinit);
        EXPECT_EQ(deinit, deinit0) << "a factory still holds the entry";
        // Releasing the factory's last reference is what runs the deinit.
        EXPECT_EQ(factory->release(), 0u);
        counts(&init, &deinit);
        EXPECT_EQ(init, init0 + 1);
        EXPECT_EQ(deinit, deinit0 + 1);
        // With everything balanced, one more exit has nothing to undo and fails.
        EXPECT_FALSE(exit());
        dlclose(handle);
    }
}

// The alone bundle copied under a temporary folder, with HOME and CLAP_PATH pointing where the test says.
class AdapterAlone : public ::testing::Test {
protected:
    // A folder per process under the test temp dir, removed first so a leftover from an earlier
    // run cannot interfere. HOME and CLAP_PATH are saved; HOME then points at an empty folder and
    // CLAP_PATH is cleared, keeping the user's own settings out of the lookup.
    void SetUp() override {
        root = fs::path(::testing::TempDir()) / ("adapter-alone-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "home");
        fs::create_directories(root / "plugins");
        fs::copy(kAlone, root / "plugins" / "Tolva.vst3", fs::copy_options::recursive);
        for (const char* name : {"HOME", "CLAP_PATH"})
            if (const char* v = std::getenv(name)) saved.emplace_back(name, v);
        setenv("HOME", (root / "home").c_str(), 1);
        unsetenv("CLAP_PATH");
    }
    void TearDown() override {
        // CLAP_PATH is cleared first because it was not saved when it was unset at SetUp.
        unsetenv("CLAP_PATH");
        for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
        fs::remove_all(root);
    }
    std::shared_ptr<Vst3Module> load(std::string* error) {
        // A fresh copy each time, so that every load starts with no CLAP side found.
        const fs::path bundle = root / "plugins" / ("Tolva.vst3");
        // The counter gives each copy a folder of its own within one test.
        const fs::path copy = root / ("copy" + std::to_string(copies++));
        fs::create_directories(copy);
        fs::copy(bundle, copy / "Tolva.vst3", fs::copy_options::recursive);
        // The CLAP module goes beside the copy only when the test has put one in plugins.
        if (fs::exists(root / "plugins" / "Tolva.clap")) fs::copy(root / "plugins" / "Tolva.clap", copy / "Tolva.clap");
        return Vst3Module::load((copy / "Tolva.vst3").string(), error);
    }
    fs::path root;
    std::vector<std::pair<std::string, std::string>> saved;
    int copies = 0;
};

TEST_F(AdapterAlone, WithoutAnEntryOfItsOwnItLoadsTheClapModuleBesideItOrOnTheSearchPath) {
    std::string error;
    // With no CLAP module beside the bundle or on the path, the bundle's entry refuses and the
    // loader reports exactly that text.
    EXPECT_EQ(load(&error), nullptr);
    EXPECT_EQ(error, "ModuleEntry refused");

    fs::copy(kTolvaClap, root / "plugins" / "Tolva.clap");
    auto beside = load(&error);
    ASSERT_NE(beside, nullptr) << error;
    const auto classes = beside->classes();
    ASSERT_EQ(classes.size(), 1u);
    EXPECT_EQ(classes[0].name, "Tolva");
    EXPECT_EQ(tuid_hex(classes[0].cid.bytes), "197178BEB24156A3B9C48902543638BF");
    auto instance = Vst3Instance::create(beside, classes[0].cid);
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(instance->init());
    EXPECT_EQ(instance->params().size(), 7u);
    ASSERT_TRUE(instance->start(48000.0, 256));
    // The 12-frame latency is the loaded CLAP module's, passed through the adapter.
    EXPECT_EQ(instance->latency(), 12u);
    // The instance is released before its module.
    instance.reset();
    beside.reset();

    fs::remove(root / "plugins" / "Tolva.clap");
    fs::create_directories(root / "clap");
    fs::copy(kTolvaClap, root / "clap" / "Tolva.clap");
    // The first CLAP_PATH entry does not exist, so the lookup has to go on to the second.
    setenv("CLAP_PATH", ("/nowhere:" + (root / "clap").string()).c_str(), 1);
    auto searched = load(&error);
    ASSERT_NE(searched, nullptr) << error;
    EXPECT_EQ(searched->classes().size(), 1u);
}

TEST(AdapterBuses, TheFixturesPassTheValidatorsChecksThatNeedNoSdk) {
    // An empty failure list means every check passed; otherwise format() prints them in the
    // failure message.
    const conformance::Report report = conformance::run(kBuses);
    EXPECT_TRUE(report.failures.empty()) << conformance::format(report.failures);
}

TEST(AdapterBuses, TheValidatorsChecksFindFaults) {
    const fs::path copy = fs::path(::testing::TempDir()) / ("broken-" + std::to_string(::getpid())) / "BrokenBuses.vst3";
    fs::remove_all(copy.parent_path());
    fs::create_directories(copy.parent_path());
    // The broken fixture is copied, so a resource file can be added without touching the build's
    // output.
    fs::copy(KORVANE_FIXTURE_BROKEN_BUSES, copy, fs::copy_options::recursive);
    fs::create_directories(copy / "Contents" / "Resources");
    {
        std::FILE* f = std::fopen((copy / "Contents" / "Resources" / "moduleinfo.json").c_str(), "w");
        ASSERT_NE(f, nullptr);
        // "Colour" is an unknown top-level key, which the first expected line reports.
        std::fputs(R"({"Name":"BrokenBuses","Version":"1","Factory Info":{},"Classes":[],"Colour":"red"})", f);
        std::fclose(f);
    }
    const conformance::Report report = conformance::run(copy.string());
    const std::string text = conformance::format(report.failures);
    EXPECT_NE(text.find("moduleinfo: top level: unknown key \"Colour\"\n"), std::string::npos) << text;
    // The broken class writes a NaN at frame 6 of a 7-frame block run at an uneven sample rate.
    EXPECT_NE(text.find("process.output [Sidechain Gain]: 7 frames at 1234.5678 Hz: bus 0 channel 0 frame 6 is nan\n"),
              std::string::npos)
        << text;
    // A path that does not exist fails at the bundle step, with a single line.
    EXPECT_EQ(conformance::format(conformance::run("/nowhere/None.vst3").failures),
              "bundle: /nowhere/None.vst3: not a folder\n");
    fs::remove_all(copy.parent_path());
}

}  // namespace
}  // namespace korvane
