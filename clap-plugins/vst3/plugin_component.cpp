// The component side: lifecycle, buses, processing and the component state.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "clap-plugins/vst3/plug_view.h"
#include "clap-plugins/vst3/plugin.h"
#include "clap-plugins/vst3/stream_bridge.h"
#include "clap-plugins/vst3/transport.h"
#include "clap-plugins/vst3/utf16.h"

namespace korvane::vst3 {
namespace {

// Size of the edit ring, and the reserve of main_edits_, so a main-side drain of a full ring fits
// without reallocation.
constexpr uint32_t kEditRingCapacity = 1024;
// Channel count reported for each note bus, in place of the audio cap of two.
constexpr int32 kEventBusChannels = 16;

// Audio buses hold at most two channels, so only a zero-channel port maps to kEmpty: 1 gives
// kMono, 2 gives kStereo, 0 gives kEmpty.
SpeakerArrangement arrangement_of(int32 channels) {
    return channels == 1 ? arrangement::kMono : channels == 2 ? arrangement::kStereo : arrangement::kEmpty;
}

// Passes the plug-in's answer through unchanged, so an unsupported extension leaves the member
// null and callers must check it.
template <class Extension>
const Extension* extension(const clap_plugin* plugin, const char* id) {
    return static_cast<const Extension*>(plugin->get_extension(plugin, id));
}

// Null for any media type or direction other than the four known pairs; every caller checks for
// it.
std::vector<Bus>* buses_of(std::vector<Bus>& audio_in, std::vector<Bus>& audio_out, std::vector<Bus>& event_in,
                           std::vector<Bus>& event_out, MediaType type, BusDirection dir) {
    if (type == kAudio) return dir == kInput ? &audio_in : dir == kOutput ? &audio_out : nullptr;
    if (type == kEvent) return dir == kInput ? &event_in : dir == kOutput ? &event_out : nullptr;
    return nullptr;
}

}  // namespace

Vst3Plugin::Vst3Plugin(const ClapSide& side, const ClassRecord& record, FUnknown* factory_context)
    : side_(side), record_(record), factory_context_(Owned<FUnknown>::share(factory_context)) {}

// Terminate first so the CLAP plug-in is destroyed while the side that created it is still held.
Vst3Plugin::~Vst3Plugin() {
    terminate();
    release_side();
}

// Both FUnknown and IPluginBase answer with the IComponent base, so every face reports one
// identity; IEditController answers with the nested controller.
tresult KORVANE_VST3_API Vst3Plugin::queryInterface(const TUID asked, void** obj) noexcept {
    if (obj == nullptr) return kInvalidArgument;
    if (asked == nullptr) return no_interface(obj);
    if (answer<FUnknown>(asked, static_cast<IComponent*>(this), obj) ||
        answer<IPluginBase>(asked, static_cast<IComponent*>(this), obj) ||
        answer<IComponent>(asked, static_cast<IComponent*>(this), obj) ||
        answer<IAudioProcessor>(asked, static_cast<IAudioProcessor*>(this), obj) ||
        answer<IProcessContextRequirements>(asked, static_cast<IProcessContextRequirements*>(this), obj) ||
        answer<IEditController>(asked, static_cast<IEditController*>(&controller_), obj))
        return kResultOk;
    return no_interface(obj);
}

uint32 KORVANE_VST3_API Vst3Plugin::addRef() noexcept { return ++refs_; }

uint32 KORVANE_VST3_API Vst3Plugin::release() noexcept {
    const uint32 left = --refs_;
    if (left == 0) delete this;
    return left;
}

// Compares with the thread recorded by initialize; plugin_ guards against a stale id once
// terminate has run.
bool Vst3Plugin::on_main_thread() const { return plugin_ != nullptr && std::this_thread::get_id() == main_thread_; }

// ---- lifecycle ----

tresult KORVANE_VST3_API Vst3Plugin::initialize(FUnknown* context) noexcept {
    return host_call([&]() -> tresult {
        // A second initialize without terminate is refused rather than creating another instance.
        if (plugin_ != nullptr) return kResultFalse;
        // This thread becomes the CLAP main thread for the instance's whole life.
        main_thread_ = std::this_thread::get_id();
        // Used when the host offers no IHostApplication, fails getName, or gives an empty or
        // unconvertible name.
        host_name_ = "VST3 host";
        if (Owned<IHostApplication> app{query<IHostApplication>(context)}) {
            String128 name{};
            if (app->getName(name) == kResultOk)
                if (auto text = from_utf16(name, 128); text && !text->empty()) host_name_ = *text;
        }
        // Only the core host callbacks are set here; other host extensions are reached through
        // host_get_extension.
        host_ = {CLAP_VERSION_INIT,
                 this,
                 host_name_.c_str(),
                 "",
                 "",
                 "",
                 host_get_extension,
                 host_request_restart,
                 host_request_process,
                 host_request_callback};
        // Created by the CLAP id stored in this class record.
        const clap_plugin* plugin = side_.plugins->create_plugin(side_.plugins, &host_, record_.clap_id.c_str());
        // Nothing is stored yet, so a failed create leaves the object uninitialised.
        if (plugin == nullptr) return kResultFalse;
        // Stored before init so host callbacks made during init already see the plug-in.
        plugin_ = plugin;
        // A failed init destroys the instance and clears plugin_, which lets the host try
        // initialize again.
        if (!plugin->init(plugin)) {
            plugin->destroy(plugin);
            plugin_ = nullptr;
            return kResultFalse;
        }
        // A failure from here on leaves nothing initialised, so the host may initialise again.
        try {
            // Allocation failures surface here; terminate undoes partial work and the exception is
            // rethrown to host_call.
            take_plugin(context);
        } catch (...) {
            terminate();
            throw;
        }
        return kResultOk;
    });
}

// The rest of initialize, once the plug-in is made and initialised.
void Vst3Plugin::take_plugin(FUnknown* context) {
    const clap_plugin* plugin = plugin_;
    // Each extension may be null; every later use checks its pointer first.
    params_ = extension<clap_plugin_params>(plugin, CLAP_EXT_PARAMS);
    state_ = extension<clap_plugin_state>(plugin, CLAP_EXT_STATE);
    latency_ = extension<clap_plugin_latency>(plugin, CLAP_EXT_LATENCY);
    tail_ = extension<clap_plugin_tail>(plugin, CLAP_EXT_TAIL);
    render_ = extension<clap_plugin_render>(plugin, CLAP_EXT_RENDER);
    gui_ = extension<clap_plugin_gui>(plugin, CLAP_EXT_GUI);
    timer_support_ = extension<clap_plugin_timer_support>(plugin, CLAP_EXT_TIMER_SUPPORT);
    fd_support_ = extension<clap_plugin_posix_fd_support>(plugin, CLAP_EXT_POSIX_FD_SUPPORT);

    // The parameter table must be read before the value array and gesture flags are sized to it.
    table_ = ParamTable::read(plugin, params_, extension<korvane_plugin_param_units>(plugin, KORVANE_EXT_PARAM_UNITS));
    values_ = std::make_unique<std::atomic<double>[]>(table_.size());
    gesture_open_.assign(table_.size(), false);
    // Fills values_ from the plug-in before any event adapter reads them.
    refresh_values();
    read_buses();
    block_events_ = std::make_unique<InputEvents>();
    main_events_ = std::make_unique<InputEvents>(16);
    output_events_ = std::make_unique<OutputEvents>(table_, values_.get());
    main_output_events_ = std::make_unique<OutputEvents>(table_, values_.get());
    // Both ring ends come from one ring_new call, so producer and consumer share one buffer.
    auto edits = ring_new<Edit>(kEditRingCapacity);
    edits_out_ = std::move(edits.producer);
    edits_in_ = std::move(edits.consumer);
    main_edits_.reserve(kEditRingCapacity);

    // Handlers from an earlier session are dropped; the host sets them again through the
    // controller.
    handler_.reset();
    handler2_.reset();
    // The initialize context's run loop is preferred; the service timer starts only when the link
    // attaches.
    Owned<IRunLoop> loop{query<IRunLoop>(context)};
    if (!loop) loop = Owned<IRunLoop>(query<IRunLoop>(factory_context_.get()));
    if (loop && context_loop_.attach(loop.get())) start_service_timer(context_loop_);
}

tresult KORVANE_VST3_API Vst3Plugin::terminate() noexcept {
    return host_call([&]() -> tresult {
        if (plugin_ == nullptr) return kResultOk;
        // The editor is dropped while the plug-in is still alive, before deactivation and
        // destruction.
        if (view_ != nullptr) view_->drop_editor();
        // Deactivation goes through setActive so processing is stopped before deactivate.
        if (active_) setActive(false);
        const clap_plugin* plugin = plugin_;
        // Destroyed before the run-loop links and adapters below are cleared.
        plugin->destroy(plugin);
        plugin_ = nullptr;
        params_ = nullptr;
        state_ = nullptr;
        latency_ = nullptr;
        tail_ = nullptr;
        render_ = nullptr;
        gui_ = nullptr;
        timer_support_ = nullptr;
        fd_support_ = nullptr;
        view_loop_.detach();
        context_loop_.detach();
        service_timer_ = CLAP_INVALID_ID;
        handler2_.reset();
        handler_.reset();
        output_events_.reset();
        main_output_events_.reset();
        block_events_.reset();
        main_events_.reset();
        edits_out_.reset();
        edits_in_.reset();
        // Emptied together with values_ so no table entry outlives its value slot.
        table_ = ParamTable();
        values_.reset();
        audio_in_.clear();
        audio_out_.clear();
        event_in_.clear();
        event_out_.clear();
        // No pending request from this session can be acted on by a later one.
        requests_.store(0);
        return kResultOk;
    });
}

// ---- buses ----

void Vst3Plugin::read_buses() {
    // Cleared first, so a plug-in without port extensions reports no buses.
    audio_in_.clear();
    audio_out_.clear();
    event_in_.clear();
    event_out_.clear();
    if (const auto* ports = extension<clap_plugin_audio_ports>(plugin_, CLAP_EXT_AUDIO_PORTS);
        ports != nullptr && ports->count != nullptr && ports->get != nullptr) {
        for (bool input : {true, false}) {
            std::vector<Bus>& buses = input ? audio_in_ : audio_out_;
            // A port whose info cannot be read is skipped, so indices count only readable ports.
            const uint32_t count = ports->count(plugin_, input);
            for (uint32_t i = 0; i < count; ++i) {
                clap_audio_port_info info{};
                if (!ports->get(plugin_, i, input, &info)) continue;
                Bus bus;
                // strnlen bounds the copy to the fixed array, even when the name is not
                // terminated.
                bus.name.assign(info.name, strnlen(info.name, sizeof info.name));
                if (bus.name.empty()) bus.name = input ? "Input" : "Output";
                // Wider ports are reported as stereo: a 6-channel port becomes a 2-channel bus.
                bus.channels = static_cast<int32>(std::min<uint32_t>(info.channel_count, 2));
                // Only the first port can be main, and only if flagged; a flagged second port
                // after an unflagged first one is auxiliary.
                bus.type = buses.empty() && (info.flags & CLAP_AUDIO_PORT_IS_MAIN) ? kMain : kAux;
                // Auxiliary buses start inactive, matching the kDefaultActive flag given only to
                // main buses in getBusInfo.
                bus.active = bus.type == kMain;
                buses.push_back(std::move(bus));
            }
        }
    }
    // At most one note bus per direction, whatever the port count; its name comes from port 0.
    if (const auto* ports = extension<clap_plugin_note_ports>(plugin_, CLAP_EXT_NOTE_PORTS);
        ports != nullptr && ports->count != nullptr && ports->get != nullptr) {
        for (bool input : {true, false}) {
            // A direction without note ports gets no event bus.
            if (ports->count(plugin_, input) == 0) continue;
            clap_note_port_info info{};
            Bus bus;
            if (ports->get(plugin_, 0, input, &info)) bus.name.assign(info.name, strnlen(info.name, sizeof info.name));
            if (bus.name.empty()) bus.name = input ? "Notes" : "Notes Out";
            bus.channels = kEventBusChannels;
            (input ? event_in_ : event_out_).push_back(std::move(bus));
        }
    }
}

int32 KORVANE_VST3_API Vst3Plugin::getBusCount(MediaType type, BusDirection dir) noexcept {
    return host_call(int32{0}, [&]() -> int32 {
        const std::vector<Bus>* buses = buses_of(audio_in_, audio_out_, event_in_, event_out_, type, dir);
        return buses ? static_cast<int32>(buses->size()) : 0;
    });
}

tresult KORVANE_VST3_API Vst3Plugin::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) noexcept {
    return host_call([&]() -> tresult {
        const std::vector<Bus>* buses = buses_of(audio_in_, audio_out_, event_in_, event_out_, type, dir);
        // Negative and past-the-end indices are both rejected before indexing.
        if (buses == nullptr || index < 0 || static_cast<std::size_t>(index) >= buses->size()) return kInvalidArgument;
        const Bus& b = (*buses)[static_cast<std::size_t>(index)];
        // Zeroed so fields not set below read as zero.
        std::memset(&bus, 0, sizeof bus);
        bus.mediaType = type;
        bus.direction = dir;
        bus.channelCount = b.channels;
        // The name is converted into the host's fixed 128-unit buffer.
        to_utf16(b.name, bus.name, 128);
        bus.busType = b.type;
        bus.flags = b.type == kMain ? uint32{kDefaultActive} : 0u;
        return kResultOk;
    });
}

// Routing between buses is not described to the host.
tresult KORVANE_VST3_API Vst3Plugin::getRoutingInfo(RoutingInfo&, RoutingInfo&) noexcept { return kNotImplemented; }

tresult KORVANE_VST3_API Vst3Plugin::activateBus(MediaType type, BusDirection dir, int32 index, TBool state) noexcept {
    return host_call([&]() -> tresult {
        std::vector<Bus>* buses = buses_of(audio_in_, audio_out_, event_in_, event_out_, type, dir);
        if (buses == nullptr || index < 0 || static_cast<std::size_t>(index) >= buses->size()) return kInvalidArgument;
        (*buses)[static_cast<std::size_t>(index)].active = state != 0;
        return kResultOk;
    });
}

// Only the current layout is accepted: counts must match and each bus must get its own
// arrangement, so a stereo bus accepts only kStereo.
tresult KORVANE_VST3_API Vst3Plugin::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                        SpeakerArrangement* outputs, int32 numOuts) noexcept {
    return host_call([&]() -> tresult {
        if (plugin_ == nullptr || active_ || numIns < 0 || numOuts < 0) return kResultFalse;
        if (static_cast<std::size_t>(numIns) != audio_in_.size() ||
            static_cast<std::size_t>(numOuts) != audio_out_.size())
            return kResultFalse;
        if ((numIns > 0 && inputs == nullptr) || (numOuts > 0 && outputs == nullptr)) return kResultFalse;
        for (int32 i = 0; i < numIns; ++i)
            if (inputs[i] != arrangement_of(audio_in_[static_cast<std::size_t>(i)].channels)) return kResultFalse;
        for (int32 i = 0; i < numOuts; ++i)
            if (outputs[i] != arrangement_of(audio_out_[static_cast<std::size_t>(i)].channels)) return kResultFalse;
        // kResultTrue tells the host its arrangement was taken as given.
        return kResultTrue;
    });
}

tresult KORVANE_VST3_API Vst3Plugin::getBusArrangement(BusDirection dir, int32 index,
                                                       SpeakerArrangement& arr) noexcept {
    return host_call([&]() -> tresult {
        // Event buses have no speaker arrangement, so only the audio lists are consulted.
        const std::vector<Bus>* buses = dir == kInput ? &audio_in_ : dir == kOutput ? &audio_out_ : nullptr;
        if (buses == nullptr || index < 0 || static_cast<std::size_t>(index) >= buses->size()) return kInvalidArgument;
        arr = arrangement_of((*buses)[static_cast<std::size_t>(index)].channels);
        return kResultOk;
    });
}

// The controller lives in this same object, so no separate controller class is named.
tresult KORVANE_VST3_API Vst3Plugin::getControllerClassId(TUID) noexcept { return kResultFalse; }

// Every I/O mode is accepted and ignored.
tresult KORVANE_VST3_API Vst3Plugin::setIoMode(IoMode) noexcept { return kResultOk; }

// Only 32-bit processing is offered; process rejects other sample sizes.
tresult KORVANE_VST3_API Vst3Plugin::canProcessSampleSize(int32 symbolicSampleSize) noexcept {
    return host_call([&]() -> tresult { return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse; });
}

// ---- activation and processing ----

tresult KORVANE_VST3_API Vst3Plugin::setupProcessing(ProcessSetup& setup) noexcept {
    return host_call([&]() -> tresult {
        // Setup changes while active are refused, since activation used the previous values.
        if (plugin_ == nullptr || active_) return kResultFalse;
        // A NaN rate fails the positive test and infinity fails isfinite, so both are rejected.
        if (setup.symbolicSampleSize != kSample32 || !(setup.sampleRate > 0.0) || !std::isfinite(setup.sampleRate) ||
            setup.maxSamplesPerBlock < 0)
            return kResultFalse;
        setup_ = setup;
        // The plug-in is told offline or realtime mode before activation.
        if (render_ != nullptr && render_->set != nullptr)
            render_->set(plugin_, setup.processMode == kOffline ? CLAP_RENDER_OFFLINE : CLAP_RENDER_REALTIME);
        return kResultOk;
    });
}

tresult KORVANE_VST3_API Vst3Plugin::setActive(TBool state) noexcept {
    return host_call([&]() -> tresult {
        // CLAP requires activation and deactivation on the main thread, so other threads get
        // kResultFalse.
        if (plugin_ == nullptr || !on_main_thread()) return kResultFalse;
        // A repeated state is reported as success without calling the plug-in.
        if ((state != 0) == active_) return kResultOk;
        // Hosts without a run loop still get what the plug-in set aside freed.
        answer_callback();
        if (state == 0) {
            // Stopping is required before deactivate; exchange ensures one stop_processing per
            // start.
            if (clap_started_.exchange(false)) plugin_->stop_processing(plugin_);
            processing_.store(false);
            plugin_->deactivate(plugin_);
            active_ = false;
            return kResultOk;
        }
        // A block size of 0 becomes 1, so activation always gets a positive maximum frame count.
        const auto largest = static_cast<uint32_t>(std::max(setup_.maxSamplesPerBlock, 1));
        // The scratch first: an activation that runs out of memory leaves the plug-in inactive.
        zeros_.assign(largest, 0.0f);
        std::size_t channels = 0;
        // One pointer slot per input channel across all buses: two stereo inputs give 4 slots.
        for (const Bus& b : audio_in_) channels += static_cast<std::size_t>(b.channels);
        in_channels_.assign(channels, nullptr);
        clap_in_.assign(audio_in_.size(), clap_audio_buffer{});
        clap_out_.assign(audio_out_.size(), clap_audio_buffer{});
        // A failed activation leaves active_ false while the scratch stays allocated for a later
        // attempt.
        if (!plugin_->activate(plugin_, setup_.sampleRate, 1, largest)) return kResultFalse;
        steady_time_ = 0;
        active_ = true;
        // Latency is snapshotted at activation; getLatencySamples refreshes it only on the main
        // thread.
        reported_latency_ = latency_ && latency_->get ? latency_->get(plugin_) : 0;
        return kResultOk;
    });
}

tresult KORVANE_VST3_API Vst3Plugin::setProcessing(TBool state) noexcept {
    return host_call([&]() -> tresult {
        // While inactive, stopping is a harmless success and starting is refused.
        if (plugin_ == nullptr || !active_) return state == 0 ? kResultOk : kResultFalse;
        processing_.store(state != 0);
        // Turning processing off stops CLAP processing right away if process had started it.
        if (state == 0 && clap_started_.exchange(false)) plugin_->stop_processing(plugin_);
        return kResultOk;
    });
}

uint32 KORVANE_VST3_API Vst3Plugin::getLatencySamples() noexcept {
    return host_call(uint32{0}, [&]() -> uint32 {
        // Off the main thread the last snapshot is returned, because the latency extension is
        // called only on the main thread.
        if (on_main_thread() && latency_ != nullptr && latency_->get != nullptr)
            reported_latency_ = latency_->get(plugin_);
        return reported_latency_;
    });
}

uint32 KORVANE_VST3_API Vst3Plugin::getTailSamples() noexcept {
    return host_call(uint32{0}, [&]() -> uint32 {
        if (plugin_ == nullptr || tail_ == nullptr || tail_->get == nullptr) return kNoTail;
        const uint32_t tail = tail_->get(plugin_);
        // CLAP reports an infinite tail as a value at or above INT32_MAX; e.g. 4294967295 becomes
        // kInfiniteTail, while 48000 passes through.
        return tail >= 2147483647u ? kInfiniteTail : tail;
    });
}

// The same fixed set of context fields is requested for every block.
uint32 KORVANE_VST3_API Vst3Plugin::getProcessContextRequirements() noexcept { return kContextNeeds; }

// A call with frames and at least one output channel, or one for a plug-in without audio outputs.
bool Vst3Plugin::processing_audio(const ProcessData& data) const {
    // Zero or negative sample counts never reach the plug-in's process.
    if (data.numSamples <= 0) return false;
    // A plug-in without audio outputs still processes, e.g. a note effect.
    if (audio_out_.empty()) return true;
    if (data.outputs == nullptr) return false;
    for (int32 i = 0; i < data.numOutputs; ++i)
        if (data.outputs[i].numChannels > 0 && data.outputs[i].channelBuffers32 != nullptr) return true;
    return false;
}

tresult KORVANE_VST3_API Vst3Plugin::process(ProcessData& data) noexcept {
    return host_call([&]() -> tresult {
        // Processing before initialize or activation is refused.
        if (plugin_ == nullptr || !active_) return kNotInitialized;
        if (data.symbolicSampleSize != kSample32) return kInvalidArgument;
        // Recorded so the audio-thread check can compare against the thread that really runs
        // process.
        audio_thread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        if (!clap_started_.load(std::memory_order_relaxed)) {
            if (!plugin_->start_processing(plugin_)) return kResultFalse;
            clap_started_.store(true, std::memory_order_relaxed);
            // Marks processing as on even when the host never called setProcessing.
            processing_.store(true, std::memory_order_release);  // for hosts that never say so
        }
        // Clamped so a negative count is handled as 0 frames in gather and the frame count.
        const int32 frames = std::max(data.numSamples, 0);
        // Host parameter changes and events are converted into CLAP input events for this block,
        // with values_ updated as they are read.
        block_events_->gather(table_, data.inputParameterChanges, data.inputEvents, frames, values_.get());
        output_events_->set_targets(
            {&edits_out_, nullptr, data.outputParameterChanges, event_out_.empty() ? nullptr : data.outputEvents});
        // Flags are cleared first, so a block that ends early reports no silence.
        for (int32 i = 0; i < data.numOutputs && data.outputs != nullptr; ++i) data.outputs[i].silenceFlags = 0;

        // Without audio, only parameter events are exchanged through flush.
        if (!processing_audio(data)) {
            if (params_ != nullptr && params_->flush != nullptr)
                params_->flush(plugin_, block_events_->clap(), output_events_->clap());
            return kResultOk;
        }

        std::size_t channel = 0;
        for (std::size_t p = 0; p < clap_in_.size(); ++p) {
            clap_audio_buffer& b = clap_in_[p];
            b = clap_audio_buffer{};
            const Bus& bus = audio_in_[p];
            const std::size_t first = channel;
            // The offset advances before any skip, so each bus keeps its own slots in
            // in_channels_.
            channel += static_cast<std::size_t>(bus.channels);
            if (!bus.active || static_cast<int32>(p) >= data.numInputs || data.inputs == nullptr) continue;
            const AudioBusBuffers& host = data.inputs[p];
            if (host.numChannels <= 0 || host.channelBuffers32 == nullptr) continue;
            // Never more than the bus was declared with: a host giving 4 channels to a stereo bus
            // passes 2.
            const auto n = static_cast<uint32_t>(std::min(host.numChannels, bus.channels));
            // Substitution needs zeros_ to cover the block, which holds when frames stay within
            // maxSamplesPerBlock.
            const bool substitute = host.silenceFlags != 0 && static_cast<std::size_t>(frames) <= zeros_.size();
            for (uint32_t c = 0; c < n; ++c)
                in_channels_[first + c] =
                    substitute && (host.silenceFlags >> c & 1u) ? zeros_.data() : host.channelBuffers32[c];
            b.data32 = &in_channels_[first];
            b.channel_count = n;
            // Silence bits beyond the channels passed are dropped: n = 2 keeps bits 0 and 1 only.
            b.constant_mask = substitute ? host.silenceFlags & ((uint64_t{1} << n) - 1) : 0;
        }
        for (std::size_t p = 0; p < clap_out_.size(); ++p) {
            clap_audio_buffer& b = clap_out_[p];
            b = clap_audio_buffer{};
            if (!audio_out_[p].active || static_cast<int32>(p) >= data.numOutputs || data.outputs == nullptr) continue;
            const AudioBusBuffers& host = data.outputs[p];
            if (host.numChannels <= 0 || host.channelBuffers32 == nullptr) continue;
            // The plug-in writes straight into the host's output buffers, capped to the bus
            // channel count.
            b.data32 = host.channelBuffers32;
            b.channel_count = static_cast<uint32_t>(std::min(host.numChannels, audio_out_[p].channels));
        }
        clap_event_transport transport;
        clap_process call{};
        call.steady_time = steady_time_;
        call.frames_count = static_cast<uint32_t>(frames);
        call.transport = to_clap_transport(data.processContext, setup_.sampleRate, transport);
        call.audio_inputs = clap_in_.empty() ? nullptr : clap_in_.data();
        call.audio_outputs = clap_out_.empty() ? nullptr : clap_out_.data();
        call.audio_inputs_count = static_cast<uint32_t>(clap_in_.size());
        call.audio_outputs_count = static_cast<uint32_t>(clap_out_.size());
        call.in_events = block_events_->clap();
        call.out_events = output_events_->clap();
        const clap_process_status status = plugin_->process(plugin_, &call);
        // Advances even when the plug-in reports an error.
        steady_time_ += frames;
        // A channel the plug-in says is constant at 0 is silent, which the host may skip.
        for (std::size_t p = 0; p < clap_out_.size() && status != CLAP_PROCESS_ERROR; ++p) {
            const clap_audio_buffer& b = clap_out_[p];
            if (b.data32 == nullptr) continue;
            // Bits are set only for constant channels whose first sample is 0, and only for the
            // first 64 channels.
            uint64 silent = 0;
            for (uint32_t c = 0; c < b.channel_count && c < 64; ++c)
                if ((b.constant_mask >> c & 1u) && b.data32[c] != nullptr && b.data32[c][0] == 0.0f)
                    silent |= uint64{1} << c;
            // Left at 0 for buses without buffers and for every bus when the plug-in failed.
            data.outputs[p].silenceFlags = silent;
        }
        // Any non-error status counts as success for the host.
        return status == CLAP_PROCESS_ERROR ? kResultFalse : kResultOk;
    });
}

// ---- component state ----

tresult KORVANE_VST3_API Vst3Plugin::getState(IBStream* state) noexcept {
    return host_call([&]() -> tresult {
        // Without the state extension no component state can be saved.
        if (plugin_ == nullptr || state == nullptr || state_ == nullptr || state_->save == nullptr) return kResultFalse;
        // Pending plug-in callbacks are answered before the plug-in serialises itself.
        answer_callback();
        StreamWriter writer(state);
        return state_->save(plugin_, writer.clap()) ? kResultOk : kResultFalse;
    });
}

tresult KORVANE_VST3_API Vst3Plugin::setState(IBStream* state) noexcept {
    return host_call([&]() -> tresult {
        if (plugin_ == nullptr || state == nullptr || state_ == nullptr || state_->load == nullptr) return kResultFalse;
        answer_callback();
        StreamReader reader(state);
        // Marks the load so callbacks made during it can tell they come from state loading.
        loading_state_ = true;
        const bool loaded = state_->load(plugin_, reader.clap());
        loading_state_ = false;
        if (!loaded) return kResultFalse;
        // After a successful load every cached value is re-read, since the plug-in may have
        // changed any parameter.
        refresh_values();
        return kResultOk;
    });
}

}  // namespace korvane::vst3
