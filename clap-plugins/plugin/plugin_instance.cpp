/*
 * Implements one plugin instance's lifecycle and most of its host entry points around the shared
 * store, flags and rings held by PluginInstance. The constructor fills the clap_plugin table and
 * stores default values. Init records host extensions and the calling thread, and activation
 * builds the RtState, the device and three rings, then raises shared.active last. Process, reset
 * and deactivate contend for the audio_busy claim, so at most one of them touches rt at a time.
 * on_main_thread performs work that other threads request through flag bits, including device
 * rebuilds handed over through a LatestSlot, and frees what the audio thread returned. The small
 * port, latency, tail, render and editor extensions read the row's kind and key.
 */
#include "clap-plugins/plugin/plugin_instance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "clap-plugins/abi/host_call.h"
#include "clap-plugins/editor/gui_extension.h"
#include "clap-plugins/plugin/plugin_panel_instance.h"
#include "clap-plugins/rows/plugin_rows.h"
#include "clap-plugins/text/utf8.h"
#include "engine/catalogue/param_index.h"
#include "engine/device/create_device.h"
#include "engine/device/flush_denormals.h"
#include "engine/dsp/lumo/table_cache.h"
#include "engine/dsp/rollick/kit_release.h"
#include "engine/dsp/rollick/kit_resolve.h"
#include "engine/dsp/rollick/pack_install.h"
#include "engine/dsp/sampled/sampled_state.h"
#include "engine/theory/key_scale.h"
#include "engine/verdant/device/chord_device.h"
#include "engine/verdant/settings/chord_selection.h"

namespace korvane::plugin {
namespace {

// Prints the message, flushes stderr and aborts, so callers never continue past it.
[[noreturn]] void stop(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::fflush(stderr);
    std::abort();
}

// Holds the audio-thread claim for one call.
class AudioClaim {
public:
    // held_ is true only when this object turned audio_busy from false to true. If another call
    // already held it, the destructor leaves the flag alone.
    explicit AudioClaim(PluginInstance& self) : self_(self), held_(!self.audio_busy.exchange(true, std::memory_order_acquire)) {}
    ~AudioClaim() {
        if (held_) self_.audio_busy.store(false, std::memory_order_release);
    }
    AudioClaim(const AudioClaim&) = delete;
    AudioClaim& operator=(const AudioClaim&) = delete;
    bool held() const { return held_; }

private:
    PluginInstance& self_;
    bool held_;
};

const void* host_extension(const clap_host* host, const char* id) {
    if (host == nullptr || host->get_extension == nullptr) return nullptr;
    return host->get_extension(host, id);
}

void call_host(const clap_host* host, void(CLAP_ABI* request)(const clap_host*)) {
    if (host != nullptr && request != nullptr) request(host);
}

bool plugin_init(const clap_plugin* plugin) {
    PluginInstance* self = instance_of(plugin);
    if (self == nullptr || self->initialized) return false;
    if (self->row->key == "quill") (void)catalogue::quill_param_index("cutoff");
    if (self->row->key == "lumo") (void)catalogue::lumo_param_index("macro1");
    // Built aside and kept only once all of it is: an init that runs out of
    // memory leaves the instance uninitialised, and the next init starts over.
    const auto* host_latency = static_cast<const clap_host_latency*>(host_extension(self->host, CLAP_EXT_LATENCY));
    const auto* host_params = static_cast<const clap_host_params*>(host_extension(self->host, CLAP_EXT_PARAMS));
    // A row whose device answers with a settings message takes every value change that way.
    const bool chord_row =
        verdant::chord_options_message(self->row->key, options_from_values(*self), std::nullopt) != nullptr;
    // Only the verdant, sampled and rollick rows start with device text; every other row builds
    // its device with none.
    std::optional<std::string> device_text;
    if (self->row->key == "verdant") device_text = verdant::default_chord_selection();
    if (self->row->key == "sampled") device_text = sampled::default_sampled_state();
    if (self->row->key == "rollick") device_text = rollick::default_kit_state();
    self->host_latency = host_latency;
    self->host_params = host_params;
    self->chord_row = chord_row;
    self->device_text = std::move(device_text);
    // The thread that ran init is recorded as the instance's main thread.
    self->main_thread = std::this_thread::get_id();
    // Set last, so a second init returns false at the top while a failed one can be tried again.
    self->initialized = true;
    return true;
}

// The chord row's values, computed here and installed by the audio thread.
void send_settings_message(PluginInstance& self) {
    std::optional<std::string_view> text;
    if (self.device_text) text = *self.device_text;
    MessageHandle message = verdant::chord_options_message(self.row->key, options_from_values(self), text);
    // Nothing is sent when the row gives no message or the message ring is not set up, as when
    // inactive.
    if (!message || !self.message_out.valid()) return;
    // A full ring is retried when the audio thread next hands a message back.
    if (self.message_out.push(std::move(message))) self.shared.raise(FLAG_MAIN_THREAD_PARAMS);
    // Asks the host for a process call so the audio thread can pick up the message.
    call_host(self.host, self.host ? self.host->request_process : nullptr);
}

void drop_audio_side(PluginInstance& self) {
    // active drops first, with release ordering, before rt and the ring ends are freed. Callers
    // that check active see the instance as inactive before its audio state goes away.
    self.shared.active.store(false, std::memory_order_release);
    self.processing.store(false, std::memory_order_release);
    self.rt.reset();
    self.device_out.reset();
    self.retired_in.reset();
    self.message_out.reset();
    self.used_in.reset();
}

void plugin_deactivate(const clap_plugin* plugin) {
    PluginInstance* self = instance_of(plugin);
    if (self == nullptr || !self->on_main_thread() || !self->active()) return;
    AudioClaim claim(*self);
    // When the claim fails, nothing is dropped and the instance stays active.
    if (!claim.held()) return;  // the audio thread is inside the instance
    drop_audio_side(*self);
}

void plugin_destroy(const clap_plugin* plugin) {
    PluginInstance* self = instance_of(plugin);
    if (self == nullptr) return;
    // The editor goes first. The audio side is then dropped without taking the audio_busy claim,
    // and the instance deleted, which ends the object that create_instance allocated.
    self->editor.reset();
    drop_audio_side(*self);
    delete self;
}

bool plugin_activate(const clap_plugin* plugin, double sample_rate, uint32_t, uint32_t) {
    PluginInstance* self = instance_of(plugin);
    if (self == nullptr || !self->on_main_thread() || self->active()) return false;
    // The negated form also rejects NaN, since every comparison with NaN is false.
    if (!(sample_rate >= kMinSampleRate && sample_rate <= kMaxSampleRate)) return false;
    // Read before the device resolves its kit, so that an install meanwhile is seen.
    const std::uint64_t generation = rollick::library_generation();
    // Everything is built before anything is kept, the device last (it shows its
    // meters): an activation that runs out of memory leaves the instance inactive.
    auto devices = std::make_shared<LatestSlot<ActiveDevice>>();
    // Three rings of kDeviceRingCapacity, each split into ends. Retired devices and used messages
    // go from the audio thread to the main thread, and messages go from the main thread to the
    // audio thread.
    auto retired = ring_new<ActiveDeviceHandle>(kDeviceRingCapacity);
    auto messages = ring_new<MessageHandle>(kDeviceRingCapacity);
    auto used = ring_new<MessageHandle>(kDeviceRingCapacity);
    auto rt = std::make_unique<RtState>(*self->row, *self->params, nullptr, static_cast<float>(sample_rate),
                                        self->chord_row, 0);
    rt->device = build_active_device(*self, present_values(*self), self->device_text, sample_rate);
    // The device reports its own latency, which becomes both rt's value and the shared value.
    const std::uint32_t latency = rt->device->device->latency();
    rt->latency = latency;
    rt->device_in = devices;
    rt->library_generation = generation;
    rt->retired_out = std::move(retired.producer);
    rt->message_in = std::move(messages.consumer);
    rt->used_out = std::move(used.producer);
    self->sample_rate = sample_rate;
    self->rt = std::move(rt);
    self->device_out = std::move(devices);
    self->retired_in = std::move(retired.consumer);
    self->message_out = std::move(messages.producer);
    self->used_in = std::move(used.consumer);

    // Flag bits left from an earlier activation are cleared before the new one goes live.
    self->shared.clear(FLAG_LATENCY_CHANGED | FLAG_MAIN_THREAD_PARAMS | FLAG_REAPPLY_ALL);
    // The exchange returns the old latency, so the host is told only on a change: for example, 0
    // before and 64 now calls changed, while 64 and 64 does not.
    const std::uint32_t previous = self->shared.latency.exchange(latency, std::memory_order_acq_rel);
    // Raised after every field above is stored; its release pairs with the acquire loads in
    // process, reset and flush.
    self->shared.active.store(true, std::memory_order_release);
    if (previous != latency && self->host_latency != nullptr && self->host_latency->changed != nullptr)
        self->host_latency->changed(self->host);
    return true;
}

// True only when processing starts now: not when inactive, nor when it runs already.
bool plugin_start_processing(const clap_plugin* plugin) {
    PluginInstance* self = instance_of(plugin);
    if (self == nullptr || !self->shared.active.load(std::memory_order_acquire)) return false;
    // exchange returns the old state, so a second start while running returns false.
    return !self->processing.exchange(true, std::memory_order_acq_rel);
}

void plugin_stop_processing(const clap_plugin* plugin) {
    // Clears the flag whether or not the instance is active.
    if (PluginInstance* self = instance_of(plugin)) self->processing.store(false, std::memory_order_release);
}

void plugin_reset(const clap_plugin* plugin) {
    PluginInstance* self = instance_of(plugin);
    if (self == nullptr || !self->shared.active.load(std::memory_order_acquire)) return;
    AudioClaim claim(*self);
    // Reset is skipped when the audio thread holds the claim or no rt exists.
    if (!claim.held() || !self->rt) return;
    // Denormal flushing stays on for the reset and ends when this scope closes.
    const ScopedFlushDenormals flush_denormals;
    reset_playing(*self->rt);
}

int32_t plugin_process(const clap_plugin* plugin, const clap_process* process) {
    PluginInstance* self = instance_of(plugin);
    if (self == nullptr || process == nullptr || !self->shared.active.load(std::memory_order_acquire))
        return CLAP_PROCESS_ERROR;
    AudioClaim claim(*self);
    // If another call holds the claim, this block reports an error instead of waiting.
    if (!claim.held() || !self->rt) return CLAP_PROCESS_ERROR;
    process_block(AudioCall{*self->rt, self->shared, self->host, self->panel_in}, *process);
    return CLAP_PROCESS_CONTINUE;
}

// Main-thread work of one flag bit. Work that fails (memory ran out) raises
// its bit again and asks for another call, so it is retried rather than lost.
template <class Work>
void flag_work(PluginInstance& self, std::uint32_t bit, Work&& work) {
    // The bit is cleared before the work, so a raise from another thread during the work survives
    // for the next call instead of being wiped.
    self.shared.clear(bit);
    try {
        work();
    } catch (...) {
        // Any exception, not only an allocation failure, raises the bit again and asks the host
        // for another main-thread callback.
        self.shared.raise(bit);
        call_host(self.host, self.host ? self.host->request_callback : nullptr);
    }
}

void plugin_on_main_thread(const clap_plugin* plugin) {
    PluginInstance* self = instance_of(plugin);
    if (self == nullptr || !self->on_main_thread()) return;
    // One snapshot of the flags; bits raised after this load are handled on a later call.
    const std::uint32_t flags = self->shared.flags.load(std::memory_order_acquire);
    if (flags & FLAG_ITEMS_TO_FREE) {
        self->shared.clear(FLAG_ITEMS_TO_FREE);
        free_returned(*self);
    }
    if (flags & FLAG_MAIN_THREAD_PARAMS) {
        flag_work(*self, FLAG_MAIN_THREAD_PARAMS, [self] {
            // Chord rows send their values as a settings message. Other rows keep their wavetables
            // referenced and raise FLAG_REAPPLY_ALL for the audio thread, then ask for a process
            // call.
            if (self->chord_row) {
                send_settings_message(*self);
            } else {
                keep_wavetables_alive(*self, present_values(*self));
                self->shared.raise(FLAG_REAPPLY_ALL);
                call_host(self->host, self->host ? self->host->request_process : nullptr);
            }
        });
    }
    if (flags & FLAG_LIBRARY_CHANGED) {
        flag_work(*self, FLAG_LIBRARY_CHANGED, [self] {
            // A library change rebuilds the device only while active; an inactive instance builds
            // from the new library when it is next activated.
            if (self->active())
                hand_over_device(
                    *self, build_active_device(*self, present_values(*self), self->device_text, self->sample_rate));
        });
    }
    // This bit is not cleared here; plugin_activate clears it.
    if (flags & FLAG_LATENCY_CHANGED) call_host(self->host, self->host ? self->host->request_restart : nullptr);
}

// ---- small extensions ----

bool has_audio_input(const PluginInstance& self) { return self.row->kind == rows::kAudioEffectRow; }

uint32_t audio_ports_count(const clap_plugin* plugin, bool is_input) {
    PluginInstance* self = instance_of(plugin);
    if (self == nullptr || !self->on_main_thread()) return 0;
    // An audio effect has a main input, plus one more input when the row has a sidechain: two
    // ports with a sidechain, and one without. A row with a sidechain that is not an audio effect
    // has one input. Note effects have no outputs, and every other kind has one.
    if (is_input) return (has_audio_input(*self) ? 1u : 0u) + (rows::row_has_sidechain(*self->row) ? 1u : 0u);
    return self->row->kind == rows::kNoteEffectRow ? 0u : 1u;
}

bool audio_ports_get(const clap_plugin* plugin, uint32_t index, bool is_input, clap_audio_port_info* info) {
    PluginInstance* self = instance_of(plugin);
    // The count check also carries the main-thread test, because audio_ports_count returns 0 from
    // other threads.
    if (self == nullptr || info == nullptr || index >= audio_ports_count(plugin, is_input)) return false;
    std::memset(info, 0, sizeof *info);
    info->channel_count = 2;
    info->port_type = CLAP_PORT_STEREO;
    info->id = index;
    const char* name = "Output";
    if (is_input && index == 0) {
        name = "Input";
        info->flags = CLAP_AUDIO_PORT_IS_MAIN;
        info->in_place_pair = 0;
    } else if (is_input) {
        // The vocoder calls its second input Carrier, and every other row calls it Sidechain.
        name = self->row->key == "vocoder" ? "Carrier" : "Sidechain";
        info->flags = 0;
        info->in_place_pair = CLAP_INVALID_ID;
    } else {
        info->flags = CLAP_AUDIO_PORT_IS_MAIN;
        // Only audio effects pair the output in place with input 0.
        info->in_place_pair = self->row->kind == rows::kAudioEffectRow ? 0 : CLAP_INVALID_ID;
    }
    text::copy_to_buffer(name, info->name, sizeof info->name);
    return true;
}

uint32_t note_ports_count(const clap_plugin* plugin, bool is_input) {
    PluginInstance* self = instance_of(plugin);
    if (self == nullptr || !self->on_main_thread()) return 0;
    if (is_input) return rows::row_has_note_input(*self->row) ? 1u : 0u;
    return self->row->kind == rows::kNoteEffectRow ? 1u : 0u;
}

bool note_ports_get(const clap_plugin* plugin, uint32_t index, bool is_input, clap_note_port_info* info) {
    if (info == nullptr || index >= note_ports_count(plugin, is_input)) return false;
    std::memset(info, 0, sizeof *info);
    info->id = 0;
    if (is_input) {
        // The input takes both CLAP and MIDI dialects, while the output named Chords sends MIDI
        // only.
        info->supported_dialects = CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI;
        info->preferred_dialect = CLAP_NOTE_DIALECT_CLAP;
        text::copy_to_buffer("Notes", info->name, sizeof info->name);
    } else {
        info->supported_dialects = CLAP_NOTE_DIALECT_MIDI;
        info->preferred_dialect = CLAP_NOTE_DIALECT_MIDI;
        text::copy_to_buffer("Chords", info->name, sizeof info->name);
    }
    return true;
}

uint32_t latency_get(const clap_plugin* plugin) {
    PluginInstance* self = instance_of(plugin);
    if (self == nullptr || !self->on_main_thread()) return 0;
    return self->shared.latency.load(std::memory_order_acquire);
}

uint32_t tail_get(const clap_plugin* plugin) {
    PluginInstance* self = instance_of(plugin);
    if (self == nullptr) return 0;
    // 2147483647 is INT32_MAX, which CLAP reads as an infinite tail; note effects report none.
    return self->row->kind == rows::kNoteEffectRow ? 0u : 2147483647u;
}

bool render_has_hard_realtime_requirement(const clap_plugin*) { return false; }

bool render_set(const clap_plugin* plugin, clap_plugin_render_mode mode) {
    PluginInstance* self = instance_of(plugin);
    if (self == nullptr || !self->on_main_thread()) return false;
    // Any mode other than realtime or offline is refused.
    if (mode != CLAP_RENDER_REALTIME && mode != CLAP_RENDER_OFFLINE) return false;
    const bool offline = mode == CLAP_RENDER_OFFLINE;
    // Asking for the current mode succeeds without rebuilding the device.
    if (offline == self->offline) return true;
    // The mode is kept only once the device for it is handed over.
    if (self->active()) {
        // Set before the build because build_active_device reads self.offline. If the build or the
        // handover throws, the old mode comes back and the exception goes on to host_call.
        self->offline = offline;
        try {
            hand_over_device(*self,
                             build_active_device(*self, present_values(*self), self->device_text, self->sample_rate));
        } catch (...) {
            self->offline = !offline;
            throw;
        }
    }
    // While inactive the mode is only recorded, and the next activation builds with it.
    self->offline = offline;
    return true;
}

const clap_plugin_audio_ports kAudioPorts = {host_call<&audio_ports_count>, host_call<&audio_ports_get>};
const clap_plugin_note_ports kNotePorts = {host_call<&note_ports_count>, host_call<&note_ports_get>};
const clap_plugin_latency kLatency = {host_call<&latency_get>};
const clap_plugin_tail kTail = {host_call<&tail_get>};
const clap_plugin_render kRender = {host_call<&render_has_hard_realtime_requirement>, host_call<&render_set>};

editor::EditorSlot* editor_slot_of(const clap_plugin* plugin) {
    PluginInstance* self = instance_of(plugin);
    // Only rows that offer an editor get one. It is created on the first call and reused after
    // that.
    if (self == nullptr || !self->on_main_thread() || !editor::row_offers_editor(self->row->key)) return nullptr;
    if (!self->editor) {
        // The editor gets a panel view of this instance and a callback that asks for a parameter
        // flush.
        self->editor = std::make_unique<editor::HostedEditor>(self->row->key, self->host,
                                                              std::make_unique<PluginPanelInstance>(*self),
                                                              [self] { request_param_flush(*self); });
    }
    return &self->editor->slot();
}
using EditorTables = editor::EditorExtensions<&editor_slot_of>;

const void* plugin_get_extension(const clap_plugin* plugin, const char* id) {
    PluginInstance* self = instance_of(plugin);
    if (self == nullptr || id == nullptr) return nullptr;
    const rows::PluginRow& row = *self->row;
    // The host gets no audio ports table from note effects, a note ports table only from rows with
    // note input, and the gui, timer and fd tables only from rows that offer an editor.
    if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0) return row.kind == rows::kNoteEffectRow ? nullptr : &kAudioPorts;
    if (std::strcmp(id, CLAP_EXT_NOTE_PORTS) == 0)
        return rows::row_has_note_input(row) ? &kNotePorts : nullptr;
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &params_extension;
    if (std::strcmp(id, KORVANE_EXT_PARAM_UNITS) == 0) return &param_units_extension;
    if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &state_extension;
    if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &kLatency;
    if (std::strcmp(id, CLAP_EXT_TAIL) == 0) return &kTail;
    if (std::strcmp(id, CLAP_EXT_RENDER) == 0) return &kRender;
    if (editor::row_offers_editor(row.key)) {
        if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &EditorTables::gui;
        if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &EditorTables::timer_support;
        if (std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return &EditorTables::fd_support;
    }
    return nullptr;
}

}  // namespace

// The row and parameter list are picked by the same index, and the shared store gets one slot per
// parameter.
PluginInstance::PluginInstance(std::size_t index, const clap_plugin_descriptor* descriptor, const clap_host* h)
    : row(&rows::plugin_rows()[index]),
      params(&params::param_lists()[index]),
      shared(params->size()),
      host(h),
      row_index(index),
      clap_id(rows::plugin_id(*row)) {
    // Every slot starts at its parameter's default.
    for (std::size_t i = 0; i < params->size(); ++i) shared.store(i, params->infos[i].default_value);
    // The panel ring's producer goes to the editor side as panel_out, and its consumer panel_in is
    // drained by flush.
    auto panel = ring_new<PanelEvent>(kPanelRingCapacity);
    panel_out = std::move(panel.producer);
    panel_in = std::move(panel.consumer);
    plugin.desc = descriptor;
    // plugin_data points back at the instance, which is how instance_of recovers it from each host
    // call.
    plugin.plugin_data = this;
    plugin.init = host_call<&plugin_init>;
    plugin.destroy = host_call<&plugin_destroy>;
    plugin.activate = host_call<&plugin_activate>;
    plugin.deactivate = host_call<&plugin_deactivate>;
    plugin.start_processing = host_call<&plugin_start_processing>;
    plugin.stop_processing = host_call<&plugin_stop_processing>;
    plugin.reset = host_call<&plugin_reset>;
    plugin.process = host_call<&plugin_process>;
    plugin.get_extension = host_call<&plugin_get_extension>;
    plugin.on_main_thread = host_call<&plugin_on_main_thread>;
}

PluginInstance* instance_of(const clap_plugin* plugin) {
    if (plugin == nullptr) return nullptr;
    return static_cast<PluginInstance*>(plugin->plugin_data);
}

const clap_plugin* create_instance(std::size_t row_index, const clap_plugin_descriptor* descriptor,
                                   const clap_host* host) {
    // The index must be valid in both tables, since the constructor indexes each of them.
    if (row_index >= rows::plugin_rows().size() || row_index >= params::param_lists().size()) return nullptr;
    // The instance is owned through the returned clap_plugin and freed by plugin_destroy.
    auto* self = new PluginInstance(row_index, descriptor, host);
    return &self->plugin;
}

void free_returned(PluginInstance& self) {
    // Each pop discards the popped handle at once, releasing what the audio thread handed back,
    // until the ring is empty.
    if (self.retired_in.valid())
        while (self.retired_in.pop()) {
        }
    if (self.used_in.valid())
        while (self.used_in.pop()) {
        }
    lumo::drain_retired_tables();
    // Collecting lists the live kits first; out of memory, the next call collects them.
    if (self.row->key == "rollick") {
        // Only bad_alloc is swallowed here; the existing comment says the next call collects the
        // kits.
        try {
            rollick::release_let_go_kits();
        } catch (const std::bad_alloc&) {
        }
    }
}

void keep_wavetables_alive(PluginInstance& self, std::span<const double> values) {
    if (self.row->key != "lumo") return;
    // Each of the three table parameters keeps its chosen wavetable referenced. The oldest entries
    // are then erased until no more than kMaxKeptWavetables remain.
    for (const char* name : {"osc1_table", "osc2_table", "osc3_table"}) {
        const std::optional<std::size_t> at = self.params->position_of_name(name);
        if (!at || *at >= values.size()) continue;
        const double rounded = std::round(values[*at]);
        // The negated test also rejects NaN, and only rounded indices 0 to 159 are looked up: for
        // example 3.4 rounds to 3, while -0.6 rounds to -1 and is skipped.
        if (!(rounded >= 0.0) || rounded >= 160.0) continue;
        lumo::TableRef table = lumo::wavetable(static_cast<std::size_t>(rounded));
        // A table already held is not added twice.
        const bool kept = std::any_of(self.kept_wavetables.begin(), self.kept_wavetables.end(),
                                      [&](const lumo::TableRef& t) { return t == table; });
        if (!kept) self.kept_wavetables.push_back(std::move(table));
    }
    while (self.kept_wavetables.size() > kMaxKeptWavetables) self.kept_wavetables.erase(self.kept_wavetables.begin());
}

void hand_over_device(PluginInstance& self, ActiveDeviceHandle device) {
    // Without a device slot, as when inactive, the device is simply discarded.
    if (!self.device_out) return;
    free_returned(self);
    // put returns the handle it displaced, which is freed here on the main thread.
    self.device_out->put(std::move(device)).reset();  // displaced before the audio thread saw it
}

std::vector<double> present_values(const PluginInstance& self) {
    // A snapshot with one value per shared slot, in parameter order.
    std::vector<double> values(self.shared.count());
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = self.shared.value(i);
    return values;
}

Options options_from(const PluginInstance& self, std::span<const double> values) {
    std::vector<std::pair<std::string_view, double>> pairs;
    for (std::size_t i = 0; i < self.params->size(); ++i)
        if (self.params->infos[i].row_index) pairs.emplace_back(self.params->infos[i].name, values[i]);
    Options options = params::collect_name_map(pairs);
    const std::string_view key = self.row->key;
    // The vocoder, voice and tune rows also get with_project_key, called here with two empty
    // strings.
    if (key == "vocoder" || key == "voice" || key == "tune") options = theory::with_project_key(options, "", "");
    return options;
}

Options options_from_values(const PluginInstance& self) { return options_from(self, present_values(self)); }

ActiveDeviceHandle build_active_device(PluginInstance& self, std::span<const double> values,
                                       const std::optional<std::string>& device_text, double sample_rate) {
    auto active = std::make_unique<ActiveDevice>();
    active->device = create_device(self.row->key);
    // A row whose key create_device does not know aborts the process.
    if (!active->device) stop("every plugin row names a built-in");
    active->device->prepare(static_cast<float>(sample_rate), kDeviceMaxBlock);
    // The text is passed when present, and otherwise nullopt, so the device is always told one or
    // the other.
    if (device_text)
        active->device->set_text(std::string_view(*device_text));
    else
        active->device->set_text(std::nullopt);
    active->options = options_from(self, values);
    // The options are kept on ActiveDevice as well as applied to the device.
    active->device->apply_options(active->options);
    if (self.offline) active->device->set_offline(true);
    keep_wavetables_alive(self, values);
    // The flag is set when the value is at least 0.5: 1.0 turns it on and 0.4 leaves it off. Rows
    // without sc_external leave the field as ActiveDevice set it.
    if (std::optional<std::size_t> sc = self.params->position_of_name("sc_external")) active->sc_external = values[*sc] >= 0.5;
    // Last: a build that fails leaves the meters of the device before.
    self.shared.meters.store(active->device->meters());
    return active;
}

}  // namespace korvane::plugin
