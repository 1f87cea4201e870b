#pragma once
// The vocoder row's plug-in instance, made directly (the factory does not list
// it), with the panel's view of it and the consumer end of its panel ring.
#include <cstddef>
#include <string_view>
#include <vector>

#include "clap-plugins/plugin/plugin_instance.h"
#include "clap-plugins/rows/testing/row_index.h"
#include "clap-plugins/plugin/plugin_panel_instance.h"

namespace korvane::lorel::testing {

class VocoderInstance {
public:
    VocoderInstance()
        : plugin_(plugin::create_instance(rows::testing::row_index_of("vocoder"), nullptr, nullptr)),
          self_(*plugin::instance_of(plugin_)),
          panel(self_) {}
    ~VocoderInstance() { plugin_->destroy(plugin_); }
    VocoderInstance(const VocoderInstance&) = delete;
    VocoderInstance& operator=(const VocoderInstance&) = delete;

    plugin::PluginInstance& self() const { return self_; }
    bool is_vocoder() const { return self_.row->key == "vocoder"; }

    // What the audio thread would take off the panel ring, in order.
    std::vector<plugin::PanelEvent> drain() {
        std::vector<plugin::PanelEvent> out;
        while (auto e = self_.panel_in.pop()) out.push_back(*e);
        return out;
    }
    std::size_t position(std::string_view name) const { return *self_.params->position_of_name(name); }
    double value_of(std::string_view name) const { return self_.shared.value(position(name)); }
    void set(std::string_view name, double v) { self_.shared.store(position(name), v); }

private:
    const clap_plugin* plugin_;
    plugin::PluginInstance& self_;

public:
    plugin::PluginPanelInstance panel;
};

}  // namespace korvane::lorel::testing
