#pragma once
// The vocoder row's plug-in instance, made directly (the factory does not list
// it), seen through the panel interface: its parameter list, its shared values,
// its meter cell and the producer end of its panel ring.
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "clap-plugins/plugin/plugin_instance.h"
#include "clap-plugins/rows/plugin_rows.h"
#include "panels/params/panel_instance.h"

namespace korvane::lorel::testing {

inline std::size_t vocoder_row_index() {
    const auto rows = rows::plugin_rows();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].key == "vocoder") return i;
    return rows.size();
}

class VocoderInstance : public panels::PanelInstance {
public:
    VocoderInstance() : plugin_(plugin::create_instance(vocoder_row_index(), nullptr, nullptr)) {}
    ~VocoderInstance() override {
        if (plugin_) plugin_->destroy(plugin_);
    }
    VocoderInstance(const VocoderInstance&) = delete;
    VocoderInstance& operator=(const VocoderInstance&) = delete;

    bool valid() const { return plugin_ != nullptr; }
    plugin::PluginInstance& self() const { return *plugin::instance_of(plugin_); }

    std::string_view device_key() const override { return self().row->key; }
    std::optional<std::size_t> position_of_name(std::string_view name) const override {
        return self().params->position_of_name(name);
    }
    double checked_value(std::size_t position, double value) const override {
        return self().params->checked_value(position, value);
    }
    double value(std::size_t position) const override { return self().shared.value(position); }
    void store(std::size_t position, double value) override { self().shared.store(position, value); }
    bool push_event(const panels::PanelParamEvent& e) override {
        return !self().panel_out.push(
            plugin::PanelEvent{e.kind, e.position, e.value});
    }
    std::shared_ptr<DeviceMeters> meters() const override { return self().shared.meters.load(); }

    // What the audio thread would take off the panel ring, in order.
    std::vector<plugin::PanelEvent> drain() {
        std::vector<plugin::PanelEvent> out;
        while (auto e = self().panel_in.pop()) out.push_back(*e);
        return out;
    }
    double value_of(std::string_view name) const { return value(*position_of_name(name)); }
    std::size_t position(std::string_view name) const { return *position_of_name(name); }
    void set(std::string_view name, double v) { store(position(name), v); }

private:
    const clap_plugin* plugin_;
};

}  // namespace korvane::lorel::testing
