/*
 * Wraps one plug-in object and the float buffers a host hands to its process calls. AudioBuses
 * owns per-bus, per-channel sample storage and rebuilds the pointer tables and AudioBusBuffers
 * records that process() passes through ProcessData. Vst3Instance is built by create(), then
 * init(), then setup/activate/start_processing (or start()), then process() per block. The flags
 * active_, processing_ and initialized_ record what the plug-in accepted, so stop() and the
 * destructor undo only those steps, in reverse order.
 */
#include "host/vst3_host/vst3_instance.h"

#include <algorithm>
#include <cstring>

namespace korvane::host::vst3 {
namespace {

// A successful queryInterface hands back a counted reference, which the caller releases; a null
// source or any refusal gives nullptr.
template <class Interface>
Interface* query(FUnknown* from) {
    void* out = nullptr;
    if (from == nullptr || from->queryInterface(Interface::iid.bytes, &out) != kResultOk) return nullptr;
    return static_cast<Interface*>(out);
}

}  // namespace

AudioBuses::AudioBuses(std::vector<int32> inputs, std::vector<int32> outputs, int32 capacity) : capacity_(capacity) {
    for (int32 n : inputs)
        in_.emplace_back(static_cast<std::size_t>(n), std::vector<float>(static_cast<std::size_t>(capacity), 0.0f));
    for (int32 n : outputs)
        out_.emplace_back(static_cast<std::size_t>(n), std::vector<float>(static_cast<std::size_t>(capacity), 0.0f));
    // Must run after the storage is built, because each AudioBusBuffers points into
    // in_ptrs_/out_ptrs_, which point into in_/out_.
    point();
}

float* AudioBuses::output(std::size_t bus, int32 channel) { return out_ptrs_[bus][static_cast<std::size_t>(channel)]; }

void AudioBuses::set_in_place(bool in_place) {
    in_place_ = in_place;
    // Repointing is what makes the flag take effect; records taken earlier from inputs()/outputs()
    // still point at the old tables.
    point();
}

// Writes through out_ptrs_, so with in-place sharing this also overwrites the matching input
// channels, always across the full capacity and not just one block's frames.
void AudioBuses::fill_outputs(float value) {
    for (std::size_t b = 0; b < out_ptrs_.size(); ++b)
        for (float* channel : out_ptrs_[b]) std::fill(channel, channel + capacity_, value);
}

void AudioBuses::point() {
    in_ptrs_.assign(in_.size(), {});
    out_ptrs_.assign(out_.size(), {});
    in_buses_.assign(in_.size(), AudioBusBuffers{});
    out_buses_.assign(out_.size(), AudioBusBuffers{});
    for (std::size_t b = 0; b < in_.size(); ++b) {
        for (auto& channel : in_[b]) in_ptrs_[b].push_back(channel.data());
        in_buses_[b].numChannels = static_cast<int32>(in_[b].size());
        in_buses_[b].channelBuffers32 = in_ptrs_[b].data();
    }
    for (std::size_t b = 0; b < out_.size(); ++b) {
        // Sharing is decided bus by bus: with inputs {2} and outputs {2, 1}, output bus 0 reuses
        // input bus 0's channels while output bus 1 keeps its own storage.
        const bool shared = in_place_ && b < in_.size() && in_[b].size() == out_[b].size();
        for (std::size_t c = 0; c < out_[b].size(); ++c) out_ptrs_[b].push_back(shared ? in_[b][c].data() : out_[b][c].data());
        out_buses_[b].numChannels = static_cast<int32>(out_[b].size());
        out_buses_[b].channelBuffers32 = out_ptrs_[b].data();
    }
}

std::unique_ptr<Vst3Instance> Vst3Instance::create(std::shared_ptr<Vst3Module> module, const Uid& cid,
                                                   std::string* error) {
    // The constructor is private, so this is the only way in; on any early return the unique_ptr's
    // destructor releases whatever was already obtained.
    std::unique_ptr<Vst3Instance> self(new Vst3Instance());
    self->module_ = std::move(module);
    void* out = nullptr;
    const tresult r = self->module_->factory()->createInstance(cid.bytes, IComponent::iid.bytes, &out);
    if (r != kResultOk || out == nullptr) {
        if (error) *error = "createInstance refused the class";
        return nullptr;
    }
    self->component_ = static_cast<IComponent*>(out);
    // The query holds its own reference, which is why the destructor releases processor_ and
    // component_ separately.
    self->processor_ = query<IAudioProcessor>(self->component_);
    if (self->processor_ == nullptr) {
        if (error) *error = "the component is no IAudioProcessor";
        return nullptr;
    }
    return self;
}

Vst3Instance::~Vst3Instance() {
    // Undoes only what the plug-in accepted, since stop_processing and deactivate check their
    // flags.
    stop();
    if (controller_ != nullptr) {
        controller_->setComponentHandler(nullptr);
        // A combined object is terminated once, through the component below, so only a separate
        // controller is terminated here.
        if (!combined_) controller_->terminate();
        controller_->release();
    }
    // terminate is sent only after initialize succeeded.
    if (initialized_ && component_ != nullptr) component_->terminate();
    if (processor_ != nullptr) processor_->release();
    if (component_ != nullptr) component_->release();
}

bool Vst3Instance::init(FUnknown* context) {
    if (component_->initialize(context ? context : &application_) != kResultOk) return false;
    initialized_ = true;
    controller_ = query<IEditController>(component_);
    // When the component itself answers as an IEditController the two share one object; otherwise
    // a second object is created from the class id the component reports.
    combined_ = controller_ != nullptr;
    if (!combined_) {
        TUID cid{};
        void* out = nullptr;
        if (component_->getControllerClassId(cid) != kResultOk ||
            module_->factory()->createInstance(cid, IEditController::iid.bytes, &out) != kResultOk || out == nullptr)
            return false;
        controller_ = static_cast<IEditController*>(out);
        if (controller_->initialize(context ? context : &application_) != kResultOk) return false;
    }
    controller_->setComponentHandler(&handler_);
    MemoryStream state;
    if (component_->getState(&state) == kResultOk) {
        // getState leaves the stream positioned at its end, so it is rewound before the controller
        // reads it; the controller's answer is ignored.
        state.rewind();
        controller_->setComponentState(&state);
    }
    return true;
}

bool Vst3Instance::setup(double rate, int32 max_block, int32 mode) {
    ProcessSetup s{mode, kSample32, max_block, rate};
    // Stored whether or not setupProcessing accepts the setup.
    rate_ = rate;
    return processor_->setupProcessing(s) == kResultOk;
}

bool Vst3Instance::activate() {
    active_ = component_->setActive(1) == kResultOk;
    return active_;
}

bool Vst3Instance::start_processing() {
    // The flag holds the plug-in's answer, so stop_processing sends setProcessing(0) only after an
    // accepted setProcessing(1).
    processing_ = processor_->setProcessing(1) == kResultOk;
    return processing_;
}

void Vst3Instance::stop_processing() {
    if (processing_) processor_->setProcessing(0);
    processing_ = false;
}

void Vst3Instance::deactivate() {
    if (active_) component_->setActive(0);
    active_ = false;
}

bool Vst3Instance::start(double rate, int32 max_block, int32 mode) {
    // Short-circuits: a refused setup skips activation, and a refused activation skips
    // setProcessing.
    return setup(rate, max_block, mode) && activate() && start_processing();
}

void Vst3Instance::stop() {
    stop_processing();
    deactivate();
}

tresult Vst3Instance::process(const Block& block) {
    ProcessData data{};
    data.processMode = block.mode;
    data.symbolicSampleSize = kSample32;
    data.numSamples = block.frames;
    // With no buffers the counts stay zero and the bus pointers null, as zero-initialised
    // ProcessData leaves them.
    if (block.audio != nullptr) {
        data.numInputs = block.audio->input_count();
        data.numOutputs = block.audio->output_count();
        data.inputs = block.audio->inputs();
        data.outputs = block.audio->outputs();
    }
    data.inputParameterChanges = block.changes;
    data.outputParameterChanges = block.output_changes;
    data.inputEvents = block.events;
    data.outputEvents = block.output_events;
    data.processContext = block.context;
    return processor_->process(data);
}

std::optional<std::vector<uint8_t>> Vst3Instance::save_state(StreamFaults faults) {
    MemoryStream stream({}, faults);
    if (component_->getState(&stream) != kResultOk) return std::nullopt;
    return stream.bytes();
}

bool Vst3Instance::load_state(const std::vector<uint8_t>& bytes, StreamFaults faults) {
    MemoryStream stream(bytes, faults);
    if (component_->setState(&stream) != kResultOk) return false;
    // A fresh stream over the same bytes, because the component consumed the first one; the
    // controller is reached only if the component accepted the state.
    MemoryStream again(bytes, faults);
    return controller_->setComponentState(&again) == kResultOk;
}

std::vector<ParamSummary> Vst3Instance::params() const {
    std::vector<ParamSummary> out;
    const int32 n = controller_->getParameterCount();
    for (int32 i = 0; i < n; ++i) {
        ParamSummary p;
        // Indices whose info is refused are skipped, so a position in the result need not equal
        // the parameter index.
        if (controller_->getParameterInfo(i, p.info) != kResultOk) continue;
        p.title = narrow(p.info.title, 128);
        p.units = narrow(p.info.units, 128);
        out.push_back(p);
    }
    return out;
}

std::optional<ParamSummary> Vst3Instance::find_param(const std::string& title) const {
    // Rebuilds the whole list on every call and returns the first parameter whose title matches
    // exactly.
    for (const ParamSummary& p : params())
        if (p.title == title) return p;
    return std::nullopt;
}

}  // namespace korvane::host::vst3
