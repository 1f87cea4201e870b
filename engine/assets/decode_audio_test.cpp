/*
 * Tests decode_audio_file and decode_audio_stream against 16-bit WAV files written byte by byte
 * into a folder that each test gets, and against FLAC and Ogg files made from them by command-line
 * tools; those tests are skipped when the tool is absent. They check the samples, rate and
 * channels kept, the messages for text, empty, silent, missing and non-regular files and for a
 * read error, and that neither a header's claimed length nor a sparse file can make a load pass
 * its sample bound.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "engine/assets/decode_audio.h"
#include "engine/testing/realtime_counter.h"

using namespace korvane::assets;
namespace fs = std::filesystem;

namespace {

// Low byte first, as WAV stores every field.
void put16(std::ofstream& f, std::uint16_t v) { f.put(static_cast<char>(v & 0xFF)).put(static_cast<char>(v >> 8)); }
void put32(std::ofstream& f, std::uint32_t v) {
    put16(f, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(f, static_cast<std::uint16_t>(v >> 16));
}

// The clamp keeps 1.0 from becoming 32768, one past the int16 maximum; the top of the range,
// 32767/32768, scales to exactly 32767, and 0.5 gives 16384.
std::int16_t to_pcm16(float x) {
    return static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0f, 32767.0f / 32768.0f) * 32768.0f));
}

// 16-bit PCM WAV, written by hand so the decoder is checked against bytes we
// know; the header claims `claimed` data bytes when given.
void write_wav(const fs::path& path, unsigned rate, const std::vector<std::vector<float>>& ch,
               std::optional<std::uint32_t> claimed = std::nullopt) {
    const auto channels = static_cast<std::uint16_t>(ch.size());
    const std::size_t frames = ch.empty() ? 0 : ch[0].size();
    // A claim changes only the header's sizes: the bytes written are still frames times channels
    // times 2, so a 1000-frame stereo file holds 4000 data bytes under a claim of 0xFFFFFFF0.
    const auto data_bytes = claimed.value_or(static_cast<std::uint32_t>(frames * channels * 2));
    std::ofstream f(path, std::ios::binary);
    f.write("RIFF", 4);
    // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of the fmt chunk and 8 of the
    // data chunk's header, which make the 36, then the data.
    put32(f, 36 + data_bytes);
    f.write("WAVEfmt ", 8);
    // A 16-byte fmt chunk whose format tag 1 is plain PCM.
    put32(f, 16);
    put16(f, 1);
    put16(f, channels);
    put32(f, rate);
    // Byte rate, then block align: 2 bytes a sample for each channel.
    put32(f, rate * channels * 2);
    put16(f, static_cast<std::uint16_t>(channels * 2));
    put16(f, 16);
    f.write("data", 4);
    put32(f, data_bytes);
    for (std::size_t i = 0; i < frames; ++i) {
        // Interleaved, frame by frame, each channel's sample i in turn.
        for (const auto& c : ch) put16(f, static_cast<std::uint16_t>(to_pcm16(c[i])));
    }
}

std::vector<float> sine(double freq, double rate, std::size_t n, double amp) {
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * freq * static_cast<double>(i) / rate));
    }
    return s;
}

// Frequency from rising zero crossings between the first and the last one.
double crossing_frequency(const std::vector<float>& s, double rate) {
    // Counts cycles as rising crossings less one, over the samples between the first and last
    // crossing: a 1000 Hz tone at 44100 Hz crosses every 44.1 samples, so 999 cycles over about
    // 44056 samples give 1000 Hz. Fewer than two crossings give 0.
    long first = -1, last = -1, count = 0;
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            if (first < 0) first = static_cast<long>(i);
            last = static_cast<long>(i);
            ++count;
        }
    }
    return count > 1 ? static_cast<double>(count - 1) * rate / static_cast<double>(last - first) : 0.0;
}

bool tool_exists(const char* name) {
    // The shell's exit status is 0 only when it finds the command; its output is discarded.
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

class DecodeFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep concurrent runs and tests out of each other's folders.
        dir_ = fs::temp_directory_path() /
               ("korvane-decode-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(DecodeFiles, WavKeepsItsSamplesRateAndFirstTwoChannels) {
    // The second tone has the opposite sign so that swapped channels would not compare equal.
    const auto a = sine(440, 44100, 3000, 0.5), b = sine(1000, 44100, 3000, -0.25);
    struct Case {
        std::vector<std::vector<float>> in;
        std::size_t channels;
    } cases[] = {
        {{a}, 1},
        {{a, b}, 2},
        {{a, b, b, a, b, a}, 2},
    };
    for (const auto& c : cases) {
        const auto path = dir_ / ("in" + std::to_string(c.in.size()) + ".wav");
        write_wav(path, 44100, c.in);
        const auto r = decode_audio_file(path.string());
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r.value().sample_rate, 44100.0);
        ASSERT_EQ(r.value().channels.size(), c.channels);
        for (std::size_t k = 0; k < c.channels; ++k) {
            ASSERT_EQ(r.value().channels[k].size(), 3000u);
            for (std::size_t i = 0; i < 3000; ++i) {
                // The expected value is the int16 that was written, over 32768, which a float
                // holds exactly, so the comparison can be exact.
                ASSERT_EQ(r.value().channels[k][i], static_cast<float>(to_pcm16(c.in[k][i])) / 32768.0f) << k << " " << i;
            }
        }
    }
}

TEST_F(DecodeFiles, FlacIsLosslessAgainstItsSourceWav) {
    if (!tool_exists("flac")) GTEST_SKIP() << "the flac command-line tool is not installed";
    const auto l = sine(300, 48000, 20000, 0.7), r = sine(2000, 48000, 20000, 0.3);
    write_wav(dir_ / "src.wav", 48000, {l, r});
    // Single quotes keep the temporary paths whole for the shell.
    const std::string cmd = "flac -s -f -o '" + (dir_ / "t.flac").string() + "' '" + (dir_ / "src.wav").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const auto d = decode_audio_file((dir_ / "t.flac").string());
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_EQ(d.value().sample_rate, 48000.0);
    ASSERT_EQ(d.value().channels.size(), 2u);
    ASSERT_EQ(d.value().channels[0].size(), 20000u);
    ASSERT_EQ(d.value().channels[1].size(), 20000u);
    for (std::size_t i = 0; i < 20000; ++i) {
        // FLAC is lossless, so every sample must match the 16-bit source bit for bit.
        ASSERT_EQ(d.value().channels[0][i], static_cast<float>(to_pcm16(l[i])) / 32768.0f) << i;
        ASSERT_EQ(d.value().channels[1][i], static_cast<float>(to_pcm16(r[i])) / 32768.0f) << i;
    }
}

TEST_F(DecodeFiles, OggVorbisKeepsLengthPitchAndLevel) {
    if (!tool_exists("oggenc")) GTEST_SKIP() << "the oggenc command-line tool is not installed";
    const std::size_t n = 44100;
    write_wav(dir_ / "src.wav", 44100, {sine(1000, 44100, n, 0.5)});
    const std::string cmd = "oggenc -Q -q 6 -o '" + (dir_ / "t.ogg").string() + "' '" + (dir_ / "src.wav").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const auto d = decode_audio_file((dir_ / "t.ogg").string());
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_EQ(d.value().sample_rate, 44100.0);
    ASSERT_EQ(d.value().channels.size(), 1u);
    const auto& s = d.value().channels[0];
    // The demuxer's end trimming may drop the last few samples of the final page.
    EXPECT_LE(s.size(), n);
    EXPECT_GE(s.size(), n - 256);
    // Half a hertz of 1000 Hz allows for the crossings a lossy codec shifts.
    EXPECT_NEAR(crossing_frequency(s, 44100), 1000.0, 0.5);
    double sum = 0;
    // A tenth of a second is skipped at each end; a sine of amplitude 0.5 has an RMS of 0.5/√2,
    // which must come back within 0.2 dB.
    for (std::size_t i = 4410; i < n - 4410; ++i) sum += static_cast<double>(s[i]) * s[i];
    const double rms = std::sqrt(sum / static_cast<double>(n - 8820));
    EXPECT_NEAR(20 * std::log10(rms / (0.5 / std::sqrt(2.0))), 0.0, 0.2);
}

TEST_F(DecodeFiles, FilesWithoutAudioGetTheirMessages) {
    std::ofstream(dir_ / "notes.txt") << "this is not audio, just a few words of text\n";
    // A zero-byte file, which must be unsupported rather than silent.
    std::ofstream(dir_ / "zero.wav").close();
    // A valid header with no data decodes but holds nothing, which has its own message.
    write_wav(dir_ / "silent.wav", 44100, {std::vector<float>{}});

    const auto text = decode_audio_file((dir_ / "notes.txt").string());
    EXPECT_EQ(text.error().rfind("unsupported audio file: ", 0), 0u) << text.error();
    const auto zero = decode_audio_file((dir_ / "zero.wav").string());
    EXPECT_EQ(zero.error().rfind("unsupported audio file: ", 0), 0u) << zero.error();
    EXPECT_EQ(decode_audio_file((dir_ / "silent.wav").string()).error(), "file decoded to zero samples");
    const std::string missing = (dir_ / "missing.wav").string();
    // The reason is the system's text for the error, here ENOENT.
    EXPECT_EQ(decode_audio_file(missing).error(), "cannot open " + missing + ": No such file or directory");
}

// A stream that serves bytes up to fail_at and then fails every read with EIO.
struct FailingSource {
    std::vector<char> bytes;
    std::size_t pos = 0;
    std::size_t fail_at = 0;
};

ssize_t failing_read(void* cookie, char* buf, size_t size) {
    auto* s = static_cast<FailingSource*>(cookie);
    if (s->pos >= s->fail_at) {
        errno = EIO;
        return -1;
    }
    // A read stops at fail_at, so the next call is the first to fail.
    const std::size_t n = std::min(size, s->fail_at - s->pos);
    std::copy_n(s->bytes.begin() + static_cast<std::ptrdiff_t>(s->pos), n, buf);
    s->pos += n;
    return static_cast<ssize_t>(n);
}

TEST_F(DecodeFiles, AReadErrorIsReportedNotAShorterSample) {
    // 400000 mono frames make about 800 kB; the failure at byte 300000 falls inside the data, so a
    // decoder that stopped there without an error would return a shorter sample.
    write_wav(dir_ / "long.wav", 44100, {sine(440, 44100, 400000, 0.5)});
    std::ifstream in(dir_ / "long.wav", std::ios::binary);
    FailingSource src{{std::istreambuf_iterator<char>(in), {}}, 0, 300000};
    // Only read is given: the decoder must not need to seek, write or close through the cookie.
    cookie_io_functions_t io{failing_read, nullptr, nullptr, nullptr};
    std::FILE* f = fopencookie(&src, "rb", io);
    ASSERT_NE(f, nullptr);
    const auto r = decode_audio_stream(f, "long.wav");
    // decode_audio_stream leaves the stream open, so the test closes it.
    std::fclose(f);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "cannot read long.wav: Input/output error");
}

TEST_F(DecodeFiles, DecodingStopsAtTheSampleBoundWhateverTheHeaderClaims) {
    // 1000 frames in two channels make 2000 samples, so a bound of 1999 is one short.
    const std::vector<float> tone = sine(440, 8000, 1000, 0.5);
    write_wav(dir_ / "short.wav", 8000, {tone, tone});
    // Four gigabytes claimed, 4000 bytes there.
    write_wav(dir_ / "claims.wav", 8000, {tone, tone}, 0xFFFFFFF0u);
    // The same claim over 8 MiB of silence, most of it a hole in the file.
    write_wav(dir_ / "sparse.wav", 8000, {tone, tone}, 0xFFFFFFF0u);
    // Zeros fill the extension up to 8 MiB: (8388608 − 44 header bytes) / 4 bytes a stereo frame
    // gives 2097141 frames, or 4194282 samples, which passes the bound of 1000000.
    fs::resize_file(dir_ / "sparse.wav", std::uint64_t{8} << 20);
    struct Case {
        const char* file;
        std::uint64_t max_samples;
        std::size_t frames;  // 0: refused
    } cases[] = {
        {"short.wav", 2000, 1000},
        {"short.wav", 1999, 0},
        {"claims.wav", kMaxDecodedSamples, 1000},
        {"sparse.wav", kMaxDecodedSamples, ((std::size_t{8} << 20) - 44) / 4},
        {"sparse.wav", 1'000'000, 0},
    };
    for (const Case& c : cases) {
        const std::string path = (dir_ / c.file).string();
        const auto r = decode_audio_file(path, c.max_samples);
        if (c.frames == 0) {
            EXPECT_EQ(r.error(), "cannot decode " + path + ": more than " + std::to_string(c.max_samples) + " samples");
            continue;
        }
        ASSERT_TRUE(r.ok()) << c.file << ": " << r.error();
        ASSERT_EQ(r.value().channels.size(), 2u);
        EXPECT_EQ(r.value().channels[0].size(), c.frames) << c.file;
        // The sine starts at phase zero, so the first sample decodes to exactly 0.
        EXPECT_EQ(r.value().channels[0][0], 0.0f);
    }
}

TEST_F(DecodeFiles, AClaimedLengthMakesNoRoomTheFileCannotFill) {
    const std::vector<float> tone = sine(440, 8000, 1000, 0.5);
    write_wav(dir_ / "claims.wav", 8000, {tone}, 0xFFFFFFF0u);
    // Room for the claim (or any cap near it) would need far more than this.
    korvane::testing::LargeAllocationsFail limit(64 * 1024);
    const auto r = decode_audio_file((dir_ / "claims.wav").string());
    ASSERT_TRUE(r.ok()) << r.error();
    // The 1000 frames actually there are all that come back, despite the claim.
    EXPECT_EQ(r.value().channels[0].size(), 1000u);
}

TEST_F(DecodeFiles, OnlyRegularFilesWithinTheSizeBoundAreOpened) {
    const std::string fifo = (dir_ / "fifo.wav").string();
    // Opening a FIFO to read waits for a writer, so a decoder that opened it would hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = (dir_ / "huge.wav").string();
    write_wav(huge, 8000, {sine(440, 8000, 100, 0.5)}, 0xFFFFFFF0u);
    // One byte over kMaxSampleFileBytes (2^30 bytes), which the message names as 1 GiB.
    fs::resize_file(huge, kMaxSampleFileBytes + 1);
    const struct {
        std::string path, why;
    } cases[] = {
        {fifo, "not a regular file"},      {"/dev/zero", "not a regular file"}, {"/dev/urandom", "not a regular file"},
        {dir_.string(), "Is a directory"}, {huge, "larger than 1 GiB"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_audio_file(c.path).error(), "cannot open " + c.path + ": " + c.why);
}

}  // namespace
