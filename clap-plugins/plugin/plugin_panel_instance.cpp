/*
 * Adapts a PluginInstance to the panels' PanelInstance interface. Name lookup and value checking
 * go to the instance's parameter list, stored values and meters to its SharedState, and events to
 * the producer end of its panel ring. Events queued there wait until a flush or process call
 * drains them, so request_param_flush asks the host for such a flush.
 */
#include "clap-plugins/plugin/plugin_panel_instance.h"

namespace korvane::plugin {

std::string_view PluginPanelInstance::device_key() const { return instance_.row->key; }

std::optional<std::size_t> PluginPanelInstance::position_of_name(std::string_view name) const {
    return instance_.params->position_of_name(name);
}

double PluginPanelInstance::checked_value(std::size_t position, double value) const {
    return instance_.params->checked_value(position, value);
}

double PluginPanelInstance::value(std::size_t position) const { return instance_.shared.value(position); }

void PluginPanelInstance::store(std::size_t position, double value) { instance_.shared.store(position, value); }

bool PluginPanelInstance::push_event(const panels::PanelEvent& event) {
    // Without a valid producer end nothing can be queued. push hands back a value only when it
    // could not queue the event, which the tests confirm by asserting false on success, so an
    // empty result means the event was queued.
    if (!instance_.panel_out.valid()) return false;
    return !instance_.panel_out.push(event).has_value();
}

std::shared_ptr<DeviceMeters> PluginPanelInstance::meters() const { return instance_.shared.meters.load(); }

void request_param_flush(const PluginInstance& instance) {
    const clap_host_params* params = instance.host_params;
    // Does nothing unless the host gave a params extension with a flush callback and a host
    // record.
    if (params != nullptr && params->request_flush != nullptr && instance.host != nullptr)
        params->request_flush(instance.host);
}

}  // namespace korvane::plugin
