/*
 * Draws the vocoder panel offscreen on the GPU and compares the pixels with stored PNG goldens.
 * The first test calls the paint procedures one by one, with a meter view built by
 * update_lorel_meter_view from a filled meter block. The second runs lorel_panel_ui over a test
 * vocoder instance whose shared meters hold the same kind of block. Both use fill_meters, the 820
 * by 478 canvas and the DejaVu fonts, so a change in layout, palette, meter mapping or fonts shows
 * up as a pixel difference.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "gui/png/png_io.h"
#include "gui/toolkit/context.h"
#include "gui/toolkit/tests/font_fixture.h"
#include "gui/toolkit/ui.h"
#include "panels/lorel/lorel_paint.h"
#include "panels/lorel/lorel_panel.h"
#include "panels/lorel/lorel_palette.h"
#include "panels/lorel/tests/meter_fixture.h"
#include "gui/gpu/testing/offscreen_golden.h"
#include "panels/lorel/tests/vocoder_instance.h"
#include "panels/painter/paint_helpers.h"

namespace korvane::lorel {
namespace {

using gpu::testing::Offscreen;
// The smallest editor's size, the same rectangle the layout test checks.
constexpr std::uint32_t kW = 820, kH = 478;

// A singing voice over a triad: a falling spectrum in both rings, a few ticks of history.
void fill_meters(DeviceMeters& m) {
    // Twenty-four ticks of 32 writes each. Ring 0 varies with tick % 5 and ring 1 rises with the
    // tick, and bands 20 and up stay silent.
    for (int tick = 0; tick < 24; ++tick) {
        for (int i = 0; i < 32; ++i) {
            const float band = i < 20 ? std::exp(-0.12f * static_cast<float>(i)) : 0.0f;
            m.level(0).write(band * (0.6f + 0.02f * static_cast<float>(tick % 5)));
            m.level(1).write(band * (0.3f + 0.03f * static_cast<float>(tick)));
        }
    }
    // The value slots as the meter view reads them: 0 the band count, 1 the sung note, 2 the
    // played note, 3 the note mask, 4 the consonant reading and 7 the gate, which opens above one
    // half.
    m.set_value(0, 20);
    m.set_value(1, 64.3f);                                  // E4, sung
    m.set_value(2, 48);                                     // C3, played
    // Bits 0, 4 and 7, so the mask is 1 + 16 + 128 = 145.
    m.set_value(3, static_cast<float>(1 | 1 << 4 | 1 << 7));  // C E G
    m.set_value(4, 0.7f);
    m.set_value(7, 1.0f);
}

// The golden is tests/testdata/lorel_panel.png. To write it anew after an intended change:
//   KORVANE_UPDATE_GOLDENS=1 ctest --test-dir build/release -R LorelGolden
TEST(LorelGolden, MeterViewPartsMatchTheGolden) {
    Offscreen gpu(kW, kH, "lorel-panel");
    // If no GPU context could be made, the error is reported and the test stops before comparing
    // any pixels.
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
    // Notes 0 with key 0 and scale 0; the other values keep their LorelValues defaults.
    const LorelModes modes = read_lorel_modes(values);
    // One 60 Hz frame with a band parameter of 20. Value 0 is also 20, so the view has 20 bands
    // either way.
    const LorelMeterView view = update_lorel_meter_view(state, meters.meters.get(), 20, 1 / 60.0f);

    gui::RawInput in;
    in.screen_rect = gui::Rect::from_min_size({0, 0}, {kW, kH});
    gui::FullOutput out = ctx.run(std::move(in), [&](gui::Ui& ui) {
        const gui::Painter p = ui.painter();
        const LorelLayout l = lorel_layout({0, 0, kW, kH});
        p.rect_filled(gui::Rect::from_min_size({0, 0}, {kW, kH}), 0, to_color(palette::kBackground));
        paint_lorel_title_line(p, l, modes, view, values.root);
        // The range 90 to 9000 Hz and formant 3, not sidechain; the band display tests use the
        // same range.
        paint_lorel_band_display(p, to_rect(l.display), view, state, 90, 9000, 3, false);
        paint_lorel_note_grid(p, to_rect(l.note_grid), to_rect(l.display), view, modes.key_i,
                              modes.in_key, modes.all_notes_allowed(), modes.sidechain);
        p.line_segment(to_vec(l.separator_from), to_vec(l.separator_to),
                       {1, to_color(palette::kSeparator)});
    });
    const auto px = gpu.draw(out, ctx);
    // Four bytes per pixel, so any other size means the draw failed.
    ASSERT_EQ(px.size(), std::size_t{kW} * kH * 4);

    gpu::testing::expect_matches_golden(px, kW, kH, "tests/testdata/lorel_panel.png");
}

// The whole panel drawn by its frame procedure over the vocoder instance, the
// meter block as above. Golden tests/testdata/lorel_whole_panel.png; to write
// it anew after an intended change:
//   KORVANE_UPDATE_GOLDENS=1 ctest --test-dir build/release -R LorelGolden
TEST(LorelGolden, WholePanelMatchesTheGolden) {
    Offscreen gpu(kW, kH, "lorel-panel");
    ASSERT_TRUE(gpu.error.empty()) << gpu.error;
    gui::Context ctx;
    ctx.set_fonts(gui::testing::dejavu_fonts());

    testing::VocoderInstance instance;
    ASSERT_TRUE(instance.is_vocoder());
    // lorel_panel_ui reads these through PanelParams during the frame; key 9 with scale 1 titles
    // as A minor.
    instance.set("notes", 0);
    instance.set("formant", 3);
    instance.set("freeze", 1);
    instance.set("key", 9);
    instance.set("scale", 1);
    testing::MeterFixture meters;
    fill_meters(*meters.meters);
    // The panel takes its meters from the instance's shared store, so the block has to be stored
    // before ctx.run.
    instance.self().shared.meters.store(meters.meters);

    std::vector<std::size_t> open;
    LorelPanelState state;
    gui::RawInput in;
    in.screen_rect = gui::Rect::from_min_size({0, 0}, {kW, kH});
    gui::FullOutput out = ctx.run(std::move(in), [&](gui::Ui& ui) {
        // A PanelParams is built inside the frame callback over the instance's panel and the empty
        // open list, and handed to the frame procedure with the whole screen as its area.
        panels::PanelParams params(instance.panel, open);
        lorel_panel_ui(params, ui, ui.max_rect(), state);
    });
    const auto px = gpu.draw(out, ctx);
    gpu::testing::expect_matches_golden(px, kW, kH, "tests/testdata/lorel_whole_panel.png");
}

}  // namespace
}  // namespace korvane::lorel
