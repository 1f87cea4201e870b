// The vocoder hears the "Carrier" input only when the host hands that port
// buffers; a port without them leaves the own synth playing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/clap_host/audio_buffers.h"
#include "host/clap_host/events.h"
#include "host/clap_host/plugin_instance.h"

namespace korvane {
namespace {

constexpr std::uint32_t kBlock = 256;
constexpr std::uint32_t kBlocks = 94;  // half a second at 48 kHz

// The output's left channel: a 196 Hz pulse train sung into the main input,
// a 1 kHz sine on the carrier port when it has channels.
std::vector<float> vocoded(bool sidechain_carrier, std::uint32_t carrier_channels) {
    std::string error;
    static auto module = host::Module::load(KORVANE_EVERY_ROW_CLAP, &error);
    EXPECT_NE(module, nullptr) << error;
    auto instance = host::Instance::create(module, "com.korvane.vocoder", &error);
    EXPECT_NE(instance, nullptr) << error;
    if (!instance) return {};
    EXPECT_TRUE(instance->init());
    const std::vector<host::AudioPortInfo> inputs = instance->audio_ports(true);
    EXPECT_EQ(inputs.size(), 2u);
    EXPECT_TRUE(instance->activate(48000.0, 1, kBlock));
    EXPECT_TRUE(instance->start_processing());

    host::AudioBuffers buffers({2, carrier_channels}, {2}, kBlock);
    host::EventList events;
    events.add(host::param_value(0, instance->find_param("carrier")->id, sidechain_carrier ? 1.0 : 0.0));
    events.add(host::param_value(0, instance->find_param("notes")->id, 1.0));  // a held chord: no tracking needed
    std::vector<float> out;
    for (std::uint32_t b = 0; b < kBlocks; ++b) {
        for (std::uint32_t i = 0; i < kBlock; ++i) {
            const std::uint32_t n = b * kBlock + i;
            const float voice = n % 245 < 8 ? 0.5f : 0.0f;
            buffers.input(0, 0)[i] = voice;
            buffers.input(0, 1)[i] = voice;
            for (std::uint32_t c = 0; c < carrier_channels; ++c)
                buffers.input(1, c)[i] = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 1000.0 * n / 48000.0));
        }
        EXPECT_EQ(instance->process(buffers, kBlock, b == 0 ? &events : nullptr), CLAP_PROCESS_CONTINUE);
        out.insert(out.end(), buffers.output(0, 0), buffers.output(0, 0) + kBlock);
    }
    instance->pump_all();
    return out;
}

double rms(const std::vector<float>& x) {
    double sum = 0.0;
    for (float v : x) sum += static_cast<double>(v) * v;
    return std::sqrt(sum / static_cast<double>(std::max<std::size_t>(x.size(), 1)));
}

TEST(VocoderCarrier, APortWithoutBuffersLeavesTheSynthPlaying) {
    const std::vector<float> synth = vocoded(false, 2);
    ASSERT_GT(rms(synth), 1e-3);
    EXPECT_EQ(vocoded(true, 0), synth);

    const std::vector<float> routed = vocoded(true, 2);
    ASSERT_EQ(routed.size(), synth.size());
    double difference = 0.0;
    for (std::size_t i = 0; i < synth.size(); ++i)
        difference = std::max<double>(difference, std::fabs(routed[i] - synth[i]));
    EXPECT_GT(difference, 1e-3);
}

}  // namespace
}  // namespace korvane
