// The tune row takes notes from the host: with midi_target on, a held note
// is the target the voice is pulled to. The voice row takes none.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/dsp/pitch/pitch_measure.h"
#include "engine/dsp/pitch/voice_signals.h"
#include "host/clap_host/audio_buffers.h"
#include "host/clap_host/events.h"
#include "host/clap_host/plugin_instance.h"

namespace korvane {
namespace {

// 480 frames are 10 ms at 48 kHz, and the 96000-frame voice divides into exactly 200 blocks.
constexpr std::uint32_t kBlock = 480;

// The module is shared through a static. A failed init is recorded but the instance is still
// returned; the result is null only when creation fails.
std::unique_ptr<host::Instance> instance_of(const std::string& key) {
    std::string error;
    static auto module = host::Module::load(KORVANE_EVERY_ROW_CLAP, &error);
    EXPECT_NE(module, nullptr) << error;
    auto instance = host::Instance::create(module, "com.korvane." + key, &error);
    EXPECT_NE(instance, nullptr) << error;
    if (instance) {
        EXPECT_TRUE(instance->init());
    }
    return instance;
}

TEST(EveryRowTune, AHeldHostNoteIsTheTarget) {
    auto tune = instance_of("tune");
    ASSERT_NE(tune, nullptr);
    // The tune row must offer exactly one note input port, named Notes, and no note output port.
    const std::vector<host::NotePortInfo> ports = tune->note_ports(true);
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].name, "Notes");
    EXPECT_TRUE(tune->note_ports(false).empty());
    ASSERT_TRUE(tune->activate(48000.0, 1, kBlock));
    ASSERT_TRUE(tune->start_processing());

    // An A4 sung with E4 held: pulled down to E4 at 329.6 Hz.
    const std::vector<float> voice = dsp::testing::steady_voice(dsp::testing::Waveform::saw, 440.0, 48000.0, 96000);
    host::AudioBuffers buffers = host::AudioBuffers::stereo(kBlock);
    // The first block turns midi_target on and starts key 64 at velocity 0.8, both at sample 0. No
    // note-off is sent, so the note is held to the end.
    host::EventList first;
    first.add(host::param_value(0, tune->find_param("midi_target")->id, 1.0));
    first.add(host::note_on(0, 64, 0.8));
    std::vector<float> out;
    for (std::size_t at = 0; at + kBlock <= voice.size(); at += kBlock) {
        for (std::uint32_t i = 0; i < kBlock; ++i) buffers.input(0, 0)[i] = buffers.input(0, 1)[i] = voice[at + i];
        EXPECT_EQ(tune->process(buffers, kBlock, at == 0 ? &first : nullptr), CLAP_PROCESS_CONTINUE);
        out.insert(out.end(), buffers.output(0, 0), buffers.output(0, 0) + kBlock);
    }
    tune->pump_all();
    // The first 48000 frames are dropped while the voice is pulled to the target, and only the
    // last second is measured.
    const std::vector<float> settled(out.begin() + 48000, out.end());
    // The peak is searched from 250 to 400 Hz, so the 440 Hz input's fundamental lies outside the
    // search.
    const double hz = dsp::testing::fft_peak_hz(settled, 48000.0, 250.0, 400.0);
    // The error in cents must stay within 3: a peak at 330 Hz gives 1200 * log2(330 / 329.628),
    // about 1.95 cents, and passes.
    EXPECT_NEAR(1200.0 * std::log2(hz / 329.628), 0.0, 3.0) << hz;

    auto voice_row = instance_of("voice");
    ASSERT_NE(voice_row, nullptr);
    // The voice row must offer no note input port.
    EXPECT_TRUE(voice_row->note_ports(true).empty());
}

}  // namespace
}  // namespace korvane
