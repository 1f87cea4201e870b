#pragma once
// Event lists a test host hands to a plug-in, and the sink that copies what
// the plug-in sends back. Neither allocates while the plug-in calls into it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "clap-plugins/abi/clap_abi.h"

namespace korvane::host {

// Copies of events, in the order added (call sort_by_time for host order).
class EventList {
public:
    EventList();
    EventList(const EventList&) = delete;
    EventList& operator=(const EventList&) = delete;

    template <class Event>
    void add(const Event& event) {
        add_header(&event.header);
    }
    void add_header(const clap_event_header* event);  // copies event->size bytes
    void clear();
    void sort_by_time();  // stable

    uint32_t size() const;
    const clap_event_header* get(uint32_t index) const;
    const clap_input_events* input() const { return &list_; }

private:
    std::vector<std::uint64_t> words_;
    std::vector<std::size_t> offsets_;  // in words
    clap_input_events list_;
};

// Copies every pushed event into storage reserved up front; refuses events
// once that is full.
class OutputEvents {
public:
    explicit OutputEvents(std::size_t byte_capacity = std::size_t{1} << 20, std::size_t max_events = 16384);
    OutputEvents(const OutputEvents&) = delete;
    OutputEvents& operator=(const OutputEvents&) = delete;

    const clap_output_events* output() const { return &list_; }
    void clear();
    uint32_t size() const;
    const clap_event_header* get(uint32_t index) const;
    uint32_t refused() const { return refused_; }

    template <class Event>
    const Event* as(uint32_t index) const {
        return reinterpret_cast<const Event*>(get(index));
    }
    std::vector<const clap_event_header*> of_type(uint16_t type) const;

private:
    bool push(const clap_event_header* event);
    static bool CLAP_ABI try_push_cb(const clap_output_events* list, const clap_event_header* event);

    std::vector<std::uint64_t> words_;
    std::size_t used_words_ = 0;
    std::vector<std::size_t> offsets_;
    std::size_t max_events_;
    uint32_t refused_ = 0;
    clap_output_events list_;
};

clap_event_header event_header(uint16_t type, uint32_t size, uint32_t time);

clap_event_note note_on(uint32_t time, int16_t key, double velocity, int16_t channel = 0, int16_t port = 0,
                        int32_t note_id = -1);
clap_event_note note_off(uint32_t time, int16_t key, double velocity = 0.0, int16_t channel = 0,
                         int16_t port = 0, int32_t note_id = -1);
clap_event_note note_event(uint16_t type, uint32_t time, int16_t key, double velocity, int16_t channel = 0,
                           int16_t port = 0, int32_t note_id = -1);
clap_event_midi midi(uint32_t time, uint8_t status, uint8_t data1, uint8_t data2, uint16_t port = 0);
clap_event_param_value param_value(uint32_t time, clap_id id, double value, void* cookie = nullptr);
clap_event_param_gesture gesture_begin(uint32_t time, clap_id id);
clap_event_param_gesture gesture_end(uint32_t time, clap_id id);

struct TransportSpec {
    double tempo = 120.0;  // bpm; has_tempo off when not above 0
    uint16_t tsig_num = 4;
    uint16_t tsig_denom = 4;  // has_time_signature off when either is 0
    bool playing = true;
    double song_pos_beats = 0.0;
    double song_pos_seconds = 0.0;
    bool beats_timeline = true;
    bool seconds_timeline = true;
};
clap_event_transport transport(const TransportSpec& spec, uint32_t time = 0);

// The same event moved into another event space.
template <class Event>
Event in_space(Event event, uint16_t space_id) {
    event.header.space_id = space_id;
    return event;
}

}  // namespace korvane::host
