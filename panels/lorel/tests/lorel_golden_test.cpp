#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "gui/gpu/gpu.h"
#include "gui/png/png_io.h"
#include "gui/toolkit/context.h"
#include "gui/toolkit/tests/font_fixture.h"
#include "gui/toolkit/ui.h"
#include "panels/lorel/lorel_paint.h"
#include "panels/lorel/lorel_palette.h"
#include "panels/lorel/tests/meter_fixture.h"
#include "panels/painter/paint_helpers.h"

namespace korvane::lorel {
namespace {

constexpr std::uint32_t kW = 820, kH = 478;

// An off-screen EGL target with its device and renderer.
struct Offscreen {
    Offscreen() { init(); }

    void init() {
        auto inst = gpu::Instance::create(gpu::Backend::OpenGL);
        if (!inst) return fail("instance: " + inst.error());
        instance = inst.take();
        auto surf = instance->create_surface(gpu::SurfaceTarget::offscreen(kW, kH));
        if (!surf) return fail("surface: " + surf.error());
        surface = surf.take();
        auto adapt = instance->request_adapter({}, *surface);
        if (!adapt) return fail("adapter: " + adapt.error());
        adapter = adapt.take();
        auto dev = adapter->request_device({"lorel-panel", {}});
        if (!dev) return fail("device: " + dev.error());
        device = dev.take();
        auto caps = surface->capabilities(*adapter);
        if (!caps || caps.value().formats.empty()) return fail("no surface format");
        gpu::SurfaceConfiguration config;
        config.format = caps.value().formats.front();
        config.width = kW;
        config.height = kH;
        config.present_mode = caps.value().present_modes.front();
        auto configured = surface->configure(*device, config);
        if (!configured) return fail("configure: " + configured.error());
        renderer = device->create_renderer(config.format);
        if (!renderer) fail("renderer did not build");
    }

    std::vector<std::uint8_t> draw(gui::FullOutput& out, gui::Context& ctx) {
        const auto primitives = ctx.tessellate(out.shapes, out.pixels_per_point);
        for (const auto& [id, delta] : out.textures_delta.set) renderer->update_texture(id, delta);
        EXPECT_EQ(surface->acquire(), gpu::AcquireStatus::Success);
        renderer->render({"lorel-panel", {0, 0, 0, 1}}, primitives, {kW, kH, out.pixels_per_point});
        surface->present();
        return surface->read_pixels();
    }

    void fail(std::string e) { error = "no off-screen OpenGL target: " + std::move(e); }

    std::string error;
    std::unique_ptr<gpu::Instance> instance;
    std::unique_ptr<gpu::Surface> surface;
    std::unique_ptr<gpu::Adapter> adapter;
    std::unique_ptr<gpu::Device> device;
    std::unique_ptr<gpu::Renderer> renderer;
};

// A singing voice over a triad: a falling spectrum in both rings, a few ticks of history.
void fill_meters(DeviceMeters& m) {
    for (int tick = 0; tick < 24; ++tick) {
        for (int i = 0; i < 32; ++i) {
            const float band = i < 20 ? std::exp(-0.12f * static_cast<float>(i)) : 0.0f;
            m.level(0).write(band * (0.6f + 0.02f * static_cast<float>(tick % 5)));
            m.level(1).write(band * (0.3f + 0.03f * static_cast<float>(tick)));
        }
    }
    m.set_value(0, 20);
    m.set_value(1, 64.3f);                                  // E4, sung
    m.set_value(2, 48);                                     // C3, played
    m.set_value(3, static_cast<float>(1 | 1 << 4 | 1 << 7));  // C E G
    m.set_value(4, 0.7f);
    m.set_value(7, 1.0f);
}

// The golden is tests/testdata/lorel_panel.png. To write it anew after an intended change:
//   KORVANE_UPDATE_GOLDENS=1 ctest --test-dir build/release -R LorelGolden
TEST(LorelGolden, MeterViewPartsMatchTheGolden) {
    Offscreen gpu;
    ASSERT_TRUE(gpu.error.empty()) << gpu.error;
    gui::Context ctx;
    ctx.set_fonts(gui::testing::dejavu_fonts());

    testing::MeterFixture meters;
    fill_meters(*meters.meters);
    LorelPanelState state;
    LorelValues values;
    values.notes = 0;
    values.key = 0;
    values.scale = 0;
    const LorelModes modes = read_lorel_modes(values);
    const LorelMeterView view = update_lorel_meter_view(state, meters.meters.get(), 20, 1 / 60.0f);

    gui::RawInput in;
    in.screen_rect = gui::Rect::from_min_size({0, 0}, {kW, kH});
    gui::FullOutput out = ctx.run(std::move(in), [&](gui::Ui& ui) {
        const gui::Painter p = ui.painter();
        const LorelLayout l = lorel_layout({0, 0, kW, kH});
        p.rect_filled(gui::Rect::from_min_size({0, 0}, {kW, kH}), 0, to_color(palette::kBackground));
        paint_lorel_title_line(p, l, modes, view, values.root);
        paint_lorel_band_display(p, to_rect(l.display), view, state, 90, 9000, 3, false);
        paint_lorel_note_grid(p, to_rect(l.note_grid), to_rect(l.display), view, modes.key_i,
                              modes.in_key, modes.all_notes_allowed(), modes.sidechain);
        p.line_segment(to_vec(l.separator_from), to_vec(l.separator_to),
                       {1, to_color(palette::kSeparator)});
    });
    const auto px = gpu.draw(out, ctx);
    ASSERT_EQ(px.size(), std::size_t{kW} * kH * 4);

    const char* golden = "tests/testdata/lorel_panel.png";
    if (const char* update = std::getenv("KORVANE_UPDATE_GOLDENS"); update && *update == '1') {
        ASSERT_EQ(gui::write_png_file(golden, {kW, kH, px}), "");
        GTEST_SKIP() << "wrote " << golden;
    }
    auto read = gui::read_png_file(golden);
    ASSERT_TRUE(std::holds_alternative<gui::RgbaImage>(read))
        << std::get<gui::PngError>(read).message;
    const auto& want = std::get<gui::RgbaImage>(read);
    ASSERT_EQ(want.width, kW);
    ASSERT_EQ(want.height, kH);
    constexpr int kChannelTolerance = 24;
    constexpr double kMaxDifferingFraction = 0.005;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < px.size(); i += 4)
        for (std::size_t c = 0; c < 4; ++c)
            if (std::abs(int{px[i + c]} - int{want.rgba[i + c]}) > kChannelTolerance) {
                ++differing;
                break;
            }
    EXPECT_LE(static_cast<double>(differing) / (kW * kH), kMaxDifferingFraction)
        << differing << " pixels differ";
}

}  // namespace
}  // namespace korvane::lorel
