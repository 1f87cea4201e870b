/*
 * Tests CommunityDevice against a fake module whose global state is reset before each test and
 * which records the creates, destroys, chunk lengths, parameters and MIDI it receives. Each test
 * drives the device through prepare, set_param, apply_options or process on two 100-sample buffers
 * of ones. It then checks both the output samples and what the fake saw.
 */
#include "clap-plugins/community/community_device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "clap-plugins/community/testing/fake_module.h"

namespace korvane::community {
namespace {

using testing::fake;

// Rows read name, unit, help, min, max, default. Gain, 0 to 2 at 1, is index 0; tone, 20 to 200 Hz
// at 100, is index 1.
constexpr catalogue::ParamRow kRows[] = {{"gain", "", "", 0, 2, 1}, {"tone", "Hz", "", 20, 200, 100}};
constexpr catalogue::BuiltinRow kRow{"kvn:fake", "Fake", "A community effect.", kRows, catalogue::kEffect};

class CommunityDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { fake() = testing::FakeModule{}; }
    // Built before SetUp runs, which works because the constructor calls no routine; the latency
    // of 5 is only reported back.
    CommunityDevice device_{testing::fake_abi(), &kRow, 5};
    std::vector<float> left_ = std::vector<float>(100, 1.0f), right_ = std::vector<float>(100, 1.0f);
    void run(std::size_t n) { device_.process(std::span(left_.data(), n), std::span(right_.data(), n), {}); }
};

TEST_F(CommunityDeviceTest, PrepareLimitsTheBlockAndStartsAFreshInstance) {
    device_.prepare(44100.0f, 0);
    EXPECT_EQ(device_.max_frames(), 16u);
    EXPECT_EQ(fake().last_max_frames, 16);
    EXPECT_EQ(fake().last_rate, 44100.0f);
    device_.prepare(48000.0f, 100000);
    EXPECT_EQ(device_.max_frames(), 65536u);
    EXPECT_EQ(fake().creates, 2);
    EXPECT_EQ(fake().destroys, 1);  // the first instance went with the second prepare
    EXPECT_EQ(device_.latency(), 5u);
}

TEST_F(CommunityDeviceTest, BlocksAreSplitToThePreparedSize) {
    device_.prepare(48000.0f, 16);
    run(100);
    // 100 frames at 16 per chunk give six full chunks and a tail of 4.
    EXPECT_EQ(fake().chunks, (std::vector<int>{16, 16, 16, 16, 16, 16, 4}));
}

TEST_F(CommunityDeviceTest, OutputIsLimitedAndNonFiniteSamplesBecomeZero) {
    fake().process = [](float* l, float* r, int) {
        l[0] = 9.5f;
        l[1] = -12.0f;
        l[2] = std::numeric_limits<float>::quiet_NaN();
        l[3] = std::numeric_limits<float>::infinity();
        r[0] = 7.5f;
        r[1] = -std::numeric_limits<float>::infinity();
    };
    device_.prepare(48000.0f, 64);
    run(4);
    // 9.5 and -12 are clamped to the bounds, while NaN and infinities of either sign become 0
    // rather than a bound.
    EXPECT_EQ(left_[0], 8.0f);
    EXPECT_EQ(left_[1], -8.0f);
    EXPECT_EQ(left_[2], 0.0f);
    EXPECT_EQ(left_[3], 0.0f);
    EXPECT_EQ(right_[0], 7.5f);
    EXPECT_EQ(right_[1], 0.0f);
}

TEST_F(CommunityDeviceTest, AFailingProcessSilencesUntilTheNextPrepare) {
    device_.prepare(48000.0f, 16);
    device_.set_param(0, 0.5);
    fake().process_fails_at_call = 1;
    run(48);
    // The first chunk comes back as 0.5 after set_param(0, 0.5). The failure lands on the next
    // chunk, so samples 16 to 47 are silent.
    for (int i = 0; i < 16; ++i) ASSERT_EQ(left_[i], 0.5f);
    for (int i = 16; i < 48; ++i) ASSERT_EQ(left_[i], 0.0f) << i;
    EXPECT_TRUE(device_.failed());
    std::fill(left_.begin(), left_.end(), 1.0f);
    const int calls = fake().process_calls;
    run(32);
    EXPECT_EQ(fake().process_calls, calls);  // nothing reaches a failed module
    EXPECT_EQ(left_[0], 0.0f);
    const std::size_t set_calls = fake().set_params.size();
    EXPECT_TRUE(device_.set_param(0, 1.0));  // still reported as handled
    EXPECT_EQ(fake().set_params.size(), set_calls);
    // Only a new prepare clears the failure and lets audio through again.
    device_.prepare(48000.0f, 16);
    std::fill(left_.begin(), left_.end(), 1.0f);
    run(16);
    EXPECT_FALSE(device_.failed());
    EXPECT_EQ(left_[0], 1.0f);
}

TEST_F(CommunityDeviceTest, OnlyThreeByteEventsReachTheModuleBeforeTheAudio) {
    device_.prepare(48000.0f, 64);
    // Fields are time, status, data1, data2 and size. The size-2 program change and the size-1
    // clock byte are dropped.
    const NoteEvent events[] = {{1, 0xC0, 5, 0, 2}, {2, 0x90, 60, 100, 3}, {3, 0xF8, 0, 0, 1}, {7, 0x80, 60, 0, 3}};
    ProcessContext context;
    context.events = events;
    device_.process(std::span(left_.data(), 8), std::span(right_.data(), 8), context);
    EXPECT_EQ(fake().midi, (std::vector<std::vector<std::uint32_t>>{{2, 0x90, 60, 100}, {7, 0x80, 60, 0}}));
}

TEST_F(CommunityDeviceTest, UnequalBuffersProcessTheShorterLength) {
    device_.prepare(48000.0f, 1024);
    device_.set_param(0, 2.0);
    device_.process(std::span(left_.data(), 64), std::span(right_.data(), 48), {});
    // Right holds 48 samples, so one chunk of 48 is processed and left_[48] keeps its input.
    EXPECT_EQ(fake().chunks, std::vector<int>{48});
    EXPECT_EQ(left_[47], 2.0f);
    EXPECT_EQ(left_[48], 1.0f);
}

TEST_F(CommunityDeviceTest, OptionsGoOutInRowOrderAndMissingNamesAreSkipped) {
    device_.prepare(48000.0f, 64);
    device_.apply_options(Options{{"tone", 150.0}, {"unknown", 1.0}});
    // Only tone matches a row name, so one call goes out, at row index 1; unknown is ignored.
    EXPECT_EQ(fake().set_params, (std::vector<std::pair<int, float>>{{1, 150.0f}}));
    fake().set_param_fails_at_call = 1;
    device_.apply_options(Options{{"gain", 0.5}, {"tone", 50.0}});
    EXPECT_TRUE(device_.failed());
}

TEST_F(CommunityDeviceTest, UnpreparedDevicePassesAudioThroughLimited) {
    left_[0] = 20.0f;
    // With no instance and max_frames_ of 0, samples are cleaned and limited one per chunk without
    // ever reaching the fake.
    run(4);
    EXPECT_EQ(left_[0], 8.0f);
    EXPECT_EQ(left_[1], 1.0f);
    EXPECT_TRUE(fake().chunks.empty());
}

TEST_F(CommunityDeviceTest, DroppingTheDeviceDestroysItsInstance) {
    {
        CommunityDevice device(testing::fake_abi(), &kRow, 0);
        device.prepare(48000.0f, 64);
    }
    EXPECT_EQ(fake().destroys, 1);
}

}  // namespace
}  // namespace korvane::community
