#pragma once
#include "clap-plugins/plugin/plugin_instance.h"
#include "panels/params/panel_instance.h"

namespace korvane::plugin {

// A plug-in instance as its panels reach it: the instance's parameter list,
// its SharedState values and the producer end of its panel ring.
class PluginPanelInstance final : public panels::PanelInstance {
public:
    explicit PluginPanelInstance(PluginInstance& instance) : instance_(instance) {}

    std::string_view device_key() const override;
    std::optional<std::size_t> position_of_name(std::string_view name) const override;
    double checked_value(std::size_t position, double value) const override;
    double value(std::size_t position) const override;
    void store(std::size_t position, double value) override;
    bool push_event(const panels::PanelEvent& event) override;
    std::shared_ptr<DeviceMeters> meters() const override;

private:
    PluginInstance& instance_;
};

// Asks the host to flush parameters, so queued panel events reach the audio
// thread (or the main-thread flush) even while no audio runs.
void request_param_flush(const PluginInstance& instance);

}  // namespace korvane::plugin
