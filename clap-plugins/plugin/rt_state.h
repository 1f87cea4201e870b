#pragma once
#include <cstdint>
#include <vector>

#include "clap-plugins/abi/clap_abi.h"
#include "clap-plugins/params/param_list.h"
#include "clap-plugins/plugin/active_device.h"
#include "clap-plugins/plugin/midi_window.h"
#include "clap-plugins/plugin/shared_state.h"
#include "clap-plugins/rings/latest_slot.h"
#include "clap-plugins/rings/ring.h"
#include "clap-plugins/rows/plugin_row.h"
#include "engine/device/note_event.h"

namespace korvane::plugin {

inline constexpr std::size_t kListCapacity = 4096;
inline constexpr std::size_t kMaxSubBlock = 1024;
inline constexpr std::uint32_t kChangeGrid = 16;
// The loudest input sample a device is given, 2^16 (+96 dBFS): far above any
// signal, far below what overflows a device's squares and sums.
inline constexpr float kLoudestInput = 65536.0f;

struct ParamChange {
    double value = 0.0;
    std::uint32_t time = 0;
    std::uint32_t index = 0;
};

// The audio thread's state; exists exactly while the instance is active.
// Every list and block is allocated here, never while processing.
struct RtState {
    RtState(const rows::PluginRow& row, const params::ParamList& params, ActiveDeviceHandle device,
            float sample_rate, bool chord_row, std::uint32_t latency);

    std::vector<ParamChange> changes;
    // Parameters changed after the change list filled: their last values,
    // applied after every listed change (capacity: one per parameter).
    std::vector<std::uint32_t> late;
    std::vector<double> late_values;
    std::vector<std::uint8_t> is_late;
    MidiWindow midi;
    std::vector<NoteEvent> sub_notes;
    std::vector<NoteEvent> note_output;
    std::vector<float> left, right, sidechain_left, sidechain_right;
    ActiveDeviceHandle device;
    std::shared_ptr<LatestSlot<ActiveDevice>> device_in;
    RingProducer<ActiveDeviceHandle> retired_out;
    RingConsumer<MessageHandle> message_in;
    RingProducer<MessageHandle> used_out;
    const rows::PluginRow* row;
    const params::ParamList* params;
    std::uint64_t transport = 0;
    float sample_rate;
    std::uint32_t latency;
    bool chord_row;
    bool needs_main_thread = false;
    // The drum sampler's row: kits installed since activation rebuild its
    // device, and kits its device let go are freed on the main thread.
    bool rollick_row = false;
    std::uint64_t library_generation = 0;
};

struct AudioCall {
    RtState& rt;
    SharedState& shared;
    const clap_host* host;
    RingConsumer<PanelEvent>& panel;
};

// One host block. This and the flush run the device with flush-to-zero and
// denormals-are-zero, and give the host its floating-point mode back.
void process_block(const AudioCall& call, const clap_process& process);
// The host's reset: the device starts over, and so does what the block kept
// of the host's events and, where the host gives no position, the song position.
void reset_playing(RtState& rt);
// The parameter flush while active: changes only, no audio.
void flush_active(const AudioCall& call, const clap_input_events* in, const clap_output_events* out);

}  // namespace korvane::plugin
