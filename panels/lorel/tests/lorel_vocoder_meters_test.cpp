// The panel's meter view over the meter block of a real vocoder singing.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/device/device_meters.h"
#include "engine/device/device_options.h"
#include "engine/dsp/vocoder/vocoder_device.h"
#include "panels/lorel/lorel_meter_view.h"

namespace korvane::lorel {
namespace {

void sing(dsp::VocoderDevice& device, double hz, std::size_t frames, float level) {
    std::vector<float> left(256), right(256);
    double phase = 0.0;
    for (std::size_t done = 0; done < frames; done += left.size()) {
        for (std::size_t i = 0; i < left.size(); ++i) {
            left[i] = right[i] = static_cast<float>(level * std::sin(phase));
            phase += 2.0 * M_PI * hz / 48000.0;
        }
        device.process(left, right, {});
    }
}

TEST(LorelVocoderMeters, TheViewShowsWhatTheVocoderHearsAndPlays) {
    dsp::VocoderDevice device;
    device.prepare(48000.0f, 256);
    Options options = default_options("vocoder");
    options["bands"] = 24.0;
    device.apply_options(options);
    device.reset();
    sing(device, 329.63, 48000, 0.25f);  // E4 in C major: the C triad on C3

    LorelPanelState state;
    const LorelMeterView view = update_lorel_meter_view(state, device.meters().get(), 20.0, 1 / 60.0f);
    EXPECT_EQ(view.bands, 24u);
    EXPECT_NEAR(view.sung_note, 64.0f, 0.1f);
    EXPECT_NEAR(view.played_note, 48.0f, 1e-3f);
    EXPECT_EQ(view.note_mask, (1u << 0) | (1u << 4) | (1u << 7));
    EXPECT_TRUE(view.gate_open);
    EXPECT_FALSE(view.consonant);
    // The voice's band near 330 Hz stands above the top band.
    std::size_t loudest = 0;
    for (std::size_t i = 0; i < view.bands; ++i)
        if (state.voice_levels[i] > state.voice_levels[loudest]) loudest = i;
    EXPECT_GT(state.voice_levels[loudest], 0.5f);
    EXPECT_LT(state.voice_levels[view.bands - 1], state.voice_levels[loudest]);
    const float centre = device.layout().centre[loudest];
    EXPECT_LT(std::fabs(std::log2(centre / 329.63f)), std::log2(device.layout().ratio));

    // Silence: the gate shuts and, after the half-second hold, no sung note is shown.
    sing(device, 329.63, 48000, 0.0f);
    LorelMeterView quiet{};
    for (int frame = 0; frame < 40; ++frame)
        quiet = update_lorel_meter_view(state, device.meters().get(), 20.0, 1 / 60.0f);
    EXPECT_FALSE(quiet.gate_open);
    EXPECT_EQ(quiet.sung_note, 0.0f);
}

}  // namespace
}  // namespace korvane::lorel
