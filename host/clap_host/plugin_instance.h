#pragma once
// One plug-in instance driven the way a host drives it: lifecycle, process,
// state, parameters, ports and the main-thread services. The calling thread
// of the constructor is the main thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "clap-plugins/abi/clap_abi.h"
#include "host/clap_host/audio_buffers.h"
#include "host/clap_host/events.h"
#include "host/clap_host/host_record.h"
#include "host/clap_host/plugin_module.h"
#include "host/clap_host/streams.h"

namespace korvane::host {

struct ParamInfo {
    clap_id id = CLAP_INVALID_ID;
    uint32_t flags = 0;
    void* cookie = nullptr;
    std::string name;
    std::string module;
    double min_value = 0.0;
    double max_value = 0.0;
    double default_value = 0.0;
};

struct AudioPortInfo {
    clap_id id = CLAP_INVALID_ID;
    std::string name;
    uint32_t flags = 0;
    uint32_t channel_count = 0;
    std::string port_type;
    clap_id in_place_pair = CLAP_INVALID_ID;
};

struct NotePortInfo {
    clap_id id = CLAP_INVALID_ID;
    uint32_t supported_dialects = 0;
    uint32_t preferred_dialect = 0;
    std::string name;
};

// FNV-1a of the name with the top bit cleared.
clap_id param_id_of_name(std::string_view name);

class Instance {
public:
    // Null with a message in *error when the factory gives no plug-in.
    static std::unique_ptr<Instance> create(std::shared_ptr<Module> module, const std::string& plugin_id,
                                            std::string* error = nullptr);
    // Stops processing, deactivates and destroys as needed.
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    const clap_plugin* plugin() const { return plugin_; }
    Host& host() { return *host_; }
    const Host& host() const { return *host_; }
    Module& module() { return *module_; }
    // Host calls the plug-in made inside create_plugin (which must make none).
    uint32_t calls_during_create() const { return calls_during_create_; }

    template <class Extension>
    const Extension* extension(const char* id) const {
        return static_cast<const Extension*>(plugin_->get_extension(plugin_, id));
    }

    // Lifecycle.
    bool init();
    bool activate(double sample_rate, uint32_t min_frames, uint32_t max_frames);
    void deactivate();
    bool start_processing();  // on the audio thread
    void stop_processing();
    void reset();             // on the audio thread
    bool initialized() const { return initialized_; }
    bool active() const { return active_; }
    bool processing() const { return processing_; }

    // One block on the calling thread as the audio thread. Null events give
    // an empty input list and a sink that keeps nothing; null transport is
    // free-running. steady_time counts frames from activate.
    int32_t process(AudioBuffers& audio, uint32_t frames, const EventList* in = nullptr, OutputEvents* out = nullptr,
                    const clap_event_transport* transport = nullptr);
    int64_t steady_time() const { return steady_time_; }

    // State.
    std::optional<std::vector<uint8_t>> save_state(StreamChunks chunks = whole_stream);
    bool load_state(std::span<const uint8_t> bytes, StreamChunks chunks = whole_stream);

    // Parameters.
    uint32_t param_count() const;
    std::optional<ParamInfo> param_info(uint32_t index) const;
    std::vector<ParamInfo> params() const;
    // By the name the plug-in shows, then by the id FNV-1a gives the name.
    std::optional<ParamInfo> find_param(std::string_view name) const;
    std::optional<double> param_value(clap_id id) const;
    std::optional<std::string> value_to_text(clap_id id, double value, uint32_t capacity = 256) const;
    std::optional<double> text_to_value(clap_id id, const std::string& text) const;
    // On the audio thread while active, as the main thread otherwise.
    void flush(const EventList* in, OutputEvents* out);

    // Ports, latency, tail.
    std::vector<AudioPortInfo> audio_ports(bool is_input) const;
    std::vector<NotePortInfo> note_ports(bool is_input) const;
    // Buffers shaped like the plug-in's audio ports.
    AudioBuffers make_buffers(uint32_t capacity) const;
    std::optional<uint32_t> latency() const;
    std::optional<uint32_t> tail() const;

    // Main-thread services: on_main_thread when the plug-in asked for it.
    bool pump();
    int pump_all(int max_rounds = 16);
    bool fire_timer(clap_id id);
    int fire_timers();
    bool fire_fd(int fd, clap_posix_fd_flags flags);

private:
    Instance(std::shared_ptr<Module> module, std::unique_ptr<Host> host);

    std::shared_ptr<Module> module_;
    std::unique_ptr<Host> host_;
    const clap_plugin* plugin_ = nullptr;
    uint32_t calls_during_create_ = 0;
    bool initialized_ = false;
    bool active_ = false;
    bool processing_ = false;
    int64_t steady_time_ = 0;
    EventList no_events_;
    OutputEvents discarded_{std::size_t{1} << 16, 1024};
};

}  // namespace korvane::host
