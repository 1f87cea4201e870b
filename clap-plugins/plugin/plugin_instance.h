#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "clap-plugins/abi/clap_abi.h"
#include "clap-plugins/abi/param_units.h"
#include "clap-plugins/editor/hosted_editor.h"
#include "clap-plugins/params/param_list.h"
#include "clap-plugins/plugin/active_device.h"
#include "clap-plugins/plugin/rt_state.h"
#include "clap-plugins/plugin/shared_state.h"
#include "clap-plugins/rings/latest_slot.h"
#include "clap-plugins/rings/ring.h"
#include "clap-plugins/rows/plugin_row.h"
#include "engine/dsp/lumo/table_ref.h"

namespace korvane::plugin {

inline constexpr std::uint32_t kPanelRingCapacity = 1024;
inline constexpr std::uint32_t kDeviceRingCapacity = 8;
inline constexpr std::size_t kDeviceMaxBlock = 1024;
// The host rates activate accepts; every device runs at all of them.
inline constexpr double kMinSampleRate = 1000.0;
inline constexpr double kMaxSampleRate = 1536000.0;

// One plug-in instance a host created; the clap_plugin record points back here.
struct PluginInstance {
    PluginInstance(std::size_t row_index, const clap_plugin_descriptor* descriptor, const clap_host* host);

    const rows::PluginRow* row;
    const params::ParamList* params;
    SharedState shared;
    clap_plugin plugin{};
    const clap_host* host;
    std::size_t row_index;
    std::string clap_id;
    std::optional<std::string> device_text;
    double sample_rate = 48000.0;
    // The newest device built for the audio thread; a newer one displaces it.
    std::shared_ptr<LatestSlot<ActiveDevice>> device_out;
    RingConsumer<ActiveDeviceHandle> retired_in;
    RingProducer<MessageHandle> message_out;
    RingConsumer<MessageHandle> used_in;
    const clap_host_latency* host_latency = nullptr;
    const clap_host_params* host_params = nullptr;
    bool offline = false;
    bool chord_row = false;
    std::unique_ptr<RtState> rt;
    RingProducer<PanelEvent> panel_out;
    RingConsumer<PanelEvent> panel_in;
    // Lumo row only: bank tables the device may switch to, oldest first, so
    // that they are built here and never on the audio thread.
    std::vector<lumo::TableRef> kept_wavetables;

    bool initialized = false;
    std::thread::id main_thread;
    // Held by the audio-thread calls (process, flush while active, reset) so
    // that overlapping calls are refused rather than raced.
    std::atomic<bool> audio_busy{false};
    std::atomic<bool> processing{false};

    // The editor side, made on first use for rows that offer one; dropped first at destroy.
    std::unique_ptr<editor::HostedEditor> editor;

    bool on_main_thread() const { return initialized && std::this_thread::get_id() == main_thread; }
    bool active() const { return rt != nullptr; }
};

PluginInstance* instance_of(const clap_plugin* plugin);

// The factory's constructor of instances; the row index is into plugin_rows().
const clap_plugin* create_instance(std::size_t row_index, const clap_plugin_descriptor* descriptor,
                                   const clap_host* host);

// Values by name for the device (every parameter with a device index).
Options options_from_values(const PluginInstance& self);
Options options_from(const PluginInstance& self, std::span<const double> values);
// Builds, prepares and configures a device on the main thread from these values.
// Its meters become the instance's only once all of it is built.
ActiveDeviceHandle build_active_device(PluginInstance& self, std::span<const double> values,
                                       const std::optional<std::string>& device_text, double sample_rate);
std::vector<double> present_values(const PluginInstance& self);
// Gives the audio thread a new device (active instances only). Never fails:
// a device the audio thread has not taken yet is displaced and freed here,
// and what it gave back is freed first, so its return ring never fills.
void hand_over_device(PluginInstance& self, ActiveDeviceHandle device);
// Frees the devices and messages the audio thread gave back, and the
// wavetables any audio thread retired.
void free_returned(PluginInstance& self);
inline constexpr std::size_t kMaxKeptWavetables = 12;
// Lumo row: builds and holds the bank tables the values select (nothing for other rows).
void keep_wavetables_alive(PluginInstance& self, std::span<const double> values);

// Extension tables of the other files.
extern const clap_plugin_params params_extension;
extern const clap_plugin_state state_extension;
extern const korvane_plugin_param_units param_units_extension;

}  // namespace korvane::plugin
