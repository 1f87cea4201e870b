/*
 * Tests FxDevice with a RecordingModule that logs every call and chunk context, halves its audio
 * and reports seed-plus-index meter words. The cases cover chunking and sidechain cutting,
 * clamping and defaults, the scopes and meter copies, zeroing of unwritten words, and the
 * parameter count of each standalone key.
 */
#include "engine/dsp/fx/fx_device.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "engine/catalogue/find_row.h"
#include "engine/device/create_device.h"
#include "engine/dsp/fx/fx_test_support.h"
#include "engine/testing/signals.h"

namespace korvane::fx {
namespace {

using testing::StereoBuffer;

// Remembers what the device handed it and halves its audio.
class RecordingModule final : public FxModule {
public:
    // One entry per module call: the chunk's length and position, the event count, the sidechain
    // pointer and lengths, the transport fields and the module context.
    struct Chunk {
        std::size_t frames;
        std::uint64_t position;
        std::size_t events;
        const float* key_left;
        std::size_t key_left_frames, key_right_frames;
        double tempo;
        bool playing;
        float sample_rate, note_hz;
    };
    struct Log {
        std::vector<std::string> calls;
        std::vector<float> applied;
        std::vector<Chunk> chunks;
        float prepared_rate = 0;
        // read_meters writes meter_seed + i into word i, so a test can tell which block's words
        // reached the device.
        float meter_seed = 0;
    };

    explicit RecordingModule(Log& log) : log_(log) {}

    void prepare(float sample_rate, std::size_t) override {
        log_.calls.push_back("prepare");
        log_.prepared_rate = sample_rate;
    }
    void reset() override { log_.calls.push_back("reset"); }
    void apply_params(std::span<const float> params) override {
        log_.calls.push_back("apply");
        log_.applied.assign(params.begin(), params.end());
    }
    void process(std::span<const float>, std::span<float> left, std::span<float> right,
                 const ModuleContext& context) override {
        const ProcessContext& p = context.process;
        log_.chunks.push_back({left.size(), p.sample_position, p.events.size(), p.sidechain_left.data(),
                               p.sidechain_left.size(), p.sidechain_right.size(), p.tempo, p.playing,
                               context.sample_rate, context.note_hz});
        for (std::size_t i = 0; i < left.size(); ++i) {
            // Halving once per call lets the test check that every frame went through exactly one
            // chunk.
            left[i] *= 0.5f;
            right[i] *= 0.5f;
        }
    }
    void read_meters(MeterWords& out) const override {
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = log_.meter_seed + static_cast<float>(i);
    }

private:
    // Holds a reference, so the Log must outlive the module and the device that owns it.
    Log& log_;
};

TEST(FxDevice, ChunksOf64WithTheirOwnContexts) {
    const struct {
        std::size_t block, key_frames;
        std::vector<std::size_t> chunks, key_chunks;
    } cases[] = {
        {200, 200, {64, 64, 64, 8}, {64, 64, 64, 8}},
        // A key shorter than the block: cut to the frames that exist.
        {200, 100, {64, 64, 64, 8}, {64, 36, 0, 0}},
        {64, 64, {64}, {64}},
        {1, 1, {1}, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.block << " frames, key " << c.key_frames);
        RecordingModule::Log log;
        FxDevice device("distortion", std::make_unique<RecordingModule>(log));
        device.prepare(44100, 1024);
        std::vector<float> l(c.block, 1.0f), r(c.block, 1.0f), key(c.key_frames, 0.25f);
        const NoteEvent note{};
        ProcessContext context;
        context.events = std::span(&note, 1);
        context.sample_position = 1000;
        context.sidechain_left = key;
        context.sidechain_right = key;
        context.tempo = 93;
        context.playing = true;
        // The module should still see 44100, the rate given to prepare.
        context.sample_rate = 96000;  // the device's own rate counts
        device.process(l, r, context);
        ASSERT_EQ(log.chunks.size(), c.chunks.size());
        std::size_t at = 0;
        for (std::size_t i = 0; i < log.chunks.size(); ++i) {
            const RecordingModule::Chunk& k = log.chunks[i];
            EXPECT_EQ(k.frames, c.chunks[i]);
            // Each chunk's position is the block position plus the frames before it: 1000, 1064,
            // 1128, 1192.
            EXPECT_EQ(k.position, 1000 + at);
            // The context carries one note, yet no chunk is expected to receive any events.
            EXPECT_EQ(k.events, 0u);
            EXPECT_EQ(k.key_left_frames, c.key_chunks[i]);
            EXPECT_EQ(k.key_right_frames, c.key_chunks[i]);
            EXPECT_NE(k.key_left, nullptr);
            EXPECT_EQ(k.tempo, 93);
            EXPECT_TRUE(k.playing);
            EXPECT_EQ(k.sample_rate, 44100.0f);
            EXPECT_EQ(k.note_hz, 220.0f);
            at += k.frames;
        }
        // Every frame is halved once, so 1.0 becomes 0.5; a skipped or repeated frame would show
        // as 1.0 or 0.25.
        EXPECT_EQ(l, std::vector<float>(c.block, 0.5f));
    }
    // Without a sidechain none reaches the module.
    RecordingModule::Log log;
    FxDevice device("distortion", std::make_unique<RecordingModule>(log));
    device.prepare(48000, 1024);
    std::vector<float> l(100), r(100);
    device.process(l, r, ProcessContext{});
    for (const RecordingModule::Chunk& k : log.chunks) EXPECT_EQ(k.key_left, nullptr);
}

TEST(FxDevice, ValuesAreClampedToTheirRowsAndMissingOnesDefault) {
    RecordingModule::Log log;
    FxDevice device("distortion", std::make_unique<RecordingModule>(log));
    device.prepare(48000, 1024);
    // Construction calls nothing on the module; prepare calls prepare and then reset, in that
    // order.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"prepare", "reset"}));
    EXPECT_EQ(log.prepared_rate, 48000.0f);
    const std::vector<float> defaults = test::device_params("distortion");
    EXPECT_EQ(std::vector<float>(device.params().begin(), device.params().end()), defaults);

    device.apply_options({{"drive_db", 50},
                          {"tone_hz", 100},
                          {"type", 4.7},
                          {"mix", std::numeric_limits<double>::quiet_NaN()},
                          {"not_a_param", 3}});
    // The type value 4.7 reaches the module unrounded; drive_db 50 is clamped to its row's range
    // and the unknown key is ignored.
    EXPECT_EQ(log.applied, (std::vector<float>{4.7f, 36, 500, 1, 20, 0}));
    device.apply_options({});
    // An empty option set restores the defaults, not the values applied before.
    EXPECT_EQ(log.applied, defaults);
    device.reset();
    EXPECT_EQ(log.calls.back(), "reset");
}

TEST(FxDevice, ScopesTheMonoSumsAndCopiesTheMeterWords) {
    RecordingModule::Log log;
    FxDevice device("distortion", std::make_unique<RecordingModule>(log));
    const auto meters = device.meters();
    // meters() returns the same shared object on each call, so a reference taken once sees later
    // updates.
    ASSERT_EQ(meters, device.meters());
    // The meters are made with no levels, only the two scopes and the values.
    EXPECT_EQ(meters->level_count(), 0u);
    device.prepare(44100, 1024);
    std::vector<float> l = testing::white_noise(0, 150, 1), r = testing::white_noise(0, 150, 2);
    const std::vector<float> in_l = l, in_r = r;
    log.meter_seed = 10;
    device.process(l, r, ProcessContext{});
    ASSERT_EQ(meters->scope(0).position(), 150u);
    ASSERT_EQ(meters->scope(1).position(), 150u);
    for (std::size_t i = 0; i < 150; ++i) {
        // Scope 0 gets the input before processing and scope 1 the halved output.
        EXPECT_EQ(meters->scope(0).at(i), (in_l[i] + in_r[i]) / 2);
        EXPECT_EQ(meters->scope(1).at(i), (l[i] + r[i]) / 2);
    }
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(meters->value(i), 10.0f + static_cast<float>(i));
    EXPECT_EQ(meters->sample_rate(), 44100.0f);
    EXPECT_EQ(meters->points_per_second(), 0.0f);

    // An empty block pushes nothing and runs no chunk, but refreshes the words.
    log.meter_seed = 20;
    const std::size_t chunks = log.chunks.size();
    device.process({}, {}, ProcessContext{});
    EXPECT_EQ(log.chunks.size(), chunks);
    EXPECT_EQ(meters->scope(0).position(), 150u);
    // Word 3 now reads 20 + 3, showing the words are refreshed even though no audio ran.
    EXPECT_EQ(meters->value(3), 23.0f);
}

TEST(FxDevice, ModulesWithoutMetersClearTheWords) {
    for (const char* key : {"shifter", "gater", "distortion"}) {
        SCOPED_TRACE(key);
        auto device = create_device(key);
        ASSERT_NE(device, nullptr);
        device->prepare(48000, 1024);
        device->apply_options(default_options(key));
        const auto meters = device->meters();
        // 99 is written into all eight values so the test can see which ones process overwrites
        // with zero.
        for (std::size_t i = 0; i < 8; ++i) meters->set_value(i, 99.0f);
        std::vector<float> l = testing::white_noise(-6, 256, 3), r = l;
        device->process(l, r, ProcessContext{});
        // The gater meters its gain in word 0 and the distortion its followers in 0 and 1.
        const std::size_t metered = std::string_view(key) == "shifter" ? 0 : std::string_view(key) == "gater" ? 1 : 2;
        for (std::size_t i = metered; i < 8; ++i) EXPECT_EQ(meters->value(i), 0.0f) << i;
    }
}

TEST(FxDevice, EveryStandaloneKeyBuildsOnItsRow) {
    const struct {
        const char* key;
        std::size_t params;
    } keys[] = {{"ott", 5},     {"pump", 6},    {"gater", 5},     {"shimmer", 10},
                {"shifter", 5}, {"autowah", 8}, {"distortion", 6}};
    for (const auto& [key, params] : keys) {
        SCOPED_TRACE(key);
        auto device = create_fx_device(key);
        ASSERT_NE(device, nullptr);
        auto* fx = dynamic_cast<FxDevice*>(device.get());
        ASSERT_NE(fx, nullptr);
        EXPECT_EQ(fx->params().size(), params);
        EXPECT_EQ(std::vector<float>(fx->params().begin(), fx->params().end()), test::device_params(key));
        EXPECT_EQ(catalogue::find_row(key)->kind, catalogue::kEffect);
        EXPECT_EQ(device->latency(), 0u);
        // None of these devices reports latency, and set_param is expected to refuse index 0.
        EXPECT_FALSE(device->set_param(0, 1.0));
    }
    // Keys that do not name a standalone effect yield no device.
    EXPECT_EQ(create_fx_device("lumo"), nullptr);
    EXPECT_EQ(create_fx_device("compressor"), nullptr);
}

}  // namespace
}  // namespace korvane::fx
