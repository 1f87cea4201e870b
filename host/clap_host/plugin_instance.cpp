/*
 * Wraps one plug-in made by a module's factory and drives it through lifecycle, processing, state,
 * parameters, ports and main-thread callbacks. create builds a Host, passes its clap interface to
 * create_plugin and keeps the returned plug-in. Later methods call through plugin_ and, for
 * optional features, through extension(); when a feature is missing they return nullopt, an empty
 * list, false or zero. The flags initialized_, active_ and processing_ record the plug-in's
 * answers. activate, deactivate and the destructor use these flags to stop processing before
 * deactivating, and to deactivate before destroying. Calls the plug-in must see as audio-thread
 * calls run inside a Host::AudioScope.
 */
#include "host/clap_host/plugin_instance.h"

#include <cstring>

namespace korvane::host {

namespace {

// Copies at most capacity chars and stops at the first NUL, so a fixed-size field the plug-in
// filled without a terminator still yields a bounded string; e.g. capacity 4 over "abcd" with no
// NUL gives "abcd".
std::string bounded(const char* s, std::size_t capacity) {
    std::size_t n = 0;
    while (n < capacity && s[n] != '\0') ++n;
    return std::string(s, n);
}

}  // namespace

clap_id param_id_of_name(std::string_view name) {
    uint32_t hash = 2166136261u;
    for (unsigned char c : name) {
        hash ^= c;
        hash *= 16777619u;
    }
    // Clearing bit 31 keeps the result within 0..0x7fffffff, so it can never equal
    // CLAP_INVALID_ID, which is UINT32_MAX.
    return hash & 0x7fffffffu;
}

std::unique_ptr<Instance> Instance::create(std::shared_ptr<Module> module, const std::string& plugin_id,
                                           std::string* error) {
    const clap_plugin_factory* factory = module ? module->plugin_factory() : nullptr;
    if (factory == nullptr || factory->create_plugin == nullptr) {
        if (error != nullptr) *error = "the module has no plug-in factory";
        return nullptr;
    }
    // The Host exists before create_plugin is called, so the plug-in receives a live clap_host
    // pointer that this instance owns.
    std::unique_ptr<Instance> instance(new Instance(std::move(module), std::make_unique<Host>()));
    const uint32_t before = instance->host_->total_calls();
    instance->plugin_ = factory->create_plugin(factory, instance->host_->clap(), plugin_id.c_str());
    // The difference in the host's call counter across create_plugin counts only the calls made
    // during creation; unsigned subtraction stays correct even if the counter wraps.
    instance->calls_during_create_ = instance->host_->total_calls() - before;
    if (instance->plugin_ == nullptr) {
        if (error != nullptr) *error = "create_plugin(\"" + plugin_id + "\") gave no plug-in";
        return nullptr;
    }
    return instance;
}

Instance::Instance(std::shared_ptr<Module> module, std::unique_ptr<Host> host)
    : module_(std::move(module)), host_(std::move(host)) {}

Instance::~Instance() {
    // plugin_ is null only when create_plugin failed, and then there is nothing to tear down.
    if (plugin_ == nullptr) return;
    if (processing_) stop_processing();
    if (active_) deactivate();
    // destroy runs in the destructor body, before any member is destroyed, so module_ still keeps
    // the library loaded while plug-in code runs.
    plugin_->destroy(plugin_);
}

bool Instance::init() {
    initialized_ = plugin_->init(plugin_);
    return initialized_;
}

bool Instance::activate(double sample_rate, uint32_t min_frames, uint32_t max_frames) {
    if (processing_) stop_processing();
    if (active_) deactivate();
    // Running processing and activation are ended first, so calling activate again (e.g. for a new
    // sample rate) performs a full deactivate/activate cycle.
    active_ = plugin_->activate(plugin_, sample_rate, min_frames, max_frames);
    // steady_time restarts at zero on every activate, whether or not activation succeeded.
    steady_time_ = 0;
    return active_;
}

void Instance::deactivate() {
    if (processing_) stop_processing();
    // Stopping first keeps the required order: processing always ends before deactivation.
    plugin_->deactivate(plugin_);
    active_ = false;
}

bool Instance::start_processing() {
    Host::AudioScope scope(*host_);
    processing_ = plugin_->start_processing(plugin_);
    return processing_;
}

void Instance::stop_processing() {
    Host::AudioScope scope(*host_);
    plugin_->stop_processing(plugin_);
    processing_ = false;
}

void Instance::reset() {
    Host::AudioScope scope(*host_);
    plugin_->reset(plugin_);
}

int32_t Instance::process(AudioBuffers& audio, uint32_t frames, const EventList* in, OutputEvents* out,
                          const clap_event_transport* transport) {
    // With no caller sink, the shared discard list is emptied before each block so its contents
    // never build up across calls.
    if (out == nullptr) discarded_.clear();
    clap_process p{};
    p.steady_time = steady_time_;
    p.frames_count = frames;
    p.transport = transport;
    audio.attach(p);
    p.in_events = in != nullptr ? in->input() : no_events_.input();
    p.out_events = out != nullptr ? out->output() : discarded_.output();
    // The scope is taken after p is built and lasts until return, so it covers the plug-in's
    // process call.
    Host::AudioScope scope(*host_);
    const int32_t status = plugin_->process(plugin_, &p);
    // steady_time advances by frames whatever status the plug-in returned; e.g. two 512-frame
    // blocks after activate hand the plug-in 0 and then 512, and leave 1024.
    steady_time_ += frames;
    return status;
}

std::optional<std::vector<uint8_t>> Instance::save_state(StreamChunks chunks) {
    const auto* state = extension<clap_plugin_state>(CLAP_EXT_STATE);
    // nullopt covers a missing state extension, a missing save function or a save that returned
    // false.
    if (state == nullptr || state->save == nullptr) return std::nullopt;
    OutputStream stream(chunks.write_limit);
    if (!state->save(plugin_, stream.clap())) return std::nullopt;
    return stream.take();
}

bool Instance::load_state(std::span<const uint8_t> bytes, StreamChunks chunks) {
    const auto* state = extension<clap_plugin_state>(CLAP_EXT_STATE);
    if (state == nullptr || state->load == nullptr) return false;
    InputStream stream(bytes, chunks.read_limit);
    return state->load(plugin_, stream.clap());
}

uint32_t Instance::param_count() const {
    const auto* params = extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    return params != nullptr && params->count != nullptr ? params->count(plugin_) : 0;
}

std::optional<ParamInfo> Instance::param_info(uint32_t index) const {
    const auto* params = extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    if (params == nullptr || params->get_info == nullptr) return std::nullopt;
    clap_param_info raw{};
    if (!params->get_info(plugin_, index, &raw)) return std::nullopt;
    ParamInfo info;
    info.id = raw.id;
    info.flags = raw.flags;
    info.cookie = raw.cookie;
    // name and module go through bounded because these fixed char arrays may lack a terminator.
    info.name = bounded(raw.name, sizeof raw.name);
    info.module = bounded(raw.module, sizeof raw.module);
    info.min_value = raw.min_value;
    info.max_value = raw.max_value;
    info.default_value = raw.default_value;
    return info;
}

std::vector<ParamInfo> Instance::params() const {
    std::vector<ParamInfo> out;
    // Indexes whose get_info fails are skipped, so the result may be shorter than param_count, and
    // positions in it need not match the plug-in's indexes.
    const uint32_t count = param_count();
    for (uint32_t i = 0; i < count; ++i)
        if (auto info = param_info(i)) out.push_back(std::move(*info));
    return out;
}

std::optional<ParamInfo> Instance::find_param(std::string_view name) const {
    // All parameters are fetched once and scanned twice: an exact name match anywhere wins, and
    // only if no name matches is the name's hash compared with each id.
    const std::vector<ParamInfo> all = params();
    for (const ParamInfo& p : all)
        if (p.name == name) return p;
    const clap_id id = param_id_of_name(name);
    for (const ParamInfo& p : all)
        if (p.id == id) return p;
    return std::nullopt;
}

std::optional<double> Instance::param_value(clap_id id) const {
    const auto* params = extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    if (params == nullptr || params->get_value == nullptr) return std::nullopt;
    double value = 0.0;
    if (!params->get_value(plugin_, id, &value)) return std::nullopt;
    return value;
}

std::optional<std::string> Instance::value_to_text(clap_id id, double value, uint32_t capacity) const {
    const auto* params = extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    // Zero capacity is rejected before allocating; the zero-filled buffer plus bounded cap the
    // result at capacity characters even when the plug-in writes no terminator.
    if (params == nullptr || params->value_to_text == nullptr || capacity == 0) return std::nullopt;
    std::vector<char> buffer(capacity, '\0');
    if (!params->value_to_text(plugin_, id, value, buffer.data(), capacity)) return std::nullopt;
    return bounded(buffer.data(), capacity);
}

std::optional<double> Instance::text_to_value(clap_id id, const std::string& text) const {
    const auto* params = extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    if (params == nullptr || params->text_to_value == nullptr) return std::nullopt;
    double value = 0.0;
    if (!params->text_to_value(plugin_, id, text.c_str(), &value)) return std::nullopt;
    return value;
}

void Instance::flush(const EventList* in, OutputEvents* out) {
    const auto* params = extension<clap_plugin_params>(CLAP_EXT_PARAMS);
    if (params == nullptr || params->flush == nullptr) return;
    // As in process, a null sink means the discard list is cleared and then used.
    if (out == nullptr) discarded_.clear();
    const clap_input_events* in_list = in != nullptr ? in->input() : no_events_.input();
    const clap_output_events* out_list = out != nullptr ? out->output() : discarded_.output();
    // While active, flush runs under the audio-thread scope; otherwise it runs as a plain call on
    // the calling thread.
    if (active_) {
        Host::AudioScope scope(*host_);
        params->flush(plugin_, in_list, out_list);
    } else {
        params->flush(plugin_, in_list, out_list);
    }
}

std::vector<AudioPortInfo> Instance::audio_ports(bool is_input) const {
    std::vector<AudioPortInfo> out;
    const auto* ports = extension<clap_plugin_audio_ports>(CLAP_EXT_AUDIO_PORTS);
    // The extension, count and get are all required; if any is missing the list is empty.
    if (ports == nullptr || ports->count == nullptr || ports->get == nullptr) return out;
    const uint32_t count = ports->count(plugin_, is_input);
    for (uint32_t i = 0; i < count; ++i) {
        clap_audio_port_info raw{};
        // Ports whose get fails are dropped, so vector positions may differ from port indexes.
        if (!ports->get(plugin_, i, is_input, &raw)) continue;
        AudioPortInfo info;
        info.id = raw.id;
        info.name = bounded(raw.name, sizeof raw.name);
        info.flags = raw.flags;
        info.channel_count = raw.channel_count;
        // A null port_type becomes an empty string.
        info.port_type = raw.port_type != nullptr ? raw.port_type : "";
        info.in_place_pair = raw.in_place_pair;
        out.push_back(std::move(info));
    }
    return out;
}

std::vector<NotePortInfo> Instance::note_ports(bool is_input) const {
    std::vector<NotePortInfo> out;
    const auto* ports = extension<clap_plugin_note_ports>(CLAP_EXT_NOTE_PORTS);
    if (ports == nullptr || ports->count == nullptr || ports->get == nullptr) return out;
    const uint32_t count = ports->count(plugin_, is_input);
    for (uint32_t i = 0; i < count; ++i) {
        clap_note_port_info raw{};
        if (!ports->get(plugin_, i, is_input, &raw)) continue;
        out.push_back(NotePortInfo{raw.id, raw.supported_dialects, raw.preferred_dialect,
                                   bounded(raw.name, sizeof raw.name)});
    }
    return out;
}

AudioBuffers Instance::make_buffers(uint32_t capacity) const {
    std::vector<uint32_t> ins;
    std::vector<uint32_t> outs;
    // One channel count per port, in port order; e.g. a stereo input followed by a mono input
    // gives ins {2, 1}.
    for (const AudioPortInfo& p : audio_ports(true)) ins.push_back(p.channel_count);
    for (const AudioPortInfo& p : audio_ports(false)) outs.push_back(p.channel_count);
    return AudioBuffers(std::move(ins), std::move(outs), capacity);
}

std::optional<uint32_t> Instance::latency() const {
    const auto* ext = extension<clap_plugin_latency>(CLAP_EXT_LATENCY);
    // nullopt, rather than 0, marks a plug-in without the extension, so a reported latency of zero
    // stays distinguishable.
    if (ext == nullptr || ext->get == nullptr) return std::nullopt;
    return ext->get(plugin_);
}

std::optional<uint32_t> Instance::tail() const {
    const auto* ext = extension<clap_plugin_tail>(CLAP_EXT_TAIL);
    if (ext == nullptr || ext->get == nullptr) return std::nullopt;
    return ext->get(plugin_);
}

bool Instance::pump() {
    // Calls on_main_thread once for each request the host hands over; false means no request was
    // pending.
    if (!host_->take_callback_request()) return false;
    plugin_->on_main_thread(plugin_);
    return true;
}

int Instance::pump_all(int max_rounds) {
    // Stops at the first round with no pending request or at max_rounds, which bounds the loop if
    // the plug-in asks again from every on_main_thread; with the default 16, at most 16 calls are
    // made.
    int rounds = 0;
    while (rounds < max_rounds && pump()) ++rounds;
    return rounds;
}

bool Instance::fire_timer(clap_id id) {
    const auto* ext = extension<clap_plugin_timer_support>(CLAP_EXT_TIMER_SUPPORT);
    if (ext == nullptr || ext->on_timer == nullptr) return false;
    // Only ids currently registered with the host are delivered; an unknown id or a missing
    // extension returns false without calling the plug-in.
    for (const TimerRegistration& t : host_->timers()) {
        if (t.id == id) {
            ext->on_timer(plugin_, id);
            return true;
        }
    }
    return false;
}

int Instance::fire_timers() {
    // Counts the timers whose callback was delivered; with no timer extension every fire_timer
    // fails and the count is 0.
    int fired = 0;
    for (const TimerRegistration& t : host_->timers())
        if (fire_timer(t.id)) ++fired;
    return fired;
}

bool Instance::fire_fd(int fd, clap_posix_fd_flags flags) {
    const auto* ext = extension<clap_plugin_posix_fd_support>(CLAP_EXT_POSIX_FD_SUPPORT);
    if (ext == nullptr || ext->on_fd == nullptr) return false;
    // Flags are passed through unchanged, and only a descriptor registered with the host reaches
    // on_fd.
    for (const FdRegistration& r : host_->fds()) {
        if (r.fd == fd) {
            ext->on_fd(plugin_, fd, flags);
            return true;
        }
    }
    return false;
}

}  // namespace korvane::host
