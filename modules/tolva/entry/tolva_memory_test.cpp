// Tolva.clap and Tolva.vst3 while memory runs out: at points spread over each
// phase of their life, every allocation from there on fails. The call gives
// its failure value and nothing ends; with memory back it works, and the
// instance plays finite audio and goes.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/testing/failing_allocations.h"
#include "engine/testing/forked_child.h"
#include "engine/testing/fresh_thread.h"
#include "host/conformance/memory_phases.h"
#include "host/vst3_host/host_objects.h"
#include "host/vst3_host/vst3_instance.h"
#include "host/vst3_host/vst3_module.h"

namespace korvane {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer only four points are tried per phase, the entry included.
constexpr std::int64_t kPoints = 4;  // only operator new fails there; each child is slow
constexpr std::int64_t kEntryPoints = kPoints;
#else
// Elsewhere, twelve points are spread over each phase's allocations.
constexpr std::int64_t kPoints = 12;
// The entry's one-time set-ups each meet a failure at a single allocation of
// their own: every one of the entry's allocations is tried.
constexpr std::int64_t kEntryPoints = 2000;
#endif

// The bundle is opened once per process and shared by every phase.
const host::ClapSubject& tolva() {
    static const host::ClapSubject subject = host::open_clap_subject(KORVANE_TOLVA_CLAP, "com.korvane.community.tolva");
    return subject;
}

class TolvaOutOfMemory : public ::testing::TestWithParam<host::ClapPhase> {};

TEST_P(TolvaOutOfMemory, FailsTheCallAndWorksOnceMemoryIsBack) {
    ASSERT_NE(tolva().entry, nullptr);
    // The entry phase tries kEntryPoints failure points; every other phase tries kPoints.
    const host::PhaseFindings found =
        host::check_clap_phase(tolva(), GetParam(), GetParam() == host::ClapPhase::entry ? kEntryPoints : kPoints);
    RecordProperty("allocations", std::to_string(found.allocations));
    // Each finding is reported as a separate failure, so one run lists them all.
    for (const std::string& wrong : found.wrong) ADD_FAILURE() << wrong;
}

// The malloc family can be made to fail only outside AddressSanitizer, which is why kPoints is
// smaller there.
TEST(TolvaOutOfMemory, TheMallocFamilyFailsWhereItCanBeReplaced) {
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_FALSE(testing::malloc_family_fails());
#else
    EXPECT_TRUE(testing::malloc_family_fails());
#endif
}

// One test per CLAP phase. Spaces in phase names become underscores, because gtest parameter names
// allow only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Phases, TolvaOutOfMemory,
                         ::testing::Values(host::ClapPhase::entry, host::ClapPhase::create, host::ClapPhase::text,
                                           host::ClapPhase::gui, host::ClapPhase::activate, host::ClapPhase::process,
                                           host::ClapPhase::save, host::ClapPhase::load),
                         [](const ::testing::TestParamInfo<host::ClapPhase>& test) {
                             std::string name = host::phase_name(test.param);
                             for (char& c : name)
                                 if (c == ' ') c = '_';
                             return name;
                         });

// ---- Tolva.vst3

using namespace host::vst3;

// The phases in the order of an object's life. run replays this order up to the phase under test.
enum class Vst3Phase { create, initialize, activate, process, get_state, set_state };

// These strings serve both as failure messages and as gtest parameter names, so they use only
// letters and underscores.
std::string vst3_phase_name(Vst3Phase phase) {
    switch (phase) {
        case Vst3Phase::create:
            return "createInstance";
        case Vst3Phase::initialize:
            return "initialize";
        case Vst3Phase::activate:
            return "setupProcessing_and_setActive";
        case Vst3Phase::process:
            return "process";
        case Vst3Phase::get_state:
            return "getState";
        case Vst3Phase::set_state:
            return "setState";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

constexpr Vst3Phase kVst3Order[] = {Vst3Phase::create,  Vst3Phase::initialize, Vst3Phase::activate,
                                    Vst3Phase::process, Vst3Phase::get_state,  Vst3Phase::set_state};
// Every setup and process call uses 512-sample blocks at 48 kHz.
constexpr int32 kVst3Block = 512;
// The get_state stream starts with this much room reserved, made while memory is still there.
constexpr std::size_t kStateBytes = std::size_t{1} << 20;

std::shared_ptr<Vst3Module> tolva_vst3() {
    static const std::shared_ptr<Vst3Module> module = shared_module(KORVANE_TOLVA_VST3);
    return module;
}

// What a failing call may answer.
bool is_failure(tresult r) { return r == kOutOfMemory || r == kResultFalse; }

// One object of the bundle through its phases; the host's side is made while
// memory is there, so that only the plug-in's allocations fail.
class Vst3Child {
public:
    // The first class in the bundle is the object under test.
    Vst3Child() : cid_(tolva_vst3()->classes().at(0).cid) {}
    // Tears down whatever state the object was left in, so a run that returns early still releases
    // it.
    ~Vst3Child() { go(); }

    // Runs every earlier phase with memory available and reports any failure among them. It then
    // prepares the target phase and attempts it with allocations failing from k on. A k of 0 is
    // the counting run: the call must succeed, and counted receives the number of allocations it
    // made.
    std::string run(Vst3Phase phase, std::int64_t k, std::int64_t* counted) {
        for (Vst3Phase before : kVst3Order) {
            if (before == phase) break;
            prepare(before);
            if (attempt(before) != kResultOk) return vst3_phase_name(before) + ", before, failed";
        }
        prepare(phase);
        testing::fail_allocations_from(k);
        const tresult failed = attempt(phase);
        const std::int64_t asked = testing::allow_allocations();
        if (counted != nullptr) *counted = asked;
        if (failed != kResultOk) {
            if (k == 0) return vst3_phase_name(phase) + " failed with memory to spare";
            // For process, any failure counts as wrong, whatever the failure point.
            if (phase == Vst3Phase::process) return "process failed or played a non-finite sample";
            // Other phases must answer kOutOfMemory or kResultFalse. They are then retried once
            // with memory back, after a fresh prepare.
            if (!is_failure(failed)) return vst3_phase_name(phase) + " answered " + std::to_string(failed);
            prepare(phase);
            if (attempt(phase) != kResultOk) return vst3_phase_name(phase) + " failed again once memory was back";
        }
        return play(phase);
    }

private:
    void prepare(Vst3Phase phase) {
        // The buses are built once, from the component's audio bus and channel counts, before any
        // allocation is made to fail.
        if (phase == Vst3Phase::process && !buses_) {
            std::vector<int32> ins, outs;
            for (BusDirection dir : {kInput, kOutput}) {
                for (int32 i = 0; i < component_->getBusCount(kAudio, dir); ++i) {
                    BusInfo info{};
                    component_->getBusInfo(kAudio, dir, i, info);
                    (dir == kInput ? ins : outs).push_back(info.channelCount);
                }
            }
            buses_ = std::make_unique<AudioBuses>(ins, outs, kVst3Block);
        }
        if (phase == Vst3Phase::process) {
            // The audio thread is made here, before failures begin, so creating it is not among
            // the failing allocations.
            audio_thread_ = std::make_unique<testing::FreshThread>([this] { return play_blocks(); });
        }
        if (phase == Vst3Phase::get_state) {
            std::vector<uint8_t> room;
            room.reserve(kStateBytes);
            out_ = std::make_unique<MemoryStream>(std::move(room));
        }
        // set_state reads a copy of the bytes that get_state wrote.
        if (phase == Vst3Phase::set_state && out_) in_ = std::make_unique<MemoryStream>(out_->bytes());
    }

    tresult attempt(Vst3Phase phase) {
        switch (phase) {
            case Vst3Phase::create: {
                void* made = nullptr;
                const tresult r = tolva_vst3()->factory()->createInstance(cid_.bytes, IComponent::iid.bytes, &made);
                // A success that returns no object is treated as an internal error.
                if (r == kResultOk && made == nullptr) return kInternalError;
                component_ = static_cast<IComponent*>(made);
                return r;
            }
            case Vst3Phase::initialize: {
                const tresult r = component_->initialize(&application_);
                if (r != kResultOk) return r;
                void* out = nullptr;
                // The processor interface is queried after initialize; its absence is reported as
                // kNoInterface.
                if (component_->queryInterface(IAudioProcessor::iid.bytes, &out) != kResultOk) return kNoInterface;
                processor_ = static_cast<IAudioProcessor*>(out);
                return r;
            }
            case Vst3Phase::activate: {
                ProcessSetup setup{kRealtime, kSample32, kVst3Block, 48000.0};
                if (const tresult r = processor_->setupProcessing(setup); r != kResultOk) return r;
                const tresult r = component_->setActive(1);
                // active_ decides whether go deactivates the object and whether play must activate
                // it.
                active_ = r == kResultOk;
                return r;
            }
            case Vst3Phase::process: {
                // std::exchange empties audio_thread_, so a prepared thread runs at most one
                // attempt. Without one, the blocks play on the calling thread.
                const bool played = audio_thread_ ? std::exchange(audio_thread_, nullptr)->run() : play_blocks();
                return played ? kResultOk : kInternalError;
            }
            case Vst3Phase::get_state:
                out_->rewind();
                return component_->getState(out_.get());
            case Vst3Phase::set_state:
                in_->rewind();
                return component_->setState(in_.get());
        }
        return kInternalError;
    }

    bool play_blocks() {
        // setProcessing(1) is called until it succeeds, then remembered.
        if (!processing_) processing_ = processor_->setProcessing(1) == kResultOk;
        if (!processing_) return false;
        bool finite = true;
        // Plays 8 blocks of a 0.3-amplitude sine that runs on across blocks and is offset by the
        // channel. Block 1, sample 0 of channel 0 is sin(0.05·512) = sin(25.6).
        for (int b = 0; b < 8; ++b) {
            for (int32 bus = 0; bus < buses_->input_count(); ++bus)
                for (int32 c = 0; c < buses_->input_bus(static_cast<std::size_t>(bus)).numChannels; ++c)
                    for (int32 i = 0; i < kVst3Block; ++i)
                        buses_->input(static_cast<std::size_t>(bus), c)[i] =
                            static_cast<float>(0.3 * std::sin(0.05 * (b * kVst3Block + i) + c));
            ProcessData data{};
            data.processMode = kRealtime;
            data.symbolicSampleSize = kSample32;
            data.numSamples = kVst3Block;
            data.numInputs = buses_->input_count();
            data.numOutputs = buses_->output_count();
            data.inputs = buses_->inputs();
            data.outputs = buses_->outputs();
            // A failing process stops at once. finite accumulates over every output sample of
            // every block.
            if (processor_->process(data) != kResultOk) return false;
            for (int32 bus = 0; bus < buses_->output_count(); ++bus)
                for (int32 c = 0; c < buses_->output_bus(static_cast<std::size_t>(bus)).numChannels; ++c)
                    for (int32 i = 0; i < kVst3Block; ++i)
                        finite = finite && std::isfinite(buses_->output(static_cast<std::size_t>(bus), c)[i]);
        }
        return finite;
    }

    // With memory back: the phases up to activation that are still to come,
    // then the object plays finite audio and goes.
    std::string play(Vst3Phase from) {
        // Only the phases after from and before activate are run again. From create, that is
        // initialize; from initialize or any later phase, the loop reaches activate first and runs
        // none.
        bool after = false;
        for (Vst3Phase later : kVst3Order) {
            if (later == Vst3Phase::activate) break;
            if (after) {
                prepare(later);
                if (attempt(later) != kResultOk)
                    return vst3_phase_name(later) + " failed after " + vst3_phase_name(from) + " once memory was back";
            }
            after = after || later == from;
        }
        prepare(Vst3Phase::process);
        // The object is activated here if the phase run never activated it.
        if (!active_) {
            ProcessSetup setup{kRealtime, kSample32, kVst3Block, 48000.0};
            if (processor_->setupProcessing(setup) != kResultOk || component_->setActive(1) != kResultOk)
                return "setActive failed once memory was back";
            active_ = true;
        }
        if (!play_blocks()) return "the object did not play finite audio once memory was back";
        // After playing, the object is torn down here, and the destructor's second call to go
        // returns early.
        go();
        return {};
    }

    void go() {
        // A null component means nothing was created or go has already run.
        if (component_ == nullptr) return;
        if (processing_) processor_->setProcessing(0);
        if (active_) component_->setActive(0);
        component_->terminate();
        // The processor came from queryInterface, which holds its own reference, so it is released
        // apart from the component.
        if (processor_ != nullptr) processor_->release();
        component_->release();
        component_ = nullptr;
        processor_ = nullptr;
        processing_ = active_ = false;
    }

    Uid cid_;
    HostApplication application_;
    IComponent* component_ = nullptr;
    IAudioProcessor* processor_ = nullptr;
    bool active_ = false;
    bool processing_ = false;
    std::unique_ptr<AudioBuses> buses_;
    std::unique_ptr<testing::FreshThread> audio_thread_;
    // out_ receives the state that getState writes; in_ is the copy that setState reads.
    std::unique_ptr<MemoryStream> out_, in_;
};

class TolvaVst3OutOfMemory : public ::testing::TestWithParam<Vst3Phase> {};

TEST_P(TolvaVst3OutOfMemory, FailsTheCallAndWorksOnceMemoryIsBack) {
    ASSERT_NE(tolva_vst3(), nullptr);
    const Vst3Phase phase = GetParam();
    // The counting run (k = 0) happens in a child process. The child answers "counted N" on
    // success, or a newline and the message on failure.
    const std::string told = testing::run_in_child([&] {
        std::int64_t counted = -1;
        std::string wrong = Vst3Child().run(phase, 0, &counted);
        return wrong.empty() ? "counted " + std::to_string(counted) : "\n" + wrong;
    });
    // "counted " is 8 characters, so the number starts at offset 8.
    ASSERT_TRUE(told.starts_with("counted ")) << told;
    const std::int64_t count = std::stoll(told.substr(8));
    RecordProperty("allocations", std::to_string(count));
    // With no allocations, k = 1 is tried alone. Otherwise spread_points picks kPoints failure
    // points across the count.
    const std::vector<std::int64_t> ks =
        count == 0 ? std::vector<std::int64_t>{1} : testing::spread_points(count, kPoints);
    for (std::int64_t k : ks) {
        // Each failure point runs in its own child with a new Vst3Child, so no state carries over
        // between points.
        const std::string wrong = testing::run_in_child([&] { return Vst3Child().run(phase, k, nullptr); });
        EXPECT_EQ(wrong, "") << vst3_phase_name(phase) << ", allocation " << k << " of " << count << " failing";
    }
}

// Test names come from vst3_phase_name.
INSTANTIATE_TEST_SUITE_P(Phases, TolvaVst3OutOfMemory, ::testing::ValuesIn(kVst3Order),
                         [](const ::testing::TestParamInfo<Vst3Phase>& test) { return vst3_phase_name(test.param); });

}  // namespace
}  // namespace korvane
