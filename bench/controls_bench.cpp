// Per-frame costs of the panel controls: value texts and a frame of knobs.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "gui/toolkit/context.h"
#include "panels/controls/param_controls.h"
#include "panels/params/fake_panel_instance.h"
#include "panels/values/normal_mapping.h"
#include "panels/values/parse_value.h"
#include "panels/values/value_text.h"

namespace {

using namespace korvane;

// The frequency grows by 1% per iteration from 20 and wraps back to 20 once it reaches 20000, so
// about 695 iterations cover the range and the formatter sees every magnitude from tens of hertz
// to kilohertz.
void BM_FormatControlValue(benchmark::State& state) {
    double v = 20.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(panels::format_control_value(panels::ControlKind::Frequency, v));
        v = v < 20000.0 ? v * 1.01 : 20.0;
    }
}
BENCHMARK(BM_FormatControlValue);

void BM_ParseValueWithUnit(benchmark::State& state) {
    // The text has spaces on both sides and a kilo prefix, so each call trims and scales the unit
    // as well as reading the number.
    for (auto _ : state)
        benchmark::DoNotOptimize(panels::parse_value_with_unit(panels::ControlKind::Frequency, " 2.5 kHz "));
}
BENCHMARK(BM_ParseValueWithUnit);

void BM_ParamToNormalLog(benchmark::State& state) {
    const catalogue::ParamRow row{"freq_hz", "Hz", "", 20.0, 20000.0, 1000.0};
    double v = 20.0;
    // The same 1% sweep as the formatter benchmark, across the row's 20 to 20000 span.
    for (auto _ : state) {
        benchmark::DoNotOptimize(panels::param_to_normal(row, v));
        v = v < 20000.0 ? v * 1.01 : 20.0;
    }
}
BENCHMARK(BM_ParamToNormalLog);

std::shared_ptr<const std::vector<uint8_t>> read_font(const char* file) {
    std::ifstream in(std::filesystem::path("/usr/share/fonts/truetype/dejavu") / file, std::ios::binary);
    // If the font file is missing, the stream fails and the shared byte vector is empty.
    return std::make_shared<const std::vector<uint8_t>>(std::istreambuf_iterator<char>(in),
                                                        std::istreambuf_iterator<char>());
}

// One UI frame of eight compressor knobs, tessellation excluded.
void BM_KnobFrame(benchmark::State& state) {
    gui::Context ctx;
    gui::FontDefinitions defs;
    defs.font_data["ui"] = gui::FontData{read_font("DejaVuSans.ttf"), 0};
    defs.font_data["num"] = gui::FontData{read_font("DejaVuSansMono.ttf"), 0};
    defs.families[gui::FontFamily::Proportional] = {"ui"};
    defs.families[gui::FontFamily::Monospace] = {"num"};
    ctx.set_fonts(defs);
    panels::testing::FakePanelInstance instance{{{"threshold_db", -60, 0, -18}, {"ratio", 1, 20, 3},
                                                 {"attack_ms", 0.1, 200, 10}, {"release_ms", 10, 2000, 120},
                                                 {"knee_db", 0, 24, 6}, {"makeup_db", -12, 24, 0},
                                                 {"mix", 0, 1, 1}, {"key_hpf_hz", 20, 2000, 20}}};
    // Created once outside the loop, so whatever the knobs record in it carries from one frame to
    // the next.
    std::vector<std::size_t> open;
    double time = 0.0;
    for (auto _ : state) {
        gui::RawInput in;
        // Each frame advances the clock by one sixtieth of a second, as at 60 frames per second.
        in.time = time += 1.0 / 60.0;
        const auto out = ctx.run(std::move(in), [&](gui::Ui& ui) {
            panels::PanelParams params(instance, open);
            for (std::size_t i = 0; i < instance.params.size(); ++i) {
                // The knobs form four columns 90 apart and two rows 100 apart; for example, knob 5
                // sits at x 140, y 160.
                panels::param_knob(params, ui, 50.0f + 90.0f * static_cast<float>(i % 4),
                                   60.0f + 100.0f * static_cast<float>(i / 4), 48.0f, instance.params[i].name,
                                   instance.params[i].name, gui::Color32::hex(0xe3a545));
            }
        });
        // Keeping the shape count live stops the frame's output from being optimised away.
        benchmark::DoNotOptimize(out.shapes.size());
    }
}
BENCHMARK(BM_KnobFrame);

}  // namespace
BENCHMARK_MAIN();
