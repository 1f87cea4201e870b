#pragma once
// The vocoder row's plug-in instance, made directly (the factory does not list
// it), with the panel's view of it and the consumer end of its panel ring.
#include <cstddef>
#include <string_view>
#include <vector>

#include "clap-plugins/plugin/plugin_instance.h"
#include "clap-plugins/rows/plugin_rows.h"
#include "clap-plugins/plugin/plugin_panel_instance.h"

namespace korvane::lorel::testing {

inline std::size_t vocoder_row_index() {
    const auto rows = rows::plugin_rows();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].key == "vocoder") return i;
    return rows.size();
}

class VocoderInstance {
public:
    VocoderInstance()
        : plugin_(plugin::create_instance(vocoder_row_index(), nullptr, nullptr)),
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
