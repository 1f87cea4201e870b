// The keyed dynamics hear their key through the plug-in's second input port,
// and only while the external sidechain switch is on.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/clap_host/audio_buffers.h"
#include "host/clap_host/events.h"
#include "host/clap_host/plugin_instance.h"

namespace korvane {
namespace {

constexpr std::uint32_t kBlock = 512;
// 188 blocks of 512 frames make 96256 frames, just over the 96000 of two seconds.
constexpr std::uint32_t kBlocks = 188;  // two seconds at 48 kHz

// RMS of the last second of output: a sine on the main input, a key of
// broadband noise at key_level (0 for a silent key).
double keyed_rms(const std::string& key, bool external, float key_level) {
    std::string error;
    // The module is static, so every call in the process shares one load; the error text is filled
    // only by the first call.
    static auto module = host::Module::load(KORVANE_EVERY_ROW_CLAP, &error);
    EXPECT_NE(module, nullptr) << error;
    auto instance = host::Instance::create(module, "com.korvane." + key, &error);
    EXPECT_NE(instance, nullptr) << error;
    if (!instance) return 0.0;
    EXPECT_TRUE(instance->init());
    // The row needs exactly two input ports, main and then one named Sidechain; otherwise the call
    // records a failure and returns 0.
    const std::vector<host::AudioPortInfo> inputs = instance->audio_ports(true);
    EXPECT_EQ(inputs.size(), 2u) << key;
    if (inputs.size() != 2) return 0.0;
    EXPECT_EQ(inputs[1].name, "Sidechain");
    EXPECT_TRUE(instance->activate(48000.0, 1, kBlock));
    EXPECT_TRUE(instance->start_processing());

    // Two input ports of two channels and one output port of two channels, each kBlock frames
    // long; port 1 carries the key.
    host::AudioBuffers buffers({2, 2}, {2}, kBlock);
    host::EventList events;
    // The switch is sent only at sample 0 of the first block, so it holds for the whole run.
    events.add(host::param_value(0, instance->find_param("sc_external")->id, external ? 1.0 : 0.0));
    // A fixed seed gives every call the same noise, so the loud and silent runs differ only in
    // key_level. seed >> 8 ranges from 0 to 16777215; divided by 8388608 that is 0 up to nearly 2,
    // and less 1 it is -1 up to nearly 1.
    std::uint32_t seed = 1;
    double sum = 0.0;
    for (std::uint32_t b = 0; b < kBlocks; ++b) {
        for (std::uint32_t i = 0; i < kBlock; ++i) {
            const double t = static_cast<double>(b * kBlock + i) / 48000.0;
            const float x = static_cast<float>(0.25 * std::sin(2.0 * M_PI * 440.0 * t));
            buffers.input(0, 0)[i] = x;
            buffers.input(0, 1)[i] = x;
            seed = seed * 1664525u + 1013904223u;
            const float noise = key_level * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
            buffers.input(1, 0)[i] = noise;
            buffers.input(1, 1)[i] = noise;
        }
        EXPECT_EQ(instance->process(buffers, kBlock, b == 0 ? &events : nullptr), CLAP_PROCESS_CONTINUE);
        // The first 94 blocks are skipped so the dynamics have settled, and only the left channel
        // of the last 94 blocks is summed.
        if (b < kBlocks / 2) continue;
        for (std::uint32_t i = 0; i < kBlock; ++i)
            sum += static_cast<double>(buffers.output(0, 0)[i]) * buffers.output(0, 0)[i];
    }
    instance->pump_all();
    return std::sqrt(sum / (kBlock * (kBlocks - kBlocks / 2)));
}

struct KeyedCase {
    const char* key;
    bool loud_key_lowers;  // a compressor ducks under a loud key; a gate opens
};

class KeyedDynamics : public ::testing::TestWithParam<KeyedCase> {};

TEST_P(KeyedDynamics, FollowTheSidechainOnlyWhenSwitchedOn) {
    const KeyedCase c = GetParam();
    // Both runs have the switch on. A loud-to-silent RMS ratio of 0.5 gives about -6.02 dB: a
    // compressor must come out at least 3 dB lower under a loud key, and the gate at least 3 dB
    // higher.
    const double loud = keyed_rms(c.key, true, 1.0f);
    const double silent = keyed_rms(c.key, true, 0.0f);
    const double ratio_db = 20.0 * std::log10(loud / silent);
    if (c.loud_key_lowers)
        EXPECT_LT(ratio_db, -3.0) << c.key;
    else
        EXPECT_GT(ratio_db, 3.0) << c.key;
    // With the switch off, the key's level must not change the output beyond 1e-9.
    EXPECT_NEAR(keyed_rms(c.key, false, 1.0f), keyed_rms(c.key, false, 0.0f), 1e-9) << c.key;
}

INSTANTIATE_TEST_SUITE_P(Rows, KeyedDynamics,
                         ::testing::Values(KeyedCase{"compressor", true}, KeyedCase{"multiband", true},
                                           KeyedCase{"gate", false}, KeyedCase{"buscomp", true}),
                         [](const ::testing::TestParamInfo<KeyedCase>& row) { return std::string(row.param.key); });

}  // namespace
}  // namespace korvane
