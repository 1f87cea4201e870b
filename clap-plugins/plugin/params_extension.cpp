/*
 * Implements the host's parameter interface and a units interface over one PluginInstance's
 * parameter list and shared value store. Every query resolves the instance from the clap_plugin
 * pointer and rejects calls from other threads. It then maps a host id to a position in the list,
 * or a host position directly into infos, and reads the static info there or the live value in
 * shared. Flush is the one entry that may run off the main thread. While the instance is active it
 * hands the work to the audio-side flush, under the audio_busy claim; otherwise the main thread
 * drains panel events out to the host and stores the host's incoming values. The two tables at the
 * end wrap each function in host_call.
 */
#include <cstring>

#include "clap-plugins/abi/host_call.h"
#include "clap-plugins/plugin/plugin_instance.h"
#include "clap-plugins/text/utf8.h"

namespace korvane::plugin {
namespace {

// Byte limits for the display name and module text, applied before the copy into the fixed-size
// fields of clap_param_info.
constexpr std::size_t kNameBytes = 255;
constexpr std::size_t kModuleBytes = 1023;

uint32_t params_count(const clap_plugin* plugin) {
    PluginInstance* self = instance_of(plugin);
    // A null instance or a call from another thread reports zero parameters instead of reading the
    // list.
    if (self == nullptr || !self->on_main_thread()) return 0;
    return static_cast<uint32_t>(self->params->size());
}

bool params_get_info(const clap_plugin* plugin, uint32_t position, clap_param_info* out) {
    PluginInstance* self = instance_of(plugin);
    // Here position is an index into infos, not a parameter id, so any position at or past size()
    // fails.
    if (self == nullptr || !self->on_main_thread() || out == nullptr || position >= self->params->size()) return false;
    const params::ParamInfo& info = self->params->infos[position];
    // Zeroing first means any field not set below, and the unused tail of the name buffers, reads
    // as zero.
    std::memset(out, 0, sizeof *out);
    out->id = info.id;
    // Continuous parameters are only automatable, choices are stepped enums, and any other kind is
    // stepped without enum, for example a toggle.
    out->flags = info.kind == params::kContinuous ? CLAP_PARAM_IS_AUTOMATABLE
                 : info.kind == params::kChoice   ? CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_ENUM
                                                  : CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_STEPPED;
    out->cookie = nullptr;
    text::copy_to_buffer(text::cut_at_boundary(info.display_name, kNameBytes), out->name, sizeof out->name);
    text::copy_to_buffer(text::cut_at_boundary(info.module, kModuleBytes), out->module, sizeof out->module);
    out->min_value = info.min;
    out->max_value = info.max;
    out->default_value = info.default_value;
    return true;
}

bool params_get_value(const clap_plugin* plugin, clap_id id, double* out) {
    PluginInstance* self = instance_of(plugin);
    if (self == nullptr || !self->on_main_thread() || out == nullptr) return false;
    // The host speaks in ids, and position_of_id maps an id to the index shared by infos and the
    // value store. An unknown id fails without touching out.
    const std::optional<std::size_t> p = self->params->position_of_id(id);
    if (!p) return false;
    *out = self->shared.value(*p);
    return true;
}

bool params_value_to_text(const clap_plugin* plugin, clap_id id, double value, char* buffer, uint32_t size) {
    PluginInstance* self = instance_of(plugin);
    if (self == nullptr || !self->on_main_thread() || buffer == nullptr || size == 0) return false;
    const std::optional<std::size_t> p = self->params->position_of_id(id);
    if (!p) return false;
    // Formats the value the host passed, not the stored one. copy_to_buffer is bounded by size,
    // and a zero size was already rejected.
    text::copy_to_buffer(params::param_value_to_text(*self->params, *p, value), buffer, size);
    return true;
}

bool params_text_to_value(const clap_plugin* plugin, clap_id id, const char* text_in, double* out) {
    PluginInstance* self = instance_of(plugin);
    if (self == nullptr || !self->on_main_thread() || out == nullptr) return false;
    const std::optional<std::size_t> p = self->params->position_of_id(id);
    std::string_view input;
    // An unknown id or input that read_c_text cannot read fails before any parsing.
    if (!p || !text::read_c_text(text_in, input)) return false;
    // The parser may reject the text, in which case out keeps whatever it held.
    const std::optional<double> v = params::param_text_to_value(*self->params, *p, input);
    if (!v) return false;
    *out = *v;
    return true;
}

// Pushes one event only when the host gave both a queue and its try_push.
void push_out(const clap_output_events* out, const clap_event_header& header) {
    if (out != nullptr && out->try_push != nullptr) out->try_push(out, &header);
}

// The flush of an inactive instance: the panel's events go to the host and
// the host's values into the shared values; no device is involved.
void flush_inactive(PluginInstance& self, const clap_input_events* in, const clap_output_events* out) {
    const params::ParamList& list = *self.params;
    // Every panel event is popped, even when it cannot be sent, so the ring is empty afterwards.
    // Events whose index is outside the list, or that arrive with no output queue, are dropped.
    while (std::optional<PanelEvent> e = self.panel_in.pop()) {
        if (e->index >= list.size() || out == nullptr) continue;
        const std::uint32_t id = list.infos[e->index].id;
        if (e->kind == kPanelValue) {
            clap_event_param_value ev{};
            // The fields are size, time 0, core space, type and no flags.
            ev.header = {sizeof ev, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
            ev.param_id = id;
            // The four -1 fields are CLAP wildcards, so the value applies to the parameter as a
            // whole rather than to one note, port, channel or key.
            ev.note_id = -1;
            ev.port_index = -1;
            ev.channel = -1;
            ev.key = -1;
            ev.value = e->value;
            push_out(out, ev.header);
        } else if (e->kind == kPanelBegin || e->kind == kPanelEnd) {
            clap_event_param_gesture ev{};
            ev.header = {sizeof ev, 0, CLAP_CORE_EVENT_SPACE_ID,
                         static_cast<std::uint16_t>(e->kind == kPanelBegin ? CLAP_EVENT_PARAM_GESTURE_BEGIN
                                                                           : CLAP_EVENT_PARAM_GESTURE_END),
                         0};
            ev.param_id = id;
            push_out(out, ev.header);
        }
    }
    // Without a readable input list, only the panel half of the flush is done.
    if (in == nullptr || in->size == nullptr || in->get == nullptr) return;
    const std::uint32_t n = in->size(in);
    for (std::uint32_t i = 0; i < n; ++i) {
        const clap_event_header* h = in->get(in, i);
        // Only core-space value events at least as large as clap_event_param_value are cast and
        // read.
        if (h == nullptr || h->space_id != CLAP_CORE_EVENT_SPACE_ID || h->type != CLAP_EVENT_PARAM_VALUE ||
            h->size < sizeof(clap_event_param_value))
            continue;
        const auto* pv = reinterpret_cast<const clap_event_param_value*>(h);
        // Host values pass through checked_value before the store, and ids not in the list are
        // ignored.
        if (std::optional<std::size_t> p = list.position_of_id(pv->param_id))
            self.shared.store(*p, list.checked_value(*p, pv->value));
    }
}

void params_flush(const clap_plugin* plugin, const clap_input_events* in, const clap_output_events* out) {
    PluginInstance* self = instance_of(plugin);
    if (self == nullptr) return;
    // While active, the audio-side flush is used. If audio_busy is already set, the audio thread
    // is inside the instance and this flush returns without doing anything.
    if (self->shared.active.load(std::memory_order_acquire)) {
        if (self->audio_busy.exchange(true, std::memory_order_acquire)) return;
        // rt can be null here, in which case the claim is just taken and released.
        if (self->rt) flush_active(AudioCall{*self->rt, self->shared, self->host, self->panel_in}, in, out);
        self->audio_busy.store(false, std::memory_order_release);
        return;
    }
    // Unlike the queries, an inactive flush also demands the main thread and returns silently
    // otherwise.
    if (!self->on_main_thread()) return;
    flush_inactive(*self, in, out);
}

bool param_unit(const clap_plugin* plugin, clap_id id, char* unit, uint32_t capacity) {
    PluginInstance* self = instance_of(plugin);
    if (self == nullptr || !self->on_main_thread() || unit == nullptr || capacity == 0) return false;
    const std::optional<std::size_t> p = self->params->position_of_id(id);
    if (!p) return false;
    // host_unit supplies the unit text, which is cut to capacity.
    text::copy_to_buffer(params::host_unit(self->params->infos[*p]), unit, capacity);
    return true;
}

}  // namespace

// Tables handed to the host from get_extension, each function wrapped by host_call.
const korvane_plugin_param_units param_units_extension = {host_call<&param_unit>};

const clap_plugin_params params_extension = {host_call<&params_count>,         host_call<&params_get_info>,
                                             host_call<&params_get_value>,     host_call<&params_value_to_text>,
                                             host_call<&params_text_to_value>, host_call<&params_flush>};

}  // namespace korvane::plugin
