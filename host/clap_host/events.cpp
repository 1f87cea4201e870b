/*
 * Builds CLAP event lists for a host to pass in, a bounded sink for events a plug-in pushes back,
 * and constructors for common core events. Both lists copy each event into a vector of 64-bit
 * words, so every copy starts 8-byte aligned, and they record where it begins as a word offset.
 * get() turns an offset back into a header pointer. The clap_input_events and clap_output_events
 * records carry the owning object as ctx, and static callbacks cast it back. OutputEvents sizes
 * its storage in the constructor and refuses what does not fit, so a push does not allocate.
 */
#include "host/clap_host/events.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace korvane::host {

namespace {

// Rounds up to whole 8-byte words: 56 bytes take 7 words and 57 bytes take 8.
std::size_t words_for(std::size_t bytes) { return (bytes + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t); }

uint32_t CLAP_ABI input_size_cb(const clap_input_events* list) {
    return static_cast<const EventList*>(list->ctx)->size();
}

const clap_event_header* CLAP_ABI input_get_cb(const clap_input_events* list, uint32_t index) {
    return static_cast<const EventList*>(list->ctx)->get(index);
}

clap_beattime to_fixed(double value) {
    // Scales by CLAP_BEATTIME_FACTOR and rounds to nearest; 1.5 seconds becomes 1.5 × 2^31 = 3 <<
    // 30.
    return static_cast<clap_beattime>(std::llround(value * static_cast<double>(CLAP_BEATTIME_FACTOR)));
}

}  // namespace

// The record stores this as ctx, which is why copying is deleted: a copy would still call back
// into the original list.
EventList::EventList() : list_{this, input_size_cb, input_get_cb} {}

void EventList::add_header(const clap_event_header* event) {
    // Room is made for at least a header even when size claims less, and any padding stays zero
    // from the resize.
    const std::size_t bytes = std::max<std::size_t>(event->size, sizeof(clap_event_header));
    const std::size_t at = words_.size();
    words_.resize(at + words_for(bytes), 0);
    std::memcpy(words_.data() + at, event, event->size);
    // Offsets are kept rather than pointers because the resize can reallocate words_ and move
    // every earlier event; a pointer from get() is likewise stale after the next add.
    offsets_.push_back(at);
}

void EventList::clear() {
    words_.clear();
    offsets_.clear();
}

void EventList::sort_by_time() {
    // Only offsets move; stable_sort keeps events with equal time in the order they were added.
    std::stable_sort(offsets_.begin(), offsets_.end(), [this](std::size_t a, std::size_t b) {
        return reinterpret_cast<const clap_event_header*>(words_.data() + a)->time <
               reinterpret_cast<const clap_event_header*>(words_.data() + b)->time;
    });
}

uint32_t EventList::size() const { return static_cast<uint32_t>(offsets_.size()); }

const clap_event_header* EventList::get(uint32_t index) const {
    // An out-of-range index gives null, and this is also what the plug-in sees through the input
    // callback.
    if (index >= offsets_.size()) return nullptr;
    return reinterpret_cast<const clap_event_header*>(words_.data() + offsets_[index]);
}

OutputEvents::OutputEvents(std::size_t byte_capacity, std::size_t max_events)
    : words_(words_for(byte_capacity), 0), max_events_(max_events), list_{this, try_push_cb} {
    // Reserving max_events means offsets_.push_back in push never reallocates, since push refuses
    // before that count is exceeded.
    offsets_.reserve(max_events);
}

void OutputEvents::clear() {
    // Storage is reused from the start, so pointers taken from get() before clear see overwritten
    // data afterwards.
    used_words_ = 0;
    offsets_.clear();
    refused_ = 0;
}

uint32_t OutputEvents::size() const { return static_cast<uint32_t>(offsets_.size()); }

const clap_event_header* OutputEvents::get(uint32_t index) const {
    if (index >= offsets_.size()) return nullptr;
    return reinterpret_cast<const clap_event_header*>(words_.data() + offsets_[index]);
}

std::vector<const clap_event_header*> OutputEvents::of_type(uint16_t type) const {
    std::vector<const clap_event_header*> found;
    for (uint32_t i = 0; i < size(); ++i) {
        const clap_event_header* e = get(i);
        // Only core-space events match, so an event moved to another space is not returned even
        // when its type number is equal.
        if (e->space_id == CLAP_CORE_EVENT_SPACE_ID && e->type == type) found.push_back(e);
    }
    return found;
}

bool OutputEvents::push(const clap_event_header* event) {
    // A null event, or one claiming less than a header, is counted as refused and not copied.
    if (event == nullptr || event->size < sizeof(clap_event_header)) {
        ++refused_;
        return false;
    }
    const std::size_t need = words_for(event->size);
    // Example: with 64 bytes (8 words), one 7-word event fits; a second needs 14 words in all, so
    // it is refused.
    if (offsets_.size() >= max_events_ || used_words_ + need > words_.size()) {
        ++refused_;
        return false;
    }
    std::memcpy(words_.data() + used_words_, event, event->size);
    offsets_.push_back(used_words_);
    used_words_ += need;
    return true;
}

bool CLAP_ABI OutputEvents::try_push_cb(const clap_output_events* list, const clap_event_header* event) {
    return static_cast<OutputEvents*>(list->ctx)->push(event);
}

clap_event_header event_header(uint16_t type, uint32_t size, uint32_t time) {
    // Flags are left 0.
    return clap_event_header{size, time, CLAP_CORE_EVENT_SPACE_ID, type, 0};
}

clap_event_note note_event(uint16_t type, uint32_t time, int16_t key, double velocity, int16_t channel,
                           int16_t port, int32_t note_id) {
    clap_event_note e{};
    e.header = event_header(type, sizeof(clap_event_note), time);
    e.note_id = note_id;
    e.port_index = port;
    e.channel = channel;
    e.key = key;
    e.velocity = velocity;
    return e;
}

clap_event_note note_on(uint32_t time, int16_t key, double velocity, int16_t channel, int16_t port,
                        int32_t note_id) {
    return note_event(CLAP_EVENT_NOTE_ON, time, key, velocity, channel, port, note_id);
}

clap_event_note note_off(uint32_t time, int16_t key, double velocity, int16_t channel, int16_t port,
                         int32_t note_id) {
    return note_event(CLAP_EVENT_NOTE_OFF, time, key, velocity, channel, port, note_id);
}

clap_event_midi midi(uint32_t time, uint8_t status, uint8_t data1, uint8_t data2, uint16_t port) {
    clap_event_midi e{};
    e.header = event_header(CLAP_EVENT_MIDI, sizeof(clap_event_midi), time);
    e.port_index = port;
    e.data[0] = status;
    e.data[1] = data1;
    e.data[2] = data2;
    return e;
}

clap_event_param_value param_value(uint32_t time, clap_id id, double value, void* cookie) {
    clap_event_param_value e{};
    e.header = event_header(CLAP_EVENT_PARAM_VALUE, sizeof(clap_event_param_value), time);
    e.param_id = id;
    e.cookie = cookie;
    // -1 in these fields is the CLAP wildcard, so the value targets the parameter as a whole
    // rather than one note, port, channel or key.
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = value;
    return e;
}

clap_event_param_gesture gesture_begin(uint32_t time, clap_id id) {
    clap_event_param_gesture e{};
    e.header = event_header(CLAP_EVENT_PARAM_GESTURE_BEGIN, sizeof(clap_event_param_gesture), time);
    e.param_id = id;
    return e;
}

clap_event_param_gesture gesture_end(uint32_t time, clap_id id) {
    clap_event_param_gesture e{};
    e.header = event_header(CLAP_EVENT_PARAM_GESTURE_END, sizeof(clap_event_param_gesture), time);
    e.param_id = id;
    return e;
}

clap_event_transport transport(const TransportSpec& spec, uint32_t time) {
    clap_event_transport e{};
    e.header = event_header(CLAP_EVENT_TRANSPORT, sizeof(clap_event_transport), time);
    if (spec.tempo > 0.0) {
        e.flags |= CLAP_TRANSPORT_HAS_TEMPO;
        e.tempo = spec.tempo;
    }
    // Both signature parts must be nonzero; denom also divides the bar length below.
    if (spec.tsig_num != 0 && spec.tsig_denom != 0) {
        e.flags |= CLAP_TRANSPORT_HAS_TIME_SIGNATURE;
        e.tsig_num = spec.tsig_num;
        e.tsig_denom = spec.tsig_denom;
    }
    if (spec.playing) e.flags |= CLAP_TRANSPORT_IS_PLAYING;
    if (spec.beats_timeline) {
        e.flags |= CLAP_TRANSPORT_HAS_BEATS_TIMELINE;
        e.song_pos_beats = to_fixed(spec.song_pos_beats);
        if (spec.tsig_num != 0 && spec.tsig_denom != 0) {
            // Bar length in quarter-note beats. For 7/8 it is 7 × 4 / 8 = 3.5, so position 8 beats
            // gives bar floor(8 / 3.5) = 2, which starts at beat 7.
            const double beats_per_bar = spec.tsig_num * 4.0 / spec.tsig_denom;
            const double bar = std::floor(spec.song_pos_beats / beats_per_bar);
            e.bar_number = static_cast<int32_t>(bar);
            e.bar_start = to_fixed(bar * beats_per_bar);
        }
    }
    if (spec.seconds_timeline) {
        e.flags |= CLAP_TRANSPORT_HAS_SECONDS_TIMELINE;
        e.song_pos_seconds = to_fixed(spec.song_pos_seconds);
    }
    return e;
}

}  // namespace korvane::host
