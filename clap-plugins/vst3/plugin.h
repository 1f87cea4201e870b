/*
 * Presents one CLAP plug-in instance to a VST3 host as a single object that answers as component,
 * audio processor and edit controller, with the controller a nested face sharing the owner's
 * reference count and identity. The host's initialize creates and initialises the CLAP plug-in,
 * then takes its extensions, builds the parameter table, value cache, bus lists, event adapters
 * and an edit ring; terminate tears all of that down again. setupProcessing fixes the block setup,
 * setActive activates with it, and process turns each ProcessData into a clap_process on the audio
 * thread. Parameter edits produced there go through the ring (edits_out_ to edits_in_), while
 * static CLAP host callbacks recover this object through host_data and main-thread work is run by
 * service.
 */
#pragma once
// One VST3 object, component and controller in one, around one CLAP plug-in
// instance. The CLAP instance exists from initialize to terminate; its main
// thread is the host's UI thread that initialised it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clap-plugins/abi/clap_abi.h"
#include "clap-plugins/abi/vst3_abi.h"
#include "clap-plugins/rings/ring.h"
#include "clap-plugins/vst3/clap_side.h"
#include "clap-plugins/vst3/com.h"
#include "clap-plugins/vst3/event_bridge.h"
#include "clap-plugins/vst3/param_table.h"
#include "clap-plugins/vst3/run_loop_link.h"

namespace korvane::vst3 {

class PlugView;

// One bus as reported to the host; read_buses caps audio buses at two channels and gives event
// buses a fixed sixteen.
struct Bus {
    std::string name;
    int32 channels = 2;
    BusType type = kMain;
    bool active = true;
};

class Vst3Plugin final : public IComponent,
                         public IAudioProcessor,
                         public IProcessContextRequirements,
                         public RunLoopClient {
public:
    // Holds the CLAP side (acquired by the caller) until destroyed.
    Vst3Plugin(const ClapSide& side, const ClassRecord& record, FUnknown* factory_context);
    Vst3Plugin(const Vst3Plugin&) = delete;
    Vst3Plugin& operator=(const Vst3Plugin&) = delete;

    // FUnknown
    tresult KORVANE_VST3_API queryInterface(const TUID asked, void** obj) noexcept override;
    // The count starts at 1 for the creator; release deletes the object when it reaches 0.
    uint32 KORVANE_VST3_API addRef() noexcept override;
    uint32 KORVANE_VST3_API release() noexcept override;

    // IPluginBase
    tresult KORVANE_VST3_API initialize(FUnknown* context) noexcept override;
    // Returns kResultOk without doing anything when no plug-in exists, so the destructor can call
    // it after the host already has.
    tresult KORVANE_VST3_API terminate() noexcept override;

    // IComponent
    tresult KORVANE_VST3_API getControllerClassId(TUID classId) noexcept override;
    tresult KORVANE_VST3_API setIoMode(IoMode mode) noexcept override;
    int32 KORVANE_VST3_API getBusCount(MediaType type, BusDirection dir) noexcept override;
    tresult KORVANE_VST3_API getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) noexcept override;
    tresult KORVANE_VST3_API getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) noexcept override;
    tresult KORVANE_VST3_API activateBus(MediaType type, BusDirection dir, int32 index, TBool state) noexcept override;
    // Works only on the main thread recorded by initialize; elsewhere it returns kResultFalse.
    tresult KORVANE_VST3_API setActive(TBool state) noexcept override;
    // Loads through the CLAP state extension and then re-reads the cached parameter values.
    tresult KORVANE_VST3_API setState(IBStream* state) noexcept override;
    tresult KORVANE_VST3_API getState(IBStream* state) noexcept override;

    // IAudioProcessor
    tresult KORVANE_VST3_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                                int32 numOuts) noexcept override;
    // Answers for audio buses only; a bus whose channel count is neither 1 nor 2 gets the empty
    // arrangement.
    tresult KORVANE_VST3_API getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) noexcept override;
    tresult KORVANE_VST3_API canProcessSampleSize(int32 symbolicSampleSize) noexcept override;
    uint32 KORVANE_VST3_API getLatencySamples() noexcept override;
    // Accepted only while inactive and only for 32-bit samples with a finite, positive rate.
    tresult KORVANE_VST3_API setupProcessing(ProcessSetup& setup) noexcept override;
    tresult KORVANE_VST3_API setProcessing(TBool state) noexcept override;
    // Starts CLAP processing lazily on the first call after activation.
    tresult KORVANE_VST3_API process(ProcessData& data) noexcept override;
    uint32 KORVANE_VST3_API getTailSamples() noexcept override;

    // IProcessContextRequirements
    uint32 KORVANE_VST3_API getProcessContextRequirements() noexcept override;

    // For the view.
    const clap_plugin* clap() const { return plugin_; }
    const clap_plugin_gui* gui() const { return gui_; }
    // False before initialize and after terminate, since it also requires a live plug-in.
    bool on_main_thread() const;
    void view_attached(PlugView* view, IRunLoop* frame_loop);
    void view_removed(PlugView* view);
    void view_gone(PlugView* view);

private:
    // The controller face of the same object; its FUnknown is the owner's.
    class Controller final : public IEditController {
    public:
        // Holds only a reference; its lifetime is the owner's because it is a member of it.
        explicit Controller(Vst3Plugin& owner) : owner_(owner) {}
        // Forwarding keeps one identity: asking the controller for IComponent returns the owner's
        // component pointer.
        tresult KORVANE_VST3_API queryInterface(const TUID asked, void** obj) noexcept override {
            return owner_.queryInterface(asked, obj);
        }
        uint32 KORVANE_VST3_API addRef() noexcept override { return owner_.addRef(); }
        uint32 KORVANE_VST3_API release() noexcept override { return owner_.release(); }
        tresult KORVANE_VST3_API initialize(FUnknown* context) noexcept override;
        tresult KORVANE_VST3_API terminate() noexcept override;
        tresult KORVANE_VST3_API setComponentState(IBStream* state) noexcept override;
        tresult KORVANE_VST3_API setState(IBStream* state) noexcept override;
        tresult KORVANE_VST3_API getState(IBStream* state) noexcept override;
        int32 KORVANE_VST3_API getParameterCount() noexcept override;
        tresult KORVANE_VST3_API getParameterInfo(int32 paramIndex, ParameterInfo& info) noexcept override;
        tresult KORVANE_VST3_API getParamStringByValue(ParamID id, ParamValue valueNormalized,
                                                       String128 string) noexcept override;
        tresult KORVANE_VST3_API getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) noexcept override;
        ParamValue KORVANE_VST3_API normalizedParamToPlain(ParamID id, ParamValue valueNormalized) noexcept override;
        ParamValue KORVANE_VST3_API plainParamToNormalized(ParamID id, ParamValue plainValue) noexcept override;
        ParamValue KORVANE_VST3_API getParamNormalized(ParamID id) noexcept override;
        tresult KORVANE_VST3_API setParamNormalized(ParamID id, ParamValue value) noexcept override;
        tresult KORVANE_VST3_API setComponentHandler(IComponentHandler* handler) noexcept override;
        IPlugView* KORVANE_VST3_API createView(FIDString name) noexcept override;

    private:
        Vst3Plugin& owner_;
    };

    // Single-bit flags so that several kinds of pending work can be combined in requests_ and
    // tested independently.
    enum Request : uint32 {
        kCallbackRequest = 1 << 0,
        kRestartRequest = 1 << 1,
        kFlushRequest = 1 << 2,
        kRescanValues = 1 << 3,
        kRescanInfo = 1 << 4,
        kDirtyRequest = 1 << 5,
        kLatencyRequest = 1 << 6,
    };

    // Private so that only release can delete; the destructor terminates first, then releases the
    // CLAP side.
    ~Vst3Plugin();

    // RunLoopClient
    void on_loop_timer(clap_id id) override;
    void on_loop_fd(int fd) override;

    // The part of initialize that runs after the plug-in's init succeeded; it may throw, and
    // initialize then terminates.
    void take_plugin(FUnknown* context);
    // Main-thread work the plug-in or the editor asked for; may call the host.
    void service();
    // Only the plug-in's own main-thread callback, where calling the host would not do.
    void answer_callback();
    void deliver_edits(std::vector<Edit>& edits);
    void deliver_edit(const Edit& edit);
    void refresh_values();
    void read_buses();
    void flush_on_main(const ParamEntry* change, double plain);
    void request(uint32 bits);
    bool processing_audio(const ProcessData& data) const;
    void start_service_timer(RunLoopLink& link);

    const clap_plugin_params* params() const { return params_; }

    // The CLAP host record's callbacks; host_data is this object.
    static Vst3Plugin* self(const clap_host* host) { return static_cast<Vst3Plugin*>(host->host_data); }
    static const void* CLAP_ABI host_get_extension(const clap_host* host, const char* id) noexcept;
    static void CLAP_ABI host_request_restart(const clap_host* host) noexcept;
    static void CLAP_ABI host_request_process(const clap_host* host) noexcept;
    static void CLAP_ABI host_request_callback(const clap_host* host) noexcept;
    static void CLAP_ABI host_latency_changed(const clap_host* host) noexcept;
    static void CLAP_ABI host_params_rescan(const clap_host* host, clap_param_rescan_flags flags) noexcept;
    static void CLAP_ABI host_params_clear(const clap_host* host, clap_id id, clap_param_clear_flags flags) noexcept;
    static void CLAP_ABI host_params_request_flush(const clap_host* host) noexcept;
    static void CLAP_ABI host_state_mark_dirty(const clap_host* host) noexcept;
    static void CLAP_ABI host_gui_resize_hints_changed(const clap_host* host) noexcept;
    static bool CLAP_ABI host_gui_request_resize(const clap_host* host, uint32_t width, uint32_t height) noexcept;
    static bool CLAP_ABI host_gui_request_show(const clap_host* host) noexcept;
    static bool CLAP_ABI host_gui_request_hide(const clap_host* host) noexcept;
    static void CLAP_ABI host_gui_closed(const clap_host* host, bool was_destroyed) noexcept;
    static bool CLAP_ABI host_register_timer(const clap_host* host, uint32_t period_ms, clap_id* id) noexcept;
    static bool CLAP_ABI host_unregister_timer(const clap_host* host, clap_id id) noexcept;
    static bool CLAP_ABI host_register_fd(const clap_host* host, int fd, clap_posix_fd_flags flags) noexcept;
    static bool CLAP_ABI host_modify_fd(const clap_host* host, int fd, clap_posix_fd_flags flags) noexcept;
    static bool CLAP_ABI host_unregister_fd(const clap_host* host, int fd) noexcept;
    static bool CLAP_ABI host_is_main_thread(const clap_host* host) noexcept;
    static bool CLAP_ABI host_is_audio_thread(const clap_host* host) noexcept;

    // Shared by the component and controller faces, so each face's addRef and release affect one
    // count.
    std::atomic<uint32> refs_{1};
    // A reference: the caller keeps the CLAP side alive until this object's destructor releases
    // it.
    const ClapSide& side_;
    const ClassRecord& record_;
    // Kept so take_plugin can fall back to the factory context's run loop when the initialize
    // context has none.
    Owned<FUnknown> factory_context_;
    // Built from *this during construction; it only stores the reference there, so no owner member
    // is touched early.
    Controller controller_{*this};

    // From initialize to terminate.
    std::thread::id main_thread_;
    std::string host_name_;
    // Filled in by initialize; its name points into host_name_, which must stay unchanged while
    // the plug-in lives.
    clap_host host_{};
    const clap_plugin* plugin_ = nullptr;
    const clap_plugin_params* params_ = nullptr;
    const clap_plugin_state* state_ = nullptr;
    const clap_plugin_latency* latency_ = nullptr;
    const clap_plugin_tail* tail_ = nullptr;
    const clap_plugin_render* render_ = nullptr;
    const clap_plugin_gui* gui_ = nullptr;
    const clap_plugin_timer_support* timer_support_ = nullptr;
    const clap_plugin_posix_fd_support* fd_support_ = nullptr;
    ParamTable table_;
    // One atomic per entry of table_, read and written from both threads, and shared with both
    // OutputEvents adapters.
    std::unique_ptr<std::atomic<double>[]> values_;
    // One flag per parameter, sized with table_.
    std::vector<bool> gesture_open_;
    std::vector<Bus> audio_in_, audio_out_, event_in_, event_out_;
    // Block-time events for process; main_events_ serves calls made on the main thread.
    std::unique_ptr<InputEvents> block_events_;
    std::unique_ptr<InputEvents> main_events_;
    // Writes the audio thread's output; main_output_events_ serves the main thread, and both
    // update values_.
    std::unique_ptr<OutputEvents> output_events_;
    std::unique_ptr<OutputEvents> main_output_events_;
    // Producer and consumer of one ring created in take_plugin; the audio thread's output adapter
    // pushes into edits_out_.
    RingProducer<Edit> edits_out_;
    RingConsumer<Edit> edits_in_;
    std::vector<Edit> main_edits_;

    // Defaults used until setupProcessing is accepted.
    ProcessSetup setup_{kRealtime, kSample32, 1024, 44100.0};
    bool active_ = false;
    // Atomic because setProcessing and process touch it from different threads.
    std::atomic<bool> processing_{false};
    // True between a successful start_processing and the matching stop_processing; exchange(false)
    // in the stop paths makes sure stop is called once.
    std::atomic<bool> clap_started_{false};
    std::atomic<std::thread::id> audio_thread_{};
    uint32 reported_latency_ = 0;
    // True only while the plug-in's state load runs inside setState.
    bool loading_state_ = false;
    // Reset to 0 on activation and advanced by each block's frame count.
    int64_t steady_time_ = 0;

    // Scratch of the audio thread, sized at setActive.
    std::vector<float> zeros_;
    std::vector<float*> in_channels_;
    std::vector<clap_audio_buffer> clap_in_, clap_out_;

    // Pending Request bits; terminate clears them.
    std::atomic<uint32> requests_{0};
    Owned<IComponentHandler> handler_;
    Owned<IComponentHandler2> handler2_;
    // Two links: one to the run loop from the initialize context or factory, one to the view's
    // frame loop; terminate detaches both.
    RunLoopLink context_loop_{*this};
    RunLoopLink view_loop_{*this};
    // Holds CLAP_INVALID_ID when no service timer is registered.
    clap_id service_timer_ = CLAP_INVALID_ID;
    clap_id next_timer_id_ = 1;
    PlugView* view_ = nullptr;
};

}  // namespace korvane::vst3
