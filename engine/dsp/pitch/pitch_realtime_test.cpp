// What the audio thread asks of the tune and voice devices, the whole option
// map applied as the framework applies it included, allocates, frees and
// locks nothing; a used device once reset plays like a fresh one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/device/device_message.h"
#include "engine/device/device_options.h"
#include "engine/dsp/pitch/voice_signals.h"
#include "engine/testing/device_rig.h"
#include "engine/theory/key_scale.h"

namespace korvane::dsp {
namespace {

using korvane::testing::BlockSizes;
using korvane::testing::DeviceRig;
using korvane::testing::StereoBuffer;
using testing::Waveform;

struct KeyMaps {
    const char* key;
    std::vector<Options> maps;  // applied in turn while a voice plays
};

Options framework_map(const char* key, std::initializer_list<std::pair<const char*, double>> changes) {
    Options o = default_options(key);
    for (const auto& [name, value] : changes) o[name] = value;
    return theory::with_project_key(o, "", "");
}

std::vector<KeyMaps> key_maps() {
    return {
        {"tune",
         {framework_map("tune", {}),
          framework_map("tune", {{"mode", 1}, {"voice", 3}, {"formant", 7}, {"vib_depth", 40}, {"vib_delay_ms", 0}}),
          framework_map("tune", {{"mode", 1}, {"voice", 2}, {"hard_tune", 1}, {"midi_target", 1}}),
          framework_map("tune", {{"scale", 13}, {"note_a", 2}, {"tolerance", 30}, {"transpose", -12}})}},
        {"voice",
         {framework_map("voice", {}),
          framework_map("voice", {{"pitch", 7}, {"quantize", 1}, {"drive_db", 24}, {"mix", 0.5}, {"mode", 1}}),
          framework_map("voice", {{"robot", 1}, {"robot_note", 4}, {"formant", -5}, {"output_db", -6}}),
          framework_map("voice", {{"pitch", -12}, {"voice", 0}})}},
    };
}

TEST(PitchRealtime, AudioThreadCallsNeitherAllocateNorLock) {
    const auto voice = testing::render_voice({Waveform::vowel, 180.0, 360.0, 0.2, 0.3, 0.3}, 48000.0, 24000);
    for (const KeyMaps& k : key_maps()) {
        SCOPED_TRACE(k.key);
        auto rig = DeviceRig::for_key(k.key);
        ASSERT_TRUE(rig.has_value());
        rig->clear_records();
        for (const Options& map : k.maps) {
            rig->apply_options(map);
            StereoBuffer in(voice);
            for (const std::size_t n : {0u, 1u, 256u, 1024u})
                rig->process_block(std::span(in.left).first(n), std::span(in.right).first(n));
            rig->run(StereoBuffer(voice), BlockSizes::random(1, 1024, 3));
            EXPECT_FALSE(rig->set_param(0, 0.5));
            rig->run_events(256, BlockSizes::fixed(128), {});
            auto message = make_device_message(7);
            EXPECT_FALSE(rig->handle_message(*message));
            rig->latency();
            rig->reset();
        }
        EXPECT_TRUE(rig->counts().clean()) << rig->counts().describe();
    }
}

TEST(PitchRealtime, ResetPlaysLikeAFreshDevice) {
    const StereoBuffer used_on(testing::steady_voice(Waveform::saw, 150.0, 44100.0, 30000));
    const StereoBuffer probe(testing::render_voice({Waveform::vowel, 300.0, 250.0, 0.1, 0.2, 0.3}, 44100.0, 22050));
    korvane::testing::RigSettings settings;
    settings.sample_rate = 44100.0f;
    for (const KeyMaps& k : key_maps()) {
        SCOPED_TRACE(k.key);
        const Options& map = k.maps[1];
        auto used = DeviceRig::for_key(k.key, settings);
        used->apply_options(map);
        used->run(used_on, BlockSizes::fixed(333));
        used->reset();
        auto fresh = DeviceRig::for_key(k.key, settings);
        fresh->apply_options(map);
        fresh->reset();  // as the used one, no glide toward the map's targets
        const StereoBuffer a = used->run(probe, BlockSizes::fixed(256));
        const StereoBuffer b = fresh->run(probe, BlockSizes::fixed(256));
        // The tracker's ±1e-15 offset keeps its sign through a reset, so the
        // two may differ in the last bits of a period.
        double worst = 0.0;
        for (std::size_t n = 0; n < a.frames(); ++n)
            worst = std::max({worst, std::fabs(static_cast<double>(a.left[n]) - b.left[n]),
                              std::fabs(static_cast<double>(a.right[n]) - b.right[n])});
        EXPECT_LT(worst, 1e-4);
    }
}

}  // namespace
}  // namespace korvane::dsp
