#pragma once
// A block's events between the host and the CLAP plug-in: the host's
// parameter queues and notes as one CLAP input list sorted by time, and what
// the plug-in sends back (editor gestures and values, notes) sorted out for
// the host. Storage is reserved up front; nothing allocates per block.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "clap-plugins/abi/clap_abi.h"
#include "clap-plugins/abi/vst3_abi.h"
#include "clap-plugins/rings/ring.h"
#include "clap-plugins/vst3/param_table.h"

namespace korvane::vst3 {

// An edit the plug-in reported: CLAP_EVENT_PARAM_GESTURE_BEGIN, _VALUE (plain) or _END.
struct Edit {
    uint16_t type = CLAP_EVENT_PARAM_VALUE;
    clap_id id = CLAP_INVALID_ID;
    double value = 0.0;
};

class InputEvents {
public:
    explicit InputEvents(std::size_t capacity = 4096);
    InputEvents(const InputEvents&) = delete;
    InputEvents& operator=(const InputEvents&) = delete;

    void clear();
    // Every queue point as a value change at its offset (clamped into the
    // block; frames 0 is a flush) and note on and off events, then sorted.
    // The last point of each queue goes into values (normalised, by table
    // index) when given.
    void gather(const ParamTable& table, IParameterChanges* changes, IEventList* events, int32 frames,
                std::atomic<double>* values);
    bool add_param(uint32_t time, const ParamEntry& entry, double plain);
    void sort();

    uint32_t size() const { return static_cast<uint32_t>(used_); }
    const clap_event_header* get(uint32_t index) const;
    const clap_input_events* clap() const { return &list_; }

private:
    union Slot {
        clap_event_header header;
        clap_event_param_value param;
        clap_event_note note;
    };
    struct Order {
        uint32_t time;
        uint32_t slot;
    };
    Slot* next_slot();
    void add_note(const Event& e, uint32_t time);

    static uint32_t CLAP_ABI size_cb(const clap_input_events* list) noexcept;
    static const clap_event_header* CLAP_ABI get_cb(const clap_input_events* list, uint32_t index) noexcept;

    std::vector<Slot> slots_;
    std::vector<Order> order_;
    std::size_t used_ = 0;
    clap_input_events list_;
};

// Where one call's output goes. Edits go to the ring (audio thread) or the
// list (main thread); values also to the host's output changes; notes to the
// host's output events.
struct OutputTargets {
    RingProducer<Edit>* ring = nullptr;
    std::vector<Edit>* list = nullptr;
    IParameterChanges* changes = nullptr;
    IEventList* notes = nullptr;
};

class OutputEvents {
public:
    OutputEvents(const ParamTable& table, std::atomic<double>* values);
    OutputEvents(const OutputEvents&) = delete;
    OutputEvents& operator=(const OutputEvents&) = delete;

    void set_targets(const OutputTargets& targets) { targets_ = targets; }
    const clap_output_events* clap() const { return &list_; }

private:
    bool push(const clap_event_header* event);
    void push_note(bool on, uint32_t time, int16_t channel, int16_t key, double velocity, int32_t note_id);
    static bool CLAP_ABI try_push_cb(const clap_output_events* list, const clap_event_header* event) noexcept;

    const ParamTable& table_;
    std::atomic<double>* values_;
    OutputTargets targets_;
    clap_output_events list_;
};

}  // namespace korvane::vst3
