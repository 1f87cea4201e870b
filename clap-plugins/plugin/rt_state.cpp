/*
 * Runs the audio thread's side of an active plugin instance. Each host block first picks up a
 * newly built device and at most one settings message. It then gathers parameter changes from the
 * panel ring and the host's events, and walks the block in sub-blocks of at most kMaxSubBlock
 * frames. A sub-block ends at the next pending change, rounded down to a 16-frame grid, or earlier
 * where the MIDI window says. Each sub-block either forwards a note effect's notes to the host or
 * runs the device on cleaned input, writing its output. Work for the main thread is signalled by
 * raising SharedState flags and requesting a host callback.
 */
#include "clap-plugins/plugin/rt_state.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "clap-plugins/plugin/host_event_order.h"
#include "clap-plugins/plugin/host_transport.h"
#include "clap-plugins/rows/plugin_rows.h"
#include "engine/device/flush_denormals.h"
#include "engine/device/note_event_list.h"
#include "engine/device/process_context.h"
#include "engine/dsp/lumo/table_cache.h"
#include "engine/dsp/rollick/kit_release.h"
#include "engine/dsp/rollick/pack_install.h"

namespace korvane::plugin {
namespace {

// Magnitudes below this are subnormal; flushed() turns them into 0 so no denormal reaches the
// host's buffers.
constexpr float kSmallestNormal = 1.17549435e-38f;  // 2^-126

// Rounds a change's time down to its grid cell, e.g. 37 becomes 32, so the change applies once the
// sub-block start reaches 32.
std::uint32_t on_grid(std::uint32_t time) { return time - time % kChangeGrid; }

void request_callback(const clap_host* host) {
    if (host != nullptr && host->request_callback != nullptr) host->request_callback(host);
}

void push_out(const clap_output_events* out, const clap_event_header& header) {
    if (out != nullptr && out->try_push != nullptr) out->try_push(out, &header);
}

// Tells the host about panel edits so it can record them: a value becomes a param-value event with
// -1 wildcards for the note fields. Begin and end become gestures, and any other kind is dropped.
void echo_panel_event(const clap_output_events* out, const PanelEvent& e, std::uint32_t id) {
    if (e.kind == kPanelValue) {
        clap_event_param_value ev{};
        ev.header = {sizeof(clap_event_param_value), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        ev.param_id = id;
        ev.cookie = nullptr;
        ev.note_id = -1;
        ev.port_index = -1;
        ev.channel = -1;
        ev.key = -1;
        ev.value = e.value;
        push_out(out, ev.header);
    } else if (e.kind == kPanelBegin || e.kind == kPanelEnd) {
        clap_event_param_gesture ev{};
        ev.header = {sizeof(clap_event_param_gesture), 0, CLAP_CORE_EVENT_SPACE_ID,
                     static_cast<std::uint16_t>(e.kind == kPanelBegin ? CLAP_EVENT_PARAM_GESTURE_BEGIN
                                                                      : CLAP_EVENT_PARAM_GESTURE_END),
                     0};
        ev.param_id = id;
        push_out(out, ev.header);
    }
}

// The value goes into SharedState at once, whether or not the list has room. Once the list holds
// kListCapacity changes, a parameter keeps only its last value and loses its time.
void add_change(RtState& rt, SharedState& shared, std::size_t index, double raw, std::uint32_t time) {
    const double v = rt.params->checked_value(index, raw);
    shared.store(index, v);
    if (rt.changes.size() < kListCapacity) {
        rt.changes.push_back({v, time, static_cast<std::uint32_t>(index)});
        return;
    }
    // is_late keeps each parameter in late at most once, so late never outgrows its reserved
    // one-per-parameter capacity.
    if (!rt.is_late[index]) {
        rt.is_late[index] = 1;
        rt.late.push_back(static_cast<std::uint32_t>(index));
    }
    rt.late_values[index] = v;
}

// Panel events are listed first at time 0, then the host's events. Both lists from the previous
// call are emptied before anything is added.
void gather_events(const AudioCall& call, std::uint32_t frames, const clap_input_events* in,
                   const clap_output_events* out) {
    RtState& rt = call.rt;
    rt.changes.clear();
    // Clears only the flags that were set, so the cost follows the late count, not the parameter
    // count.
    for (std::uint32_t i : rt.late) rt.is_late[i] = 0;
    rt.late.clear();
    const std::size_t count = rt.params->size();
    while (std::optional<PanelEvent> e = call.panel.pop()) {
        if (e->index >= count) continue;
        if (e->kind == kPanelValue) add_change(rt, call.shared, e->index, e->value, 0);
        echo_panel_event(out, *e, rt.params->infos[e->index].id);
    }
    // Panel events are still taken when the host passes no usable input list.
    if (in == nullptr || in->size == nullptr || in->get == nullptr) return;
    const std::uint32_t n = in->size(in);
    HostEventOrder order(frames);
    for (std::uint32_t i = 0; i < n; ++i) {
        const clap_event_header* h = in->get(in, i);
        if (h == nullptr) continue;
        // time_of sees every event, including those the filter below skips.
        const std::uint32_t time = order.time_of(*h);
        if (h->space_id != CLAP_CORE_EVENT_SPACE_ID || h->type != CLAP_EVENT_PARAM_VALUE ||
            h->size < sizeof(clap_event_param_value))
            continue;
        const auto* pv = reinterpret_cast<const clap_event_param_value*>(h);
        // Ids the parameter list does not know are ignored.
        if (std::optional<std::size_t> p = rt.params->position_of_id(pv->param_id))
            add_change(rt, call.shared, *p, pv->value, time);
    }
}

// A note effect's notes of one sub-block, out to the host. A device orders
// only what its list holds, so a note it sends after a spill that is earlier
// than one already sent goes out with it: the host's list stays in time order.
struct NoteSink {
    // The host's output list; push_out ignores a null one.
    const clap_output_events* out;
    // Start of the sub-block in the host block, added to each note's device-relative frame.
    std::uint32_t pos;
    // Latest time already sent; each note goes out no earlier, so sent times never decrease.
    std::uint32_t latest = 0;
};

// Serves both as the list's spill callback and for what remains after process_events. For example,
// after a note at 20 has gone out, a note-off at frame 5 is sent at time 20.
void send_notes(void* context, std::span<const NoteEvent> events) {
    auto& sink = *static_cast<NoteSink*>(context);
    for (const NoteEvent& e : events) {
        sink.latest = std::max(sink.latest, e.frame + sink.pos);
        clap_event_midi ev{};
        ev.header = {sizeof(clap_event_midi), sink.latest, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0};
        ev.port_index = 0;
        ev.data[0] = e.status;
        ev.data[1] = e.data1;
        // A message shorter than three bytes sends 0 as its third byte.
        ev.data[2] = e.size < 3 ? 0 : e.data2;
        push_out(sink.out, ev.header);
    }
}

// Returns false when the device did not take the value through set_param.
bool apply_change(RtState& rt, const ParamChange& change) {
    const params::ParamInfo& info = rt.params->infos[change.index];
    ActiveDevice& active = *rt.device;
    // A parameter with no row is the sidechain switch: 0.5 and above turns the external sidechain
    // on.
    if (!info.row_index) {
        active.sc_external = change.value >= 0.5;
        return true;
    }
    // The options map is kept current even when set_param takes the value, so a later
    // apply_options or a rebuilt device sees it.
    if (auto it = active.options.find(info.name); it != active.options.end()) it->second = change.value;
    // These values are only flagged here; after_block raises FLAG_MAIN_THREAD_PARAMS so the main
    // thread applies them.
    if (info.main_thread_only || rt.chord_row) {
        rt.needs_main_thread = true;
        return true;
    }
    return active.device->set_param(*info.row_index, change.value);
}

// The changes that came after the list filled, once every listed one is in.
// Returns false when the device did not take one through set_param.
bool apply_late(RtState& rt) {
    bool handled = true;
    for (std::uint32_t i : rt.late) {
        // The call comes before && so every late change is applied even after one fails.
        handled = apply_change(rt, {rt.late_values[i], 0, i}) && handled;
        rt.is_late[i] = 0;
    }
    rt.late.clear();
    return handled;
}

// To be freed on the main thread; with no room it is abandoned, never freed here.
void give_back(const AudioCall& call, MessageHandle message) {
    // The flag and callback below are raised whether or not the ring took the message.
    if (std::optional<MessageHandle> refused = call.rt.used_out.push(std::move(message))) (void)refused->release();
    call.shared.raise(FLAG_ITEMS_TO_FREE);
    request_callback(call.host);
}

void take_new_device(const AudioCall& call) {
    RtState& rt = call.rt;
    // Nothing happens unless a built device waits in the slot.
    if (!rt.device_in || !rt.device_in->waiting()) return;
    // The running device goes back first; with no room it keeps playing and
    // the new one waits, so no device is ever dropped.
    std::optional<ActiveDeviceHandle> refused = rt.retired_out.push(std::move(rt.device));
    call.shared.raise(FLAG_ITEMS_TO_FREE);
    request_callback(call.host);
    if (refused) {
        rt.device = std::move(*refused);
        return;
    }
    rt.device = rt.device_in->take();
    // Settings messages still waiting were computed for the old device, maybe from an
    // older text: the new one never sees them. Values newer than its own are re-pushed below.
    if (rt.chord_row)
        while (std::optional<MessageHandle> stale = rt.message_in.pop()) give_back(call, std::move(*stale));

    // The new device is brought up to the latest shared values, touching only options that differ.
    // set_param failures fall back to one apply_options call at the end.
    ActiveDevice& active = *rt.device;
    bool unhandled = false;
    for (std::size_t i = 0; i < rt.params->size(); ++i) {
        const params::ParamInfo& info = rt.params->infos[i];
        const double v = call.shared.value(i);
        if (!info.row_index) {
            // The sidechain switch is compared as 1.0 or 0.0 against the shared value.
            if ((active.sc_external ? 1.0 : 0.0) != v) active.sc_external = v >= 0.5;
            continue;
        }
        auto it = active.options.find(info.name);
        if (it == active.options.end() || it->second == v) continue;
        it->second = v;
        if (info.main_thread_only || rt.chord_row)
            rt.needs_main_thread = true;
        else if (!active.device->set_param(*info.row_index, v))
            unhandled = true;
    }
    if (unhandled) active.device->apply_options(active.options);
}

// Takes at most one message per block, handles it on the current device, then hands it back for
// freeing.
void take_message(const AudioCall& call) {
    RtState& rt = call.rt;
    std::optional<MessageHandle> message = rt.message_in.pop();
    if (!message) return;
    rt.device->device->handle_message(**message);
    give_back(call, std::move(*message));
}

// A host sample that is not audio (NaN, an infinity, or far louder than any
// signal, such as a burst of FLT_MAX) reaches the device as 0: one would
// settle in its filters and feedback paths and never leave.
float as_audio(float x) { return std::fabs(x) <= kLoudestInput ? x : 0.0f; }

void copy_audio(const float* from, std::size_t n, float* to) {
    // A missing channel reads as silence.
    if (from == nullptr) {
        std::fill(to, to + n, 0.0f);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) to[i] = as_audio(from[i]);
}

bool finite(std::span<const float> block) {
    for (float x : block)
        if (!std::isfinite(x)) return false;
    return true;
}

// A missing or empty port gives silence on both sides; a mono port feeds the same channel to both.
void copy_input(const clap_audio_buffer* port, std::uint32_t pos, std::size_t n, float* left, float* right) {
    if (port == nullptr || port->data32 == nullptr || port->channel_count == 0) {
        std::fill(left, left + n, 0.0f);
        std::fill(right, right + n, 0.0f);
        return;
    }
    const float* l = port->data32[0];
    const float* r = port->channel_count >= 2 ? port->data32[1] : port->data32[0];
    copy_audio(l != nullptr ? l + pos : nullptr, n, left);
    copy_audio(r != nullptr ? r + pos : nullptr, n, right);
}

bool port_has_buffers(const clap_audio_buffer& port) {
    return port.data32 != nullptr && port.channel_count > 0 && port.data32[0] != nullptr;
}

float flushed(float x) { return std::fabs(x) < kSmallestNormal ? 0.0f : x; }

// Writes a sub-block; gives the channels that got a sample other than 0.
std::uint64_t write_output(clap_audio_buffer* port, std::uint32_t pos, std::size_t n, const float* left,
                           const float* right) {
    if (port == nullptr || port->data32 == nullptr || port->channel_count == 0) return 0;
    if (port->channel_count == 1) {
        float* out = port->data32[0];
        if (out == nullptr) return 0;
        bool sound = false;
        for (std::size_t i = 0; i < n; ++i) {
            out[pos + i] = flushed((left[i] + right[i]) * 0.5f);
            sound |= out[pos + i] != 0.0f;
        }
        return sound ? 1 : 0;
    }
    std::uint64_t sounding = 0;
    for (std::uint32_t c = 0; c < port->channel_count; ++c) {
        float* out = port->data32[c];
        if (out == nullptr) continue;
        const float* src = c == 0 ? left : c == 1 ? right : nullptr;
        bool sound = false;
        for (std::size_t i = 0; i < n; ++i) {
            out[pos + i] = src ? flushed(src[i]) : 0.0f;
            sound |= out[pos + i] != 0.0f;
        }
        if (sound && c < 64) sounding |= std::uint64_t{1} << c;
    }
    return sounding;
}

// The channels that stayed all zeros are constant: the host may skip them.
void mark_silent_channels(clap_audio_buffer* port, std::uint32_t frames, std::uint64_t sounding) {
    if (port == nullptr || port->data32 == nullptr || port->channel_count == 0) return;
    const std::uint64_t channels = port->channel_count >= 64 ? ~std::uint64_t{0}
                                                             : (std::uint64_t{1} << port->channel_count) - 1;
    port->constant_mask = frames > 0 ? channels & ~sounding : 0;
}

// When the host gives a timeline position it replaces the counted one; otherwise process_block
// advances rt.transport by the block's frames while playing.
HostTransport read_transport(RtState& rt, const clap_event_transport* t) {
    const HostTransport out = read_host_transport(t, rt.sample_rate, rt.transport);
    if (out.timeline) rt.transport = out.position;
    return out;
}

// A sub-block's context without notes or sidechain; a note effect's
// arpeggio follows the host's tempo and transport as an instrument does.
ProcessContext transport_context(const RtState& rt, const HostTransport& transport, std::uint32_t pos) {
    ProcessContext context;
    context.tempo = transport.tempo;
    context.numerator = transport.numerator;
    context.denominator = transport.denominator;
    context.sample_position = transport.position + pos;
    context.sample_rate = rt.sample_rate;
    context.playing = transport.playing;
    return context;
}

// Each flag is raised only while it is not already set, so the host is not asked for a callback
// every block until the main thread clears it.
void after_block(const AudioCall& call) {
    RtState& rt = call.rt;
    // Wavetables the device gave up wait in a queue the main thread empties.
    if (rt.row->key == "lumo" && !call.shared.has(FLAG_ITEMS_TO_FREE) && lumo::retired_tables_waiting()) {
        call.shared.raise(FLAG_ITEMS_TO_FREE);
        request_callback(call.host);
    }
    if (rt.rollick_row && !call.shared.has(FLAG_ITEMS_TO_FREE) && rollick::kits_waiting_release()) {
        call.shared.raise(FLAG_ITEMS_TO_FREE);
        request_callback(call.host);
    }
    if (rt.needs_main_thread) {
        rt.needs_main_thread = false;
        call.shared.raise(FLAG_MAIN_THREAD_PARAMS);
        request_callback(call.host);
    }
    const std::uint32_t latency = rt.device->device->latency();
    if (latency != rt.latency && !call.shared.has(FLAG_LATENCY_CHANGED)) {
        // The latency is stored with release before the flag is raised, so a reader that sees the
        // flag sees this value.
        call.shared.latency.store(latency, std::memory_order_release);
        call.shared.raise(FLAG_LATENCY_CHANGED);
        request_callback(call.host);
    }
}

// A kit installed since the device was built: the main thread builds a new one.
void check_library(const AudioCall& call) {
    RtState& rt = call.rt;
    // Only the drum sampler's row watches the library.
    if (!rt.rollick_row) return;
    const std::uint64_t generation = rollick::library_generation();
    if (generation == rt.library_generation) return;
    rt.library_generation = generation;
    call.shared.raise(FLAG_LIBRARY_CHANGED);
    request_callback(call.host);
}

// Applies every change from c to the end, then the late ones, and leaves c at the end. Any
// set_param failure leads to one apply_options.
void apply_pending(RtState& rt, std::size_t& c) {
    bool unhandled = false;
    for (; c < rt.changes.size(); ++c)
        if (!apply_change(rt, rt.changes[c])) unhandled = true;
    if (!apply_late(rt)) unhandled = true;
    if (unhandled) rt.device->device->apply_options(rt.device->options);
}

}  // namespace

// Every buffer and list is sized here, so processing never has to grow one.
RtState::RtState(const rows::PluginRow& plugin_row, const params::ParamList& list, ActiveDeviceHandle active,
                 float rate, bool chord, std::uint32_t initial_latency)
    : left(kMaxSubBlock, 0.0f),
      right(kMaxSubBlock, 0.0f),
      sidechain_left(kMaxSubBlock, 0.0f),
      sidechain_right(kMaxSubBlock, 0.0f),
      device(std::move(active)),
      row(&plugin_row),
      params(&list),
      sample_rate(rate),
      latency(initial_latency),
      chord_row(chord),
      rollick_row(plugin_row.key == "rollick") {
    changes.reserve(kListCapacity);
    late.reserve(list.size());
    late_values.assign(list.size(), 0.0);
    is_late.assign(list.size(), 0);
    sub_notes.reserve(kMidiWindow);
    note_output.resize(kListCapacity);
}

// The song position restarts at 0 for hosts that give none.
void reset_playing(RtState& rt) {
    rt.device->device->reset();
    rt.midi.forget();
    rt.transport = 0;
}

void process_block(const AudioCall& call, const clap_process& process) {
    // The flush mode holds for the whole call and is given back when it returns.
    const ScopedFlushDenormals flush_denormals;
    RtState& rt = call.rt;
    check_library(call);
    // The device is taken before the message, so a message handled this block reaches the device
    // that plays it.
    take_new_device(call);
    take_message(call);
    if (call.shared.has(FLAG_REAPPLY_ALL)) {
        call.shared.clear(FLAG_REAPPLY_ALL);
        rt.device->device->apply_options(rt.device->options);
    }
    const HostTransport transport = read_transport(rt, process.transport);
    const std::uint32_t frames = process.frames_count;
    // A zero-frame block still gathers its events, passing 1 as the frame count.
    gather_events(call, frames == 0 ? 1 : frames, process.in_events, process.out_events);
    rt.midi.begin_block(process.in_events, frames);

    const std::uint8_t kind = rt.row->kind;
    const bool sidechain_row = rows::row_has_sidechain(*rt.row);
    std::uint32_t pos = 0;
    std::size_t c = 0;
    std::uint64_t sounding = 0;
    // With 0 frames this loop is skipped, and apply_pending below applies every change.
    while (pos < frames) {
        bool unhandled = false;
        // Applies every change whose grid cell starts at or before this sub-block.
        for (; c < rt.changes.size() && on_grid(rt.changes[c].time) <= pos; ++c)
            if (!apply_change(rt, rt.changes[c])) unhandled = true;
        // Late changes wait until every listed change is in, so their last values win.
        if (c == rt.changes.size() && !apply_late(rt)) unhandled = true;
        if (unhandled) rt.device->device->apply_options(rt.device->options);

        // For example, pos 0, 3000 frames and a change at 37 give end 32. The change's cell is
        // always past pos here, so the sub-block is never empty.
        std::uint32_t end = std::min<std::uint32_t>(pos + kMaxSubBlock, frames);
        if (c < rt.changes.size()) end = std::min(end, on_grid(rt.changes[c].time));
        end = rt.midi.sub_block_end(pos, end);
        const std::size_t n = end - pos;
        rt.midi.take(pos, end, rt.sub_notes);

        // A note effect writes no audio, and its output port gets no constant mask.
        if (kind == rows::kNoteEffectRow) {
            // A full output list goes to the host before the device sends more.
            NoteSink sink{process.out_events, pos};
            NoteEventList output(rt.note_output, {&send_notes, &sink});
            const ProcessContext context = transport_context(rt, transport, pos);
            rt.device->device->process_events(n, context, rt.sub_notes, false, output);
            // Sends what the list still holds after the device returns.
            send_notes(&sink, output.events());
            pos = end;
            continue;
        }

        // An instrument renders into zeroed buffers instead of the host's input.
        if (kind == rows::kInstrumentRow) {
            std::fill(rt.left.begin(), rt.left.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
            std::fill(rt.right.begin(), rt.right.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
        } else {
            copy_input(process.audio_inputs_count > 0 ? &process.audio_inputs[0] : nullptr, pos, n, rt.left.data(),
                       rt.right.data());
        }

        ProcessContext context = transport_context(rt, transport, pos);
        context.events = rt.sub_notes;
        // The vocoder plays its own synth unless the host routes something into its carrier input.
        if (sidechain_row && process.audio_inputs_count >= 2 &&
            (rt.device->sc_external || (rt.row->key == "vocoder" && port_has_buffers(process.audio_inputs[1])))) {
            copy_input(&process.audio_inputs[1], pos, n, rt.sidechain_left.data(), rt.sidechain_right.data());
            context.sidechain_left = std::span<const float>(rt.sidechain_left.data(), n);
            context.sidechain_right = std::span<const float>(rt.sidechain_right.data(), n);
        }
        const std::span<float> left(rt.left.data(), n), right(rt.right.data(), n);
        rt.device->device->process(left, right, context);
        // Only the device's output is checked; its input was cleaned by copy_input.
        if (!finite(left) || !finite(right)) {
            // A device that failed anyway starts over, and its sub-block is silence.
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            rt.device->device->reset();
        }
        if (process.audio_outputs_count > 0)
            sounding |= write_output(&process.audio_outputs[0], pos, n, rt.left.data(), rt.right.data());
        pos = end;
    }
    if (kind != rows::kNoteEffectRow && process.audio_outputs_count > 0)
        mark_silent_channels(&process.audio_outputs[0], frames, sounding);
    apply_pending(rt, c);
    // Counts the position on for hosts that give no timeline; read_transport overwrites it when
    // one is given.
    if (transport.playing) rt.transport = transport.position + frames;
    after_block(call);
}

// Applies every gathered change at once, with 1 as the frame count, and then does the same
// post-block signalling as a block.
void flush_active(const AudioCall& call, const clap_input_events* in, const clap_output_events* out) {
    const ScopedFlushDenormals flush_denormals;
    gather_events(call, 1, in, out);
    std::size_t c = 0;
    apply_pending(call.rt, c);
    after_block(call);
}

}  // namespace korvane::plugin
