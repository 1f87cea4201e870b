#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>

#include "host/wav/wav.h"

namespace korvane::host {
namespace {

using ::testing::HasSubstr;

struct ToolRun {
    int status;
    std::string output;  // stdout and stderr
};

ToolRun run_tool(const std::string& args) {
    const std::string command = std::string(KORVANE_TOLVA_HOST) + " " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ToolRun run{-1, {}};
    if (pipe == nullptr) return run;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
    const int raw = pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("tolva-host-test-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string path(const char* name) const { return (dir_ / name).string(); }

    std::filesystem::path dir_;
};

TEST_F(ToolTest, ListPrintsTheDescriptor) {
    const ToolRun run = run_tool(std::string("list ") + KORVANE_FIXTURE_GAIN);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output,
              "com.korvane.fixture.gain\n  name: Fixture Gain\n  vendor: Korvane\n  version: 0.9.2\n"
              "  features: audio-effect utility stereo\n");
}

TEST_F(ToolTest, RenderAppliesTheGainByName) {
    // One second of a 1 kHz sine at half scale: peak -6.02 dBFS, RMS -9.03 dBFS.
    Audio in;
    in.sample_rate = 48000;
    in.channels.assign(2, std::vector<float>(48000));
    for (std::size_t n = 0; n < 48000; ++n)
        in.channels[0][n] = in.channels[1][n] =
            static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(n) / 48000.0));
    ASSERT_EQ(write_wav_float(path("in.wav"), in), "");

    const ToolRun run = run_tool(std::string("render ") + KORVANE_FIXTURE_GAIN + " --in " + path("in.wav") + " --out " +
                             path("out.wav") + " --block 100 --param gain_db=-6");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("gain_db = -6.00 dB\n"));
    EXPECT_THAT(run.output, HasSubstr("peak -12.02 dBFS\n"));
    EXPECT_THAT(run.output, HasSubstr("rms -15.03 dBFS\n"));

    const WavResult out = read_wav(path("out.wav"));
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(out.audio.sample_rate, 48000.0);
    ASSERT_EQ(out.audio.frames(), 48000u);
    const float gain = static_cast<float>(std::pow(10.0, -6.0 / 20.0));
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t n = 0; n < 48000; n += 97)
            ASSERT_NEAR(out.audio.channels[c][n], in.channels[c][n] * gain, 1e-6f) << c << "," << n;
}

TEST_F(ToolTest, RenderDemoBassForGivenSeconds) {
    const ToolRun run = run_tool(std::string("render ") + KORVANE_FIXTURE_GAIN + " --demo-bass --out " + path("demo.wav") +
                             " --rate 44100 --block 256 --seconds 1.5 --param Gain=0");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("66150 frames at 44100 Hz"));
    const WavResult out = read_wav(path("demo.wav"));
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(out.audio.frames(), 66150u);
}

TEST_F(ToolTest, RenderReportsBadRequests) {
    struct Case {
        std::string args;
        int status;
        const char* message;
    };
    Audio mono;
    mono.sample_rate = 22050;
    mono.channels.assign(1, std::vector<float>(100, 0.1f));
    ASSERT_EQ(write_wav_float(path("mono.wav"), mono), "");
    const std::string gain = std::string("render ") + KORVANE_FIXTURE_GAIN;
    const Case cases[] = {
        {gain + " --demo-bass --out " + path("x.wav") + " --param drive=3", 1,
         "no parameter named 'drive' (the plug-in has: Gain)"},
        {gain + " --demo-bass --out " + path("x.wav") + " --param gain_db=loud", 1, "'loud' is not a value of gain_db"},
        {gain + " --demo-bass", 2, "--out is required"},
        {gain + " --out " + path("x.wav"), 2, "give either --in or --demo-bass"},
        {gain + " --in " + path("mono.wav") + " --rate 48000 --out " + path("x.wav"), 1, "is at 22050 Hz"},
        {gain + " --demo-bass --out " + path("x.wav") + " --plugin com.other", 1, "gave no plug-in"},
        {gain + " --demo-bass --out " + path("x.wav") + " --block 0", 2, "--block needs"},
        {"render /nonexistent.clap --demo-bass --out " + path("x.wav"), 1, "cannot load /nonexistent.clap"},
        {"play", 2, "unknown command play"},
    };
    for (const Case& c : cases) {
        const ToolRun run = run_tool(c.args);
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.output;
        EXPECT_THAT(run.output, HasSubstr(c.message)) << c.args;
    }
    // A mono file renders at its own rate, into both output channels.
    const ToolRun run = run_tool(gain + " --in " + path("mono.wav") + " --out " + path("m.wav"));
    ASSERT_EQ(run.status, 0) << run.output;
    const WavResult out = read_wav(path("m.wav"));
    ASSERT_EQ(out.audio.channels.size(), 2u);
    EXPECT_EQ(out.audio.channels[1][50], 0.1f);
}

}  // namespace
}  // namespace korvane::host
