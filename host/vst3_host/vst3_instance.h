#pragma once
// One plug-in object driven as a host drives it: created from the factory,
// initialised with a host context, its controller found (the same object or
// a separate one), handler set, state handed over, set up, activated and
// processed; torn down in the reverse order.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/vst3_host/host_objects.h"
#include "host/vst3_host/vst3_module.h"

namespace korvane::host::vst3 {

// Float audio buses for process calls, with the host records pointing at them.
class AudioBuses {
public:
    AudioBuses(std::vector<int32> inputs, std::vector<int32> outputs, int32 capacity);
    AudioBuses(const AudioBuses&) = delete;
    AudioBuses& operator=(const AudioBuses&) = delete;

    float* input(std::size_t bus, int32 channel) { return in_[bus][static_cast<std::size_t>(channel)].data(); }
    float* output(std::size_t bus, int32 channel);
    // Outputs share the inputs' storage bus for bus where the channel counts match.
    void set_in_place(bool in_place);
    void fill_outputs(float value);
    AudioBusBuffers* inputs() { return in_buses_.empty() ? nullptr : in_buses_.data(); }
    AudioBusBuffers* outputs() { return out_buses_.empty() ? nullptr : out_buses_.data(); }
    int32 input_count() const { return static_cast<int32>(in_buses_.size()); }
    int32 output_count() const { return static_cast<int32>(out_buses_.size()); }
    int32 capacity() const { return capacity_; }
    AudioBusBuffers& input_bus(std::size_t bus) { return in_buses_[bus]; }
    AudioBusBuffers& output_bus(std::size_t bus) { return out_buses_[bus]; }

private:
    void point();
    int32 capacity_;
    bool in_place_ = false;
    std::vector<std::vector<std::vector<float>>> in_, out_;
    std::vector<std::vector<float*>> in_ptrs_, out_ptrs_;
    std::vector<AudioBusBuffers> in_buses_, out_buses_;
};

struct Block {
    AudioBuses* audio = nullptr;  // null: no buffers at all
    int32 frames = 0;
    ParameterChanges* changes = nullptr;
    ParameterChanges* output_changes = nullptr;
    EventList* events = nullptr;
    EventList* output_events = nullptr;
    ProcessContext* context = nullptr;
    int32 mode = kRealtime;
};

struct ParamSummary {
    ParameterInfo info{};
    std::string title;
    std::string units;
};

class Vst3Instance {
public:
    static std::unique_ptr<Vst3Instance> create(std::shared_ptr<Vst3Module> module, const Uid& cid,
                                                std::string* error = nullptr);
    ~Vst3Instance();
    Vst3Instance(const Vst3Instance&) = delete;
    Vst3Instance& operator=(const Vst3Instance&) = delete;

    // initialize with the application (or context), find the controller, set the handler, hand over the state.
    bool init(FUnknown* context = nullptr);
    bool setup(double rate, int32 max_block, int32 mode = kRealtime);
    bool activate();
    bool start_processing();
    void stop_processing();
    void deactivate();
    // setup, activate and start in one.
    bool start(double rate, int32 max_block = 8192, int32 mode = kRealtime);
    void stop();
    tresult process(const Block& block);

    IComponent* component() const { return component_; }
    IAudioProcessor* processor() const { return processor_; }
    IEditController* controller() const { return controller_; }
    bool combined() const { return combined_; }
    ComponentHandler& handler() { return handler_; }
    HostApplication& application() { return application_; }

    std::optional<std::vector<uint8_t>> save_state(StreamFaults faults = {});
    // component setState, controller setComponentState with the bytes rewound.
    bool load_state(const std::vector<uint8_t>& bytes, StreamFaults faults = {});

    std::vector<ParamSummary> params() const;
    std::optional<ParamSummary> find_param(const std::string& title) const;
    double normalized_for(ParamID id, double plain) const { return controller_->plainParamToNormalized(id, plain); }
    double plain_for(ParamID id, double normalized) const { return controller_->normalizedParamToPlain(id, normalized); }

    uint32 latency() const { return processor_->getLatencySamples(); }
    bool active() const { return active_; }

private:
    Vst3Instance() = default;
    std::shared_ptr<Vst3Module> module_;
    HostApplication application_;
    ComponentHandler handler_;
    IComponent* component_ = nullptr;
    IAudioProcessor* processor_ = nullptr;
    IEditController* controller_ = nullptr;
    bool combined_ = false;
    bool initialized_ = false;
    bool active_ = false;
    bool processing_ = false;
    double rate_ = 48000.0;
};

}  // namespace korvane::host::vst3
