/*
 * Runs the command-line host as a child process through a shell and checks its exit status and
 * combined output, and for renders reads the written WAV files back to compare samples. run_tool
 * builds the shell command, captures stdout and stderr through one pipe and turns the wait status
 * into an exit code. ToolTest gives each test its own temporary folder, named after the process id
 * and the test, and removes it afterwards. The cases cover listing, help, argument errors (status
 * 2) against load and file failures (status 1), rendering, state round trips, note output and
 * awkward paths.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>

#include "host/clap_host/plugin_instance.h"
#include "host/wav/wav.h"

namespace korvane::host {
namespace {

using ::testing::HasSubstr;

// One case for the status-1 test: the command-line arguments and a fragment the output must
// contain.
struct Case1 {
    std::string args;
    const char* message;
};

// Result of one tool run: status is the child's exit code, or -1 when the pipe could not be opened
// or the child did not exit normally.
struct ToolRun {
    int status;
    std::string output;  // stdout and stderr
};

// env: assignments such as "NAME=VALUE " put before the command.
ToolRun run_tool(const std::string& args, const std::string& env = "") {
    // env goes first so the shell applies its assignments to the tool alone, or runs a prefix such
    // as a cd. 2>&1 merges stderr into the pipe so error lines land in output. Arguments reach the
    // shell unquoted, so tests quote paths with spaces themselves.
    const std::string command = env + KORVANE_TOLVA_HOST + " " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    // Status starts at -1, so a failed popen gives a run that no test expecting 0, 1 or 2 accepts.
    ToolRun run{-1, {}};
    if (pipe == nullptr) return run;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
    // pclose waits for the child and returns its wait status. WIFEXITED is false when a signal
    // ended the child, and that maps to -1 so a crash never reads as success.
    const int raw = pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

class ToolTest : public ::testing::Test {
protected:
    // The folder name joins the process id and the test name, so parallel test processes and
    // different tests in one process never share a folder.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("tolva-host-test-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    // remove_all also clears nested folders the test or tool made, such as a kits tree.
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Full path of a file inside this test's folder, as text for building command lines.
    std::string path(const char* name) const { return (dir_ / name).string(); }

    std::filesystem::path dir_;
};

TEST_F(ToolTest, ListPrintsTheDescriptorAndParameters) {
    const ToolRun run = run_tool(std::string("list ") + KORVANE_FIXTURE_GAIN);
    EXPECT_EQ(run.status, 0) << run.output;
    // The expected id comes from param_id_of_name, so the text does not hard-code the parameter
    // id.
    EXPECT_EQ(run.output,
              "com.korvane.fixture.gain\n  name: Fixture Gain\n  vendor: Korvane\n  version: 0.9.2\n"
              "  features: audio-effect utility stereo\n  parameters:\n"
              "    Gain [id " + std::to_string(param_id_of_name("gain_db")) + "]: -60 to 24, default 0, unit dB\n");
    // The every-row module holds many plug-ins, so only fragments of its listing are checked.
    const ToolRun every = run_tool(std::string("list ") + KORVANE_EVERY_ROW_CLAP);
    EXPECT_EQ(every.status, 0) << every.output;
    EXPECT_THAT(every.output, HasSubstr("com.korvane.community.tolva\n  name: Tolva\n"));
    EXPECT_THAT(every.output, HasSubstr("    Mud [id " + std::to_string(param_id_of_name("mud_hz")) +
                                        "]: 300 to 6000, default 1600, unit Hz\n"));
}

// Listing makes a drum sampler with no kit installed, which starts fetching its
// default pack on a thread of its own; the host then exits at once, mid-fetch.
TEST_F(ToolTest, AHostExitingWhileAPackDownloadStartsExitsCleanly) {
    // The kits folder points at the empty test folder, so no kit is installed and every run starts
    // a fetch.
    const std::string env = "KORVANE_KITS_DIR=" + dir_.string() + " ";
    // Twenty-five runs, because an exit racing the fetch thread may fail on only some of them.
    for (int i = 0; i < 25; ++i) {
        const ToolRun run = run_tool(std::string("list ") + KORVANE_EVERY_ROW_CLAP, env);
        // Only the last 200 characters of output go into the failure message. tail is 0 when the
        // output is shorter.
        const std::size_t tail = run.output.size() > 200 ? run.output.size() - 200 : 0;
        ASSERT_EQ(run.status, 0) << "run " << i << ": " << run.output.substr(tail);
    }
}

TEST_F(ToolTest, HelpPrintsTheUsage) {
    const ToolRun run = run_tool("--help");
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.output, HasSubstr("usage: tolva-host list MODULE.clap\n"));
    // Each option must appear indented by two spaces and followed by a space, which ties it to the
    // options block rather than any mention in the text.
    for (const char* option : {"--signal", "--sidechain", "--notes", "--notes-out", "--tempo", "--time-signature",
                               "--state-in", "--state-out", "--param"})
        EXPECT_THAT(run.output, HasSubstr(std::string("  ") + option + " ")) << option;
}

TEST_F(ToolTest, RenderAppliesTheGainByName) {
    // One second of a 1 kHz sine at half scale: peak -6.02 dBFS, RMS -9.03 dBFS.
    Audio in;
    // At 48000 Hz a 1 kHz sine has exactly 48 samples per period, so one second holds 1000 whole
    // periods and its peak and RMS are exact.
    in.sample_rate = 48000;
    in.channels.assign(2, std::vector<float>(48000));
    for (std::size_t n = 0; n < 48000; ++n)
        in.channels[0][n] = in.channels[1][n] =
            static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(n) / 48000.0));
    ASSERT_EQ(write_wav_float(path("in.wav"), in), "");

    // --block 100 splits the 48000 frames into 480 blocks. A -6 dB gain moves the -6.02 dBFS peak
    // to -12.02 and the -9.03 dBFS RMS to -15.03.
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
    // 10^(-6/20) is about 0.501, the linear factor for -6 dB.
    const float gain = static_cast<float>(std::pow(10.0, -6.0 / 20.0));
    // Every 97th frame is checked; 97 shares no factor with the 48-sample period, so the checks
    // fall on many phases of the sine.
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

TEST_F(ToolTest, BadArgumentsGetOneLineAndStatus2) {
    Audio mono;
    mono.sample_rate = 22050;
    mono.channels.assign(1, std::vector<float>(100, 0.1f));
    // A 22050 Hz file, so the case that also asks for --rate 48000 has a real input whose rate
    // conflicts.
    ASSERT_EQ(write_wav_float(path("mono.wav"), mono), "");
    const std::string gain = std::string("render ") + KORVANE_FIXTURE_GAIN + " --out " + path("x.wav");
    const std::string octave = std::string("render ") + KORVANE_FIXTURE_OCTAVE;
    struct Case {
        std::string args;
        const char* message;
    };
    // Several messages are only prefixes. For example, the --tempo 1001 and nan cases match the
    // start of the range text that the 0 case gives in full.
    const Case cases[] = {
        {"", "give a command, list or render (see tolva-host --help)"},
        {"play", "unknown command play (see tolva-host --help)"},
        {"list", "list needs exactly one module"},
        {"render", "render needs a module"},
        {gain + " --loud", "unknown option --loud"},
        {std::string("render ") + KORVANE_FIXTURE_GAIN + " --demo-bass", "give --out, --notes-out or both"},
        {gain + " --demo-bass --signal impulse", "give one input: --in, --demo-bass or --signal"},
        {gain + " --block 0", "--block needs a whole number of frames from 1 to 65536"},
        {gain + " --block 2.5", "--block needs a whole number"},
        {gain + " --rate", "--rate needs a sample rate in Hz"},
        {gain + " --seconds -1", "--seconds needs a length from 0 to 3600"},
        {gain + " --tempo 0", "--tempo needs beats per minute above 0 and up to 1000"},
        {gain + " --tempo 1001", "--tempo needs beats per minute"},
        {gain + " --tempo nan", "--tempo needs beats per minute"},
        {gain + " --time-signature 4/0", "--time-signature needs N/D with N from 1 to 64 and D a power of two"},
        {gain + " --time-signature 0/4", "--time-signature needs N/D"},
        {gain + " --time-signature 7/6", "--time-signature needs N/D"},
        {gain + " --signal sine:0:-6", "--signal: bad signal 'sine:0:-6': frequency must be above 0 Hz"},
        {gain + " --signal tone", "--signal: bad signal 'tone'"},
        {gain + " --signal sine:30000:-6", "--signal: signal frequency 30000 Hz is not below half the sample rate"},
        {gain + " --sidechain sine:50", "--sidechain: bad signal 'sine:50'"},
        {gain + " --sidechain impulse", "com.korvane.fixture.gain has no sidechain or carrier input"},
        {gain + " --notes C4", "--notes: bad note 'C4': give a time after '@'"},
        {gain + " --notes @/nonexistent/notes.txt", "--notes: cannot read /nonexistent/notes.txt"},
        {gain + " --notes C4@0+1", "com.korvane.fixture.gain takes no notes"},
        {gain + " --param drive=3", "no parameter named 'drive' (the plug-in has: Gain)"},
        {gain + " --param gain_db=loud", "'loud' is not a value of gain_db"},
        {gain + " --param =3", "--param needs NAME=VALUE, not '=3'"},
        {gain + " --plugin com.other", "the module has no plug-in 'com.other' (it has: com.korvane.fixture.gain)"},
        {gain + " --in " + path("mono.wav") + " --rate 48000", "mono.wav is at 22050 Hz; render at that rate"},
        {octave + " --out " + path("x.wav"), "com.korvane.fixture.octave has no audio output; print its notes with"},
        {octave + " --notes-out --signal impulse", "com.korvane.fixture.octave has no audio input"},
    };
    // Every usage error must exit with status 2 and print a single line starting with the
    // tool-name prefix.
    for (const Case& c : cases) {
        const ToolRun run = run_tool(c.args);
        EXPECT_EQ(run.status, 2) << c.args << "\n" << run.output;
        EXPECT_TRUE(run.output.starts_with("tolva-host: ")) << c.args << "\n" << run.output;
        EXPECT_THAT(run.output, HasSubstr(c.message)) << c.args;
        // Exactly one newline means the error is one line and nothing else was printed.
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << c.args << "\n" << run.output;
    }
}

TEST_F(ToolTest, FailuresOfModulesAndFilesGetStatus1) {
    // Failing to load a module or to read an input or state file exits with status 1, apart from
    // the status 2 kept for bad arguments.
    const Case1 cases[] = {
        {"render /nonexistent.clap --demo-bass --out " + path("x.wav"), "cannot load /nonexistent.clap"},
        {std::string("render ") + KORVANE_FIXTURE_GAIN + " --in /nonexistent.wav --out " + path("x.wav"),
         "/nonexistent.wav"},
        {std::string("render ") + KORVANE_FIXTURE_GAIN + " --state-in /nonexistent.state --out " + path("x.wav"),
         "cannot read /nonexistent.state"},
    };
    for (const Case1& c : cases) {
        const ToolRun run = run_tool(c.args);
        EXPECT_EQ(run.status, 1) << c.args << "\n" << run.output;
        EXPECT_THAT(run.output, HasSubstr(c.message)) << c.args;
    }
    // A mono file renders at its own rate, into both output channels.
    Audio mono;
    mono.sample_rate = 22050;
    mono.channels.assign(1, std::vector<float>(100, 0.1f));
    ASSERT_EQ(write_wav_float(path("mono.wav"), mono), "");
    const ToolRun run =
        run_tool(std::string("render ") + KORVANE_FIXTURE_GAIN + " --in " + path("mono.wav") + " --out " + path("m.wav"));
    ASSERT_EQ(run.status, 0) << run.output;
    const WavResult out = read_wav(path("m.wav"));
    // Gain defaults to 0 dB, so the mono sample must come out unchanged in the second channel too.
    ASSERT_EQ(out.audio.channels.size(), 2u);
    EXPECT_EQ(out.audio.channels[1][50], 0.1f);
}

// Reads a WAV and appends its channels one after another into one vector, so two files compare
// equal only if every channel matches sample for sample. A read error is recorded as a non-fatal
// failure, and the function still returns.
std::vector<float> samples_of(const std::string& file) {
    const WavResult wav = read_wav(file);
    EXPECT_EQ(wav.error, "") << file;
    std::vector<float> all;
    for (const auto& channel : wav.audio.channels) all.insert(all.end(), channel.begin(), channel.end());
    return all;
}

// The same request, rendered through the single-plug-in module and through the every-row module,
// must give bit-identical samples.
TEST_F(ToolTest, TolvaSoundsTheSameThroughTheTestModule) {
    // --plugin picks the plug-in by name within each module. The signal sums a sine and noise, so
    // equal outputs also need the noise to repeat exactly between runs.
    const std::string request = " --plugin tolva --signal sine:55:-6+noise:-30 --seconds 0.5 --block 100 "
                                "--param bite_db=32 --param sub_hz=80 --out ";
    const ToolRun shipped = run_tool(std::string("render ") + KORVANE_TOLVA_CLAP + request + path("shipped.wav"));
    const ToolRun every = run_tool(std::string("render ") + KORVANE_EVERY_ROW_CLAP + request + path("every.wav"));
    ASSERT_EQ(shipped.status, 0) << shipped.output;
    ASSERT_EQ(every.status, 0) << every.output;
    const std::vector<float> a = samples_of(path("shipped.wav")), b = samples_of(path("every.wav"));
    // 0.5 s at the default rate is 24000 frames, times two channels.
    ASSERT_EQ(a.size(), 2u * 24000u);
    EXPECT_EQ(a, b);
    double energy = 0.0;
    for (float x : a) energy += static_cast<double>(x) * x;
    // The energy floor keeps two silent renders from passing as equal.
    EXPECT_GT(energy, 10.0);
}

// Offline, a drum sampler waits for its kit: the first hit sounds.
TEST_F(ToolTest, AnOfflineRenderWaitsForTheKit) {
    const std::filesystem::path kit = dir_ / "kits" / "tick";
    std::filesystem::create_directories(kit);
    // A minimal kit: one pad on note 36, one velocity layer covering 1 to 127, and one round-robin
    // entry naming k.wav.
    std::ofstream(kit / "kit.json") << R"({"category":"acoustic","pads":[{"note":36,"layers":[{"vel":[1,127],)"
                                       R"("rr":[{"files":{"main":"k.wav"}}]}]}]})";
    Audio level;
    level.sample_rate = 48000.0;
    // 4800 frames of constant 0.5 at 48000 Hz is a 0.1 s sample.
    level.channels.emplace_back(4800, 0.5f);
    ASSERT_EQ(write_wav_float((kit / "k.wav").string(), level), "");

    // Without --offline the hit at time 0 could render before the kit loads.
    const ToolRun run = run_tool(std::string("render ") + KORVANE_EVERY_ROW_CLAP +
                                     " --plugin rollick --notes 36:127@0+0.05 --seconds 0.2 --offline --out " +
                                     path("hit.wav"),
                                 "KORVANE_KITS_DIR=" + (dir_ / "kits").string() + " ");
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<float> hit = samples_of(path("hit.wav"));
    // 0.2 s at 48000 Hz is 9600 frames per channel.
    ASSERT_EQ(hit.size(), 2u * 9600u);
    float early = 0.0f;
    // Channels are appended one after another, so the first 4800 values are the first 100 ms of
    // the first channel. A peak above 0.1 there means the hit sounded from the start.
    for (std::size_t i = 0; i < 2u * 2400u; ++i) early = std::max(early, std::abs(hit[i]));
    EXPECT_GT(early, 0.1f);
}

TEST_F(ToolTest, SavedStateComesBackWithItsSound) {
    // The test makes three renders of one input: parameters set with their state saved, that state
    // loaded, and defaults. loaded must equal set exactly, and plain must differ, so the state
    // carries the parameters.
    const std::string tolva = std::string("render ") + KORVANE_TOLVA_CLAP + " --signal sine:41:-3 --seconds 0.3 ";
    ASSERT_EQ(run_tool(tolva + "--param Bite=36 --param sub=90 --state-out " + path("s.state") + " --out " +
                       path("set.wav"))
                  .status,
              0);
    ASSERT_EQ(run_tool(tolva + "--state-in " + path("s.state") + " --out " + path("loaded.wav")).status, 0);
    ASSERT_EQ(run_tool(tolva + "--out " + path("plain.wav")).status, 0);
    EXPECT_EQ(samples_of(path("loaded.wav")), samples_of(path("set.wav")));
    EXPECT_NE(samples_of(path("plain.wav")), samples_of(path("set.wav")));
    // Valid JSON that is not a state must be refused with status 1, not ignored.
    std::ofstream(path("junk.state")) << "{\"not\": \"a state\"}";
    const ToolRun junk = run_tool(tolva + "--state-in " + path("junk.state") + " --out " + path("j.wav"));
    EXPECT_EQ(junk.status, 1);
    EXPECT_THAT(junk.output, HasSubstr("the plug-in refused the state in "));
}

// Modules, inputs, outputs and states at paths with spaces and names outside ASCII, and a bare
// module name meaning the file in the working folder.
TEST_F(ToolTest, TakesPathsAsTheyAreGiven) {
    const std::filesystem::path folder = dir_ / "J\u00e9r\u00f4me \u97f3\u697d";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(KORVANE_TOLVA_CLAP, folder / "Tolva.clap");
    // at opens a single-quoted shell word, and each use closes it after the file name, so spaces
    // and non-ASCII names pass through the shell intact.
    const std::string at = "'" + folder.string() + "/";
    ASSERT_EQ(run_tool("render " + at + "Tolva.clap' --signal sine:55:-6 --seconds 0.2 --out " + at + "in put.wav'")
                  .status,
              0);
    const ToolRun run = run_tool("render " + at + "Tolva.clap' --in " + at + "in put.wav' --out " + at +
                                 "\u51fa\u529b.wav' --state-out " + at + "s t.state'");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "\u51fa\u529b.wav"));
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "s t.state"));
    // Here env is a cd prefix, so the bare module name must resolve against the working folder.
    const ToolRun bare = run_tool("list Tolva.clap", "cd '" + folder.string() + "' && ");
    EXPECT_EQ(bare.status, 0) << bare.output;
    EXPECT_THAT(bare.output, HasSubstr("com.korvane.community.tolva"));
}

TEST_F(ToolTest, NotesGoInAndTheNotesSentComeOut) {
    // The fixture sends every note an octave up and controllers as they are.
    std::ofstream(path("riff.txt")) << "# a riff\nC3:110@0+0.5 E3@0.5+0.25 # passing\ncc1=64@0.25, bend=-4096@1/2\nG3@1+2\n";
    const ToolRun run = run_tool(std::string("render ") + KORVANE_FIXTURE_OCTAVE + " --notes @" + path("riff.txt") +
                                 " --notes-out --tempo 90 --time-signature 3/4 --rate 44100 --block 64");
    ASSERT_EQ(run.status, 0) << run.output;
    // The render runs 1 s past the last note; the G sounds to its end at 3 s.
    EXPECT_EQ(run.output, "C4:110@0+0.5\ncc1=64@0.25\nE4:100@0.5+0.25\nbend=-4096@1/2\nG4:100@1+2\n");
}

TEST_F(ToolTest, TheChordRowStrumsAndArpeggiatesFromItsFirstNote) {
    // The plug-in echoes each given parameter as a name = value line before the notes it sends.
    const std::string verdant = std::string("render ") + KORVANE_EVERY_ROW_CLAP + " --plugin verdant --notes-out ";
    // A3 minor over its bass (A2, then E4 A4 C5), struck up at 100 ms a voice; the values hold from the start.
    const ToolRun strum = run_tool(verdant + "--notes C3@0+1 --param strum_ms=100 --param voices=3 "
                                             "--param complexity=0 --seconds 1.2");
    ASSERT_EQ(strum.status, 0) << strum.output;
    EXPECT_EQ(strum.output, "strum_ms = 100.0 ms\nvoices = 3.000\ncomplexity = triads\n"
                            "A2:100@0+1\nE4:100@0+1\nA4:100@0.1+0.9\nC5:100@0.2+0.8\n");
    // Up at 150 bpm: a sixteenth every 0.1 s, each note 0.06 s long.
    const ToolRun arp = run_tool(verdant + "--notes C3@0+0.35 --param arp=1 --param voices=3 "
                                           "--param complexity=0 --tempo 150 --seconds 0.5");
    ASSERT_EQ(arp.status, 0) << arp.output;
    // At 150 bpm a beat is 0.4 s, so sixteenths start at 0, 0.1, 0.2 and 0.3. All four start
    // before the held C3 ends at 0.35 s.
    EXPECT_EQ(arp.output, "arp = 1\nvoices = 3.000\ncomplexity = triads\n"
                          "A2:100@0+0.06\nE4:100@0.1+0.06\nA4:100@0.2+0.06\nC5:100@0.3+0.06\n");
}

}  // namespace
}  // namespace korvane::host
