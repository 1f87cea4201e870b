#pragma once
// A real Tolva instance in this process, its editor panel state and a toolkit
// context to run panel frames in.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "clap-plugins/community/community_registry.h"
#include "clap-plugins/plugin/plugin_instance.h"
#include "gui/toolkit/context.h"
#include "gui/toolkit/tests/font_fixture.h"
#include "gui/toolkit/ui.h"
#include "host/clap_host/host_record.h"
#include "modules/tolva/tolva_routines.h"
#include "panels/community/community_panel_ui.h"
#include "panels/params/panel_state.h"
#include "clap-plugins/plugin/plugin_panel_instance.h"

namespace korvane::panels::testing {

inline constexpr float tolva_width = 960, tolva_height = 540;

// One plug-in instance of the registered Tolva row with the panel's view of it.
struct TolvaInstance {
  TolvaInstance() {
    EXPECT_TRUE(community::register_community_plugin(tolva_routines(), "tolva", "Xwin"));
    plugin = plugin::create_instance(0, nullptr, host.clap());
    EXPECT_NE(plugin, nullptr);
    self = plugin::instance_of(plugin);
    EXPECT_EQ(self->row->key, "kvn:tolva");
    EXPECT_TRUE(plugin->init(plugin));
    view = std::make_unique<plugin::PluginPanelInstance>(*self);
    params = std::make_unique<PanelParams>(*view, open_gestures);
  }
  ~TolvaInstance() {
    if (plugin->deactivate != nullptr && self->active()) plugin->deactivate(plugin);
    plugin->destroy(plugin);
  }
  TolvaInstance(const TolvaInstance&) = delete;
  TolvaInstance& operator=(const TolvaInstance&) = delete;

  double value(std::string_view name) const { return self->shared.value(*self->params->position_of_name(name)); }

  host::Host host;
  const clap_plugin* plugin = nullptr;
  plugin::PluginInstance* self = nullptr;
  std::unique_ptr<plugin::PluginPanelInstance> view;
  std::vector<std::size_t> open_gestures;
  std::unique_ptr<PanelParams> params;
};

// Frames of the community panel over a screen of the Tolva design's size.
struct PanelFrames {
  PanelFrames() { ctx.set_fonts(gui::testing::dejavu_fonts()); }

  gui::FullOutput frame(CommunityPanel& panel, PanelParams& params, std::vector<gui::Event> events = {}) {
    gui::RawInput in;
    in.screen_rect = gui::Rect::from_min_size({0, 0}, {tolva_width, tolva_height});
    in.time = time;
    in.events = std::move(events);
    time += 1.0 / 60.0;
    return ctx.run(std::move(in), [&](gui::Ui& ui) { community_panel_ui(panel, params, ui, ui.max_rect()); });
  }

  gui::Context ctx;
  double time = 0.0;
};

}  // namespace korvane::panels::testing
