// The editor's CPU work per frame (user interface and tessellation) for the two shipped panels,
// on real plug-in instances.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "clap-plugins/community/community_registry.h"
#include "clap-plugins/plugin/plugin_instance.h"
#include "clap-plugins/plugin/plugin_panel_instance.h"
#include "clap-plugins/rows/testing/row_index.h"
#include "gui/toolkit/context.h"
#include "host/clap_host/host_record.h"
#include "modules/tolva/tolva_routines.h"
#include "panels/community/community_panel_ui.h"
#include "panels/lorel/lorel_panel.h"
#include "panels/params/panel_state.h"
#include "panels/theme/panel_theme.h"

namespace {

using namespace korvane;

// Members are initialised in declaration order, so host is built before plugin, and plugin's
// initialiser may call host.clap().
struct Instance {
  explicit Instance(std::size_t row) : plugin(plugin::create_instance(row, nullptr, host.clap())) {
    // The plug-in is initialised before instance_of and the panel view reach into it.
    plugin->init(plugin);
    self = plugin::instance_of(plugin);
    view = std::make_unique<plugin::PluginPanelInstance>(*self);
  }
  // The instance is torn down through the plug-in's own destroy entry.
  ~Instance() { plugin->destroy(plugin); }

  host::Host host;
  const clap_plugin* plugin;
  plugin::PluginInstance* self = nullptr;
  std::unique_ptr<plugin::PluginPanelInstance> view;
  // Passed into PanelParams on every frame, so gesture state carries over between frames.
  std::vector<std::size_t> open_gestures;
};

// Each call to frame() builds input for a fixed screen rectangle, runs the build callback through
// the context and tessellates the resulting shapes. The work timed per iteration is therefore one
// full user-interface frame plus tessellation.
template <class Build>
void run_frames(benchmark::State& state, gui::Context& ctx, float width, float height, Build build) {
  double time = 0;
  auto frame = [&] {
    gui::RawInput in;
    in.screen_rect = gui::Rect::from_min_size({0, 0}, {width, height});
    // Time advances by 1/60 s on each call, so the n-th frame sees n/60 (the first sees about
    // 0.0167 s).
    in.time = time += 1.0 / 60.0;
    const gui::FullOutput out = ctx.run(std::move(in), build);
    return ctx.tessellate(out.shapes, out.pixels_per_point);
  };
  frame();  // images decoded and fonts rasterised once, as in the editor's first frame
  std::size_t vertices = 0;
  for (auto _ : state) {
    const auto prims = frame();
    // The count is reset on every iteration, so the reported counter is the vertex total of the
    // last frame only.
    vertices = 0;
    for (const auto& p : prims) vertices += p.mesh.vertices.size();
    benchmark::DoNotOptimize(prims.data());
  }
  state.counters["vertices"] = static_cast<double>(vertices);
}

void BM_TolvaPanelFrameCpu(benchmark::State& state) {
  // Registration comes before the instance at row 0 is created and before the panel lookup by key.
  community::register_community_plugin(tolva_routines(), "tolva", "Xwin");
  Instance tolva(0);
  auto panel = panels::panel_state_for_plugin("kvn:tolva");
  // Without a panel for the key, the benchmark is skipped rather than timing an empty frame.
  if (!panel) {
    state.SkipWithError("no Tolva panel");
    return;
  }
  gui::Context ctx;
  panels::setup_system_fonts(ctx);
  run_frames(state, ctx, 960, 540, [&](gui::Ui& ui) {
    // PanelParams is rebuilt inside each frame, over the same view and gesture list.
    panels::PanelParams params(*tolva.view, tolva.open_gestures);
    panels::community_panel_ui(*panel, params, ui, ui.max_rect());
  });
}
BENCHMARK(BM_TolvaPanelFrameCpu)->Unit(benchmark::kMicrosecond);

// At the smallest editor size, with a meter block that moves every frame as a running vocoder's.
void BM_LorelPanelFrameCpu(benchmark::State& state) {
  Instance vocoder(rows::testing::row_index_of("vocoder"));
  auto meters = DeviceMeters::make(2, 0);
  meters->set_value(0, 20);
  meters->set_value(1, 64.3f);
  meters->set_value(2, 48);
  // Bits 0, 4 and 7 are combined: 1 | 16 | 128 = 145.
  meters->set_value(3, static_cast<float>(1 | 1 << 4 | 1 << 7));
  meters->set_value(7, 1);
  // The block is stored in the instance's shared state, where the panel reads its meters.
  vocoder.self->shared.meters.store(meters);
  gui::Context ctx;
  panels::setup_system_fonts(ctx);
  lorel::LorelPanelState panel_state;
  int tick = 0;
  run_frames(state, ctx, 820, 478, [&](gui::Ui& ui) {
    for (int i = 0; i < 32; ++i) {
      // The first 20 bands decay exponentially and the last 12 are zero. The scale cycles through
      // 0.5 to 0.9 with tick % 5, so, for example, i = 0 at tick 2 writes 0.7 to level 0 and 0.49
      // to level 1.
      const float band = i < 20 ? std::exp(-0.12f * static_cast<float>(i)) * (0.5f + 0.1f * static_cast<float>(tick % 5)) : 0;
      meters->level(0).write(band);
      meters->level(1).write(band * 0.7f);
    }
    ++tick;
    panels::PanelParams params(*vocoder.view, vocoder.open_gestures);
    lorel::lorel_panel_ui(params, ui, ui.max_rect(), panel_state);
  });
}
BENCHMARK(BM_LorelPanelFrameCpu)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
