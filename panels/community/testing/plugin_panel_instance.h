#pragma once
// The panel's view of a real plug-in instance, for tests that drive a panel
// and then hear the result through the instance's process call.

#include "clap-plugins/plugin/plugin_instance.h"
#include "panels/params/panel_instance.h"

namespace korvane::panels::testing {

class PluginPanelInstance final : public PanelInstance {
 public:
  explicit PluginPanelInstance(plugin::PluginInstance& instance) : self_(instance) {}

  std::string_view device_key() const override { return self_.row->key; }
  std::optional<std::size_t> position_of_name(std::string_view name) const override {
    return self_.params->position_of_name(name);
  }
  double checked_value(std::size_t position, double value) const override {
    return self_.params->checked_value(position, value);
  }
  double value(std::size_t position) const override { return self_.shared.value(position); }
  void store(std::size_t position, double value) override { self_.shared.store(position, value); }
  bool push_event(const PanelParamEvent& e) override {
    return !self_.panel_out.push(plugin::PanelEvent{e.kind, e.position, e.value});
  }
  std::shared_ptr<DeviceMeters> meters() const override { return self_.shared.meters.load(); }

 private:
  plugin::PluginInstance& self_;
};

}  // namespace korvane::panels::testing
