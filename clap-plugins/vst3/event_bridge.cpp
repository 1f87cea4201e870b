/*
 * Translates events between VST3 and CLAP during processing. InputEvents copies VST3 parameter
 * points and note events as CLAP events into preallocated slots, then sorts an index by sample
 * time and serves it through a clap_input_events. OutputEvents takes what the CLAP plug-in pushes
 * and turns parameter values into normalized VST3 points, stored values and recorded edits. It
 * also turns notes and MIDI note messages into VST3 note events. Both map ids through a
 * ParamTable, and the optional values array is indexed like the table.
 */
#include "clap-plugins/vst3/event_bridge.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "clap-plugins/vst3/com.h"

namespace korvane::vst3 {
namespace {

// Keeps a time inside the block: 600 in a 512-frame block gives 511, a negative offset gives 0,
// and a block of 0 or 1 frames always gives 0.
uint32_t clamp_time(int32 offset, int32 frames) {
    if (offset <= 0 || frames <= 1) return 0;
    return static_cast<uint32_t>(std::min(offset, frames - 1));
}

}  // namespace

// Slots and order entries are sized once, so gather never allocates. The list carries this as ctx,
// which is how the static callbacks reach the object.
InputEvents::InputEvents(std::size_t capacity) : slots_(capacity), order_(capacity), list_{this, size_cb, get_cb} {}

void InputEvents::clear() { used_ = 0; }

// Returns null when full. It records the slot index at the same order position, and callers then
// write the time through order_[used_ - 1].
InputEvents::Slot* InputEvents::next_slot() {
    if (used_ == slots_.size()) return nullptr;
    order_[used_].slot = static_cast<uint32_t>(used_);
    return &slots_[used_++];
}

bool InputEvents::add_param(uint32_t time, const ParamEntry& entry, double plain) {
    Slot* s = next_slot();
    if (s == nullptr) return false;
    clap_event_param_value& p = s->param;
    // Zeroing first leaves no stale bytes from an earlier event in the union slot; the -1 fields
    // address every note, port, channel and key.
    std::memset(&p, 0, sizeof p);
    p.header = {sizeof(clap_event_param_value), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    p.param_id = entry.clap;
    p.cookie = entry.cookie;
    p.note_id = -1;
    p.port_index = -1;
    p.channel = -1;
    p.key = -1;
    p.value = plain;
    order_[used_ - 1].time = time;
    return true;
}

void InputEvents::add_note(const Event& e, uint32_t time) {
    const bool on = e.type == kNoteOnEvent;
    const int16 channel = on ? e.noteOn.channel : e.noteOff.channel;
    const int16 pitch = on ? e.noteOn.pitch : e.noteOff.pitch;
    const float velocity = on ? e.noteOn.velocity : e.noteOff.velocity;
    const int32 id = on ? e.noteOn.noteId : e.noteOff.noteId;
    // An out-of-range pitch or channel is dropped before taking a slot; when the slots are full
    // the note is dropped silently.
    if (pitch < 0 || pitch > 127 || channel < 0 || channel > 15) return;
    Slot* s = next_slot();
    if (s == nullptr) return;
    clap_event_note& n = s->note;
    std::memset(&n, 0, sizeof n);
    n.header = {sizeof(clap_event_note), time, CLAP_CORE_EVENT_SPACE_ID,
                static_cast<uint16_t>(on ? CLAP_EVENT_NOTE_ON : CLAP_EVENT_NOTE_OFF), 0};
    // Negative VST3 note ids become -1, and a negative bus index becomes port 0.
    n.note_id = id < 0 ? -1 : id;
    n.port_index = static_cast<int16_t>(std::max<int32>(0, e.busIndex));
    n.channel = channel;
    n.key = pitch;
    // A non-finite velocity becomes 0; any other velocity is clamped into 0..1.
    n.velocity = std::isfinite(velocity) ? std::clamp(static_cast<double>(velocity), 0.0, 1.0) : 0.0;
    order_[used_ - 1].time = time;
}

// Parameter points go in before notes, and the sort afterwards puts everything in time order.
// Queues whose id is not in the table are skipped.
void InputEvents::gather(const ParamTable& table, IParameterChanges* changes, IEventList* events, int32 frames,
                         std::atomic<double>* values) {
    clear();
    if (changes != nullptr) {
        const int32 queues = changes->getParameterCount();
        for (int32 q = 0; q < queues; ++q) {
            IParamValueQueue* queue = changes->getParameterData(q);
            if (queue == nullptr) continue;
            const std::optional<std::size_t> index = table.index_of_id(queue->getParameterId());
            if (!index) continue;
            const ParamEntry& entry = table[*index];
            const int32 points = queue->getPointCount();
            // Short of room, a queue keeps only its block-end value.
            const int32 first = static_cast<std::size_t>(std::max(points, 0)) <= slots_.size() - used_ ? 0 : points - 1;
            for (int32 p = std::max(first, 0); p < points; ++p) {
                int32 offset = 0;
                double value = 0.0;
                if (queue->getPoint(p, offset, value) != kResultOk || !std::isfinite(value)) continue;
                value = std::clamp(value, 0.0, 1.0);
                // A full list ends this queue. Values are stored only for the queue's last point
                // and only once it was added, as the normalized value, not the plain one.
                if (!add_param(clamp_time(offset, frames), entry, entry.to_plain(value))) break;
                if (values != nullptr && p == points - 1) values[*index].store(value, std::memory_order_relaxed);
            }
        }
    }
    if (events != nullptr) {
        const int32 count = events->getEventCount();
        for (int32 i = 0; i < count; ++i) {
            Event e{};
            if (events->getEvent(i, e) != kResultOk) continue;
            // Other event types are ignored.
            if (e.type == kNoteOnEvent || e.type == kNoteOffEvent) add_note(e, clamp_time(e.sampleOffset, frames));
        }
    }
    sort();
}

void InputEvents::sort() {
    // Equal times keep insertion order through the slot index, which std::sort alone would not do.
    // Parameter points therefore stay ahead of notes at the same time, and a queue keeps its own
    // order.
    std::sort(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(used_),
              [](const Order& a, const Order& b) { return a.time != b.time ? a.time < b.time : a.slot < b.slot; });
}

// index counts in sorted order; past the end gives null.
const clap_event_header* InputEvents::get(uint32_t index) const {
    if (index >= used_) return nullptr;
    return &slots_[order_[index].slot].header;
}

uint32_t CLAP_ABI InputEvents::size_cb(const clap_input_events* list) noexcept {
    // An exception inside gives a size of 0 here and a null event below.
    return host_call(uint32_t{0}, [&]() -> uint32_t { return static_cast<const InputEvents*>(list->ctx)->size(); });
}

const clap_event_header* CLAP_ABI InputEvents::get_cb(const clap_input_events* list, uint32_t index) noexcept {
    return host_call(static_cast<const clap_event_header*>(nullptr), [&]() -> const clap_event_header* {
        return static_cast<const InputEvents*>(list->ctx)->get(index);
    });
}

OutputEvents::OutputEvents(const ParamTable& table, std::atomic<double>* values)
    : table_(table), values_(values), list_{this, try_push_cb} {}

bool CLAP_ABI OutputEvents::try_push_cb(const clap_output_events* list, const clap_event_header* event) noexcept {
    // An exception inside reports the event as not accepted.
    return host_call(false, [&]() -> bool { return static_cast<OutputEvents*>(list->ctx)->push(event); });
}

void OutputEvents::push_note(bool on, uint32_t time, int16_t channel, int16_t key, double velocity, int32_t note_id) {
    // Without a note target, or with a key outside 0..127, the note is dropped. The channel and
    // velocity are clamped, the bus is 0, and tuning is 0.
    if (targets_.notes == nullptr || key < 0 || key > 127) return;
    Event e{};
    e.busIndex = 0;
    e.sampleOffset = static_cast<int32>(time);
    e.type = on ? kNoteOnEvent : kNoteOffEvent;
    const auto v = static_cast<float>(std::clamp(velocity, 0.0, 1.0));
    const auto ch = static_cast<int16>(std::clamp<int>(channel, 0, 15));
    if (on) {
        e.noteOn = {ch, key, 0.0f, v, 0, note_id < 0 ? -1 : note_id};
    } else {
        e.noteOff = {ch, key, v, note_id < 0 ? -1 : note_id, 0.0f};
    }
    targets_.notes->addEvent(e);
}

bool OutputEvents::push(const clap_event_header* event) {
    // Events outside the core space and parameters unknown to the table are refused. Gesture
    // events only become edits; a value is converted to normalized, stored, and queued as a point
    // at the event's time.
    if (event == nullptr || event->space_id != CLAP_CORE_EVENT_SPACE_ID) return false;
    switch (event->type) {
        case CLAP_EVENT_PARAM_VALUE:
        case CLAP_EVENT_PARAM_GESTURE_BEGIN:
        case CLAP_EVENT_PARAM_GESTURE_END: {
            Edit edit;
            edit.type = event->type;
            if (event->type == CLAP_EVENT_PARAM_VALUE) {
                const auto* v = reinterpret_cast<const clap_event_param_value*>(event);
                edit.id = v->param_id;
                edit.value = v->value;
            } else {
                edit.id = reinterpret_cast<const clap_event_param_gesture*>(event)->param_id;
            }
            const std::optional<std::size_t> index = table_.index_of_clap(edit.id);
            if (!index) return false;
            if (event->type == CLAP_EVENT_PARAM_VALUE) {
                const double normalized = table_[*index].to_normalized(edit.value);
                if (values_ != nullptr) values_[*index].store(normalized, std::memory_order_relaxed);
                if (targets_.changes != nullptr) {
                    int32 queue_index = 0, point_index = 0;
                    if (IParamValueQueue* q = targets_.changes->addParameterData(table_[*index].id, queue_index))
                        q->addPoint(static_cast<int32>(event->time), normalized, point_index);
                }
            }
            // A ring takes precedence over the list, and push returning a value reports the event
            // as refused. With neither target the edit still counts as accepted.
            if (targets_.ring != nullptr) return !targets_.ring->push(edit).has_value();
            if (targets_.list != nullptr) targets_.list->push_back(edit);
            return true;
        }
        case CLAP_EVENT_NOTE_ON:
        case CLAP_EVENT_NOTE_OFF: {
            const auto* n = reinterpret_cast<const clap_event_note*>(event);
            push_note(event->type == CLAP_EVENT_NOTE_ON, event->time, n->channel, n->key, n->velocity, n->note_id);
            return true;
        }
        case CLAP_EVENT_MIDI: {
            const auto* m = reinterpret_cast<const clap_event_midi*>(event);
            const uint8_t kind = m->data[0] & 0xF0;
            const auto channel = static_cast<int16_t>(m->data[0] & 0x0F);
            const auto key = static_cast<int16_t>(m->data[1] & 0x7F);
            const double velocity = (m->data[2] & 0x7F) / 127.0;
            // A note-on with velocity 0 counts as a note-off, as in MIDI. Example: bytes 0x93 0x40
            // 0x00 give channel 3, key 64 and a note-off. Other message kinds are ignored but
            // still accepted.
            if (kind == 0x90 && velocity > 0.0)
                push_note(true, event->time, channel, key, velocity, -1);
            else if (kind == 0x80 || kind == 0x90)
                push_note(false, event->time, channel, key, velocity, -1);
            return true;
        }
        default:
            // Other core event types are refused.
            return false;
    }
}

}  // namespace korvane::vst3
