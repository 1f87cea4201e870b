// The modulation rows in a real instance: a synced sweep lands on the samples
// the host's transport names however the host cuts its blocks, and the
// flanger's through-zero latency reaches the host.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "host/clap_host/audio_buffers.h"
#include "host/clap_host/events.h"
#include "host/clap_host/plugin_instance.h"

namespace korvane {
namespace {

constexpr double kRate = 48000.0;
constexpr std::uint32_t kMaxBlock = 4096;

std::shared_ptr<host::Module> every_row() {
    std::string error;
    static auto module = host::Module::load(KORVANE_EVERY_ROW_CLAP, &error);
    EXPECT_NE(module, nullptr) << error;
    return module;
}

using Values = std::vector<std::pair<const char*, double>>;

// An instance of the row with these values set before activation, so they hold from the first sample.
std::unique_ptr<host::Instance> activated(const std::string& key, const Values& values) {
    std::string error;
    auto instance = host::Instance::create(every_row(), "com.korvane." + key, &error);
    EXPECT_NE(instance, nullptr) << error;
    if (!instance || !instance->init()) return nullptr;
    host::EventList events;
    for (const auto& [name, value] : values) {
        const auto param = instance->find_param(name);
        EXPECT_TRUE(param.has_value()) << name;
        if (param) events.add(host::param_value(0, param->id, value, param->cookie));
    }
    instance->flush(&events, nullptr);
    EXPECT_TRUE(instance->activate(kRate, 1, kMaxBlock));
    EXPECT_TRUE(instance->start_processing());
    return instance;
}

// The song position the host reports for each frame of the run: it plays
// from 0, jumps at `jump_at` and stops at `stop_at`.
struct Song {
    std::uint64_t jump_at = 20000, jump_to = 1234567, stop_at = 50000;
    bool playing_at(std::uint64_t frame) const { return frame < stop_at; }
    std::uint64_t position_at(std::uint64_t frame) const {
        return frame < jump_at ? frame : jump_to + (std::min(frame, stop_at) - jump_at);
    }
};

// Left output of a constant 0.5 input in blocks of next_block(position) frames.
std::vector<float> play(host::Instance& instance, const Song& song, std::uint64_t frames,
                        const std::function<std::uint32_t(std::uint64_t)>& next_block) {
    host::AudioBuffers audio = instance.make_buffers(kMaxBlock);
    std::vector<float> out;
    for (std::uint64_t at = 0; at < frames;) {
        std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(next_block(at), frames - at));
        // A host block does not straddle a jump or a stop.
        for (std::uint64_t edge : {song.jump_at, song.stop_at})
            if (at < edge && at + n > edge) n = static_cast<std::uint32_t>(edge - at);
        for (std::uint32_t c = 0; c < 2; ++c) std::fill_n(audio.input(0, c), n, 0.5f);
        audio.fill_outputs(0.0f);
        host::TransportSpec spec;
        spec.playing = song.playing_at(at);
        spec.song_pos_seconds = static_cast<double>(song.position_at(at)) / kRate;
        spec.song_pos_beats = spec.song_pos_seconds * 2.0;
        const clap_event_transport transport = host::transport(spec);
        EXPECT_EQ(instance.process(audio, n, nullptr, nullptr, &transport), CLAP_PROCESS_CONTINUE);
        out.insert(out.end(), audio.output(0, 0), audio.output(0, 0) + n);
        instance.pump_all();
        at += n;
    }
    return out;
}

struct SyncedRow {
    const char* key;
    Values values;
};

void PrintTo(const SyncedRow& row, std::ostream* out) { *out << row.key; }

class SyncedSweep : public ::testing::TestWithParam<SyncedRow> {};

TEST_P(SyncedSweep, SoundsTheSameHoweverTheHostCutsItsBlocks) {
    const SyncedRow& row = GetParam();
    const Song song;
    const std::uint64_t frames = 60000;
    std::vector<std::vector<float>> runs;
    for (const std::uint32_t size : {1u, 7u, 64u, 1024u, 4096u}) {
        auto instance = activated(row.key, row.values);
        ASSERT_NE(instance, nullptr);
        runs.push_back(play(*instance, song, frames, [size](std::uint64_t) { return size; }));
    }
    auto instance = activated(row.key, row.values);
    ASSERT_NE(instance, nullptr);
    std::mt19937 random(3);
    runs.push_back(play(*instance, song, frames, [&](std::uint64_t) { return 1 + random() % kMaxBlock; }));
    for (std::size_t r = 1; r < runs.size(); ++r) EXPECT_EQ(runs[r], runs[0]) << "split " << r;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SyncedSweep,
    ::testing::Values(SyncedRow{"tremolo", {{"sync", 0.25}, {"shape", 3}, {"depth", 1}, {"phase", 90}}},
                      SyncedRow{"phaser", {{"sync", 0.5}, {"depth", 1}, {"feedback", 0.6}, {"stages", 10}}},
                      SyncedRow{"flanger", {{"sync", 0.375}, {"depth", 1}, {"through_zero", 1}, {"feedback", -0.7}}}),
    [](const ::testing::TestParamInfo<SyncedRow>& row_info) { return std::string(row_info.param.key); });

// A square chop synced to a sixteenth at 120 bpm: full level in the first half
// of each 6000 samples of the song, silence in the second, through the jump
// (after which the gain glides for a few samples).
TEST(TremoloRow, ItsChopFollowsTheSongPosition) {
    auto instance = activated("tremolo", {{"sync", 0.25}, {"shape", 2}, {"depth", 1}, {"smooth_ms", 0}});
    ASSERT_NE(instance, nullptr);
    const Song song;
    const std::vector<float> out = play(*instance, song, song.stop_at, [](std::uint64_t) { return 333u; });
    std::size_t checked = 0;
    for (std::uint64_t frame = 0; frame < out.size(); ++frame) {
        const double phase = std::fmod(static_cast<double>(song.position_at(frame)) / 6000.0, 1.0);
        const bool after_jump = frame >= song.jump_at && frame < song.jump_at + 60;
        if (after_jump || std::fabs(phase - 0.5) < 0.01 || phase < 0.01 || phase > 0.99) continue;
        ASSERT_NEAR(out[frame], phase < 0.5 ? 0.5 : 0.0, 1e-4) << frame;
        ++checked;
    }
    EXPECT_GT(checked, 45000u);
}

TEST(FlangerRow, ThroughZeroLatencyReachesTheHost) {
    auto instance = activated("flanger", {{"mix", 0}, {"feedback", 0}});
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->latency(), 0u);
    const auto through_zero = instance->find_param("through_zero");
    ASSERT_TRUE(through_zero.has_value());

    host::AudioBuffers audio = instance->make_buffers(512);
    host::EventList on;
    on.add(host::param_value(0, through_zero->id, 1.0, through_zero->cookie));
    const std::uint32_t restarts = instance->host().count(host::Callback::request_restart);
    EXPECT_EQ(instance->process(audio, 512, &on), CLAP_PROCESS_CONTINUE);
    instance->pump_all();
    EXPECT_GT(instance->host().count(host::Callback::request_restart), restarts);
    EXPECT_EQ(instance->latency(), 480u);

    // The host restarts it: from then on the input comes out 480 samples late.
    instance->stop_processing();
    instance->deactivate();
    ASSERT_TRUE(instance->activate(kRate, 1, 512));
    ASSERT_TRUE(instance->start_processing());
    EXPECT_EQ(instance->latency(), 480u);
    std::vector<float> in, out;
    std::uint32_t seed = 9;
    for (int b = 0; b < 4; ++b) {
        for (std::uint32_t i = 0; i < 512; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const float x = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
            audio.input(0, 0)[i] = audio.input(0, 1)[i] = x;
            in.push_back(x);
        }
        EXPECT_EQ(instance->process(audio, 512), CLAP_PROCESS_CONTINUE);
        out.insert(out.end(), audio.output(0, 0), audio.output(0, 0) + 512);
    }
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out[i], i < 480 ? 0.0f : in[i - 480], 1e-4) << i;

    host::EventList off;
    off.add(host::param_value(0, through_zero->id, 0.0, through_zero->cookie));
    EXPECT_EQ(instance->process(audio, 512, &off), CLAP_PROCESS_CONTINUE);
    instance->pump_all();
    EXPECT_EQ(instance->latency(), 0u);
}

}  // namespace
}  // namespace korvane
