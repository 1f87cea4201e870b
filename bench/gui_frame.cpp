// One editor frame of a 960 x 562 panel with 30 widgets: ten painted knobs with captions and
// read-outs, ten labels and ten numeric fields.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "gui/gpu/gpu.h"
#include "gui/toolkit/context.h"
#include "gui/toolkit/ui.h"
#include "panels/painter/paint_helpers.h"
#include "panels/theme/panel_theme.h"

namespace {

using namespace korvane;
using gui::Rect;
using gui::Vec2;

// Panel size in points, matching the 960 x 562 editor.
constexpr float kW = 960, kH = 562;

// One context lives across frames, so widget state and fonts carry over from frame to frame as in
// an open editor.
struct Scene {
  Scene() {
    panels::setup_system_fonts(ctx);
    // Knob values start at 0.0, 0.1, … 0.9.
    for (int i = 0; i < 10; ++i) values[i] = 0.1 * i;
  }

  gui::FullOutput frame() {
    // Each frame's input holds only the screen rect and a time 1/60 s later, so no pointer reaches
    // the widgets.
    gui::RawInput in;
    in.screen_rect = Rect::from_min_size({0, 0}, {kW, kH});
    in.time = time += 1.0 / 60.0;
    return ctx.run(std::move(in), [this](gui::Ui& ui) { build(ui); });
  }

  void build(gui::Ui& ui) {
    const gui::Painter p = ui.painter();
    p.rect_filled(ui.max_rect(), 0, gui::Color32::hex(0x14180f));
    for (int i = 0; i < 10; ++i) {
      // Knob centres sit 90 apart from x = 60: the tenth is at x = 870, inside the 960-wide panel.
      const Vec2 c{60.0f + 90.0f * static_cast<float>(i), 110.0f};
      // The index in the id keeps the ten knobs apart; each one senses clicks and drags over a 72
      // x 72 square around its centre.
      const gui::Response r = ui.interact(Rect::from_center_size(c, {72, 72}), ui.id().with_all("knob", "plugin", i),
                                          gui::Sense::click_and_drag());
      const bool hot = r.hovered() || r.dragged();
      panels::paint_knob(p, c, 72, values[i], 0.0, panels::palette::accent, hot);
      panels::paint_caption(p, {c.x, c.y + 45}, gui::Align2::center_center(), "CUTOFF", gui::Color32::hex(0x9aa0a9));
      char text[32];
      // A value of 0.3 reads "30 %".
      std::snprintf(text, sizeof text, "%.0f %%", values[i] * 100);
      panels::paint_string(p, {c.x, c.y + 58}, gui::Align2::center_center(), text, {9, gui::FontFamily::Monospace},
                           gui::Color32::hex(0xd9dce1));
    }
    for (int i = 0; i < 10; ++i)
      panels::paint_str(p, {40.0f + 90.0f * static_cast<float>(i), 260}, gui::Align2::left_top(), "Band level",
                        {12, gui::FontFamily::Proportional}, gui::Color32::hex(0xd9dce1));
    gui::DragValueSpec spec;
    spec.min = 0;
    spec.max = 100;
    spec.speed = 0.25;
    spec.format = [](double v) {
      char buf[32];
      // A field holding 2.5 reads "2.50 ms".
      std::snprintf(buf, sizeof buf, "%.2f ms", v);
      return std::string(buf);
    };
    for (int i = 0; i < 10; ++i) {
      // Fields are 80 x 22 at x = 30 + 90·i, y = 320; each gets a child Ui limited to its rect and
      // edits fields[i] within 0 to 100.
      const Rect r = Rect::from_min_size({30.0f + 90.0f * static_cast<float>(i), 320}, {80, 22});
      gui::Ui child = ui.child(r);
      gui::drag_value(child, r, child.id().with_all("fld", "plugin", i), fields[i], spec);
    }
  }

  gui::Context ctx;
  double values[10];
  double fields[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  double time = 0;
};

void BM_GuiBuildFrame(benchmark::State& state) {
  Scene scene;
  // The first frame, which builds initial state, stays out of the timing.
  scene.frame();
  size_t shapes = 0;
  // The counter keeps the shape count of the last timed frame.
  for (auto _ : state) shapes = scene.frame().shapes.size();
  state.counters["shapes"] = static_cast<double>(shapes);
}
BENCHMARK(BM_GuiBuildFrame)->Unit(benchmark::kMicrosecond);

void BM_GuiTessellate(benchmark::State& state) {
  Scene scene;
  scene.frame();
  // Shapes come from one frame, so the loop times tessellation alone; vertices is recounted in
  // every iteration.
  const gui::FullOutput out = scene.frame();
  size_t vertices = 0;
  for (auto _ : state) {
    auto prims = scene.ctx.tessellate(out.shapes, out.pixels_per_point);
    vertices = 0;
    for (const auto& prim : prims) vertices += prim.mesh.vertices.size();
    benchmark::DoNotOptimize(prims.data());
  }
  state.counters["vertices"] = static_cast<double>(vertices);
}
BENCHMARK(BM_GuiTessellate)->Unit(benchmark::kMicrosecond);

// Build and tessellate: the editor's CPU work per frame before the GPU.
void BM_GuiFrameCpu(benchmark::State& state) {
  Scene scene;
  scene.frame();
  for (auto _ : state) {
    const gui::FullOutput out = scene.frame();
    auto prims = scene.ctx.tessellate(out.shapes, out.pixels_per_point);
    benchmark::DoNotOptimize(prims.data());
  }
}
BENCHMARK(BM_GuiFrameCpu)->Unit(benchmark::kMicrosecond);

// Upload, one render pass and a wait for the GPU (Mesa's llvmpipe here, which draws on the CPU).
void BM_GuiDrawOffscreen(benchmark::State& state) {
  auto instance = gpu::Instance::create(gpu::Backend::OpenGL);
  auto surface = instance.value()->create_surface(gpu::SurfaceTarget::offscreen(960, 562));
  // Without an offscreen surface, or later an adapter, the benchmark is skipped with the error
  // text.
  if (!surface) {
    state.SkipWithError(surface.error().c_str());
    return;
  }
  auto adapter = instance.value()->request_adapter({}, *surface.value());
  if (!adapter) {
    state.SkipWithError(adapter.error().c_str());
    return;
  }
  auto device = adapter.value()->request_device({"korvane-panel", {}});
  gpu::SurfaceConfiguration config;
  config.width = 960;
  config.height = 562;
  config.present_mode = gpu::PresentMode::Immediate;
  surface.value()->configure(*device.value(), config);
  auto renderer = device.value()->create_renderer(config.format);
  Scene scene;
  scene.frame();
  const gui::FullOutput first = scene.frame();
  // Textures set by this frame are uploaded once, before timing.
  for (const auto& [id, delta] : first.textures_delta.set) renderer->update_texture(id, delta);
  const gui::FullOutput out = scene.frame();
  // The primitives are tessellated once, so the loop times only the draw.
  const auto prims = scene.ctx.tessellate(out.shapes, out.pixels_per_point);
  const gpu::RenderPassDescriptor pass{"korvane-panel", {7 / 255.0, 10 / 255.0, 18 / 255.0, 1.0}};
  // Each iteration acquires, renders, presents and then waits for the device to go idle, so the
  // time includes the drawing itself.
  for (auto _ : state) {
    surface.value()->acquire();
    renderer->render(pass, prims, {960, 562, 1.0f});
    surface.value()->present();
    device.value()->wait_idle();
  }
}
BENCHMARK(BM_GuiDrawOffscreen)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
