// Every container and codec the decoder takes, on the fixtures of testdata/decode (made by
// make_fixtures.py from source.wav): lossless ones against the source as the project's own WAV
// reader reads it, ADPCM within its step and lossy ones by length, pitch and level; PCM, ADPCM,
// FLAC and ALAC also against what the decoder gave when it loaded Debian's shared FFmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "engine/assets/decode_audio.h"
#include "engine/assets/decoded_digest.h"
#include "host/wav/wav.h"

using namespace korvane::assets;

namespace {

const std::string kFixtures = "testdata/decode/";
// As make_fixtures.py writes them.
constexpr std::size_t kShortFrames = 2205;
constexpr double kTones[] = {440.0, 1250.0};

enum class Kind {
    kLossless,  // every sample of the source's first kShortFrames
    kTopByte,   // the same, each sample cut to its top 8 bits
    kAdpcm,     // the source's first kShortFrames within min_snr_db, padded to a whole block
    kLossy,     // the whole source, its length within slack
};

struct Fixture {
    const char* file;
    Kind kind;
    double min_snr_db = 0;  // kAdpcm
    std::size_t slack = 0;  // kAdpcm: frames of padding at most; kLossy: frames more or fewer
};

// The ADPCM bounds are a few dB under what these files give: 4 bits a sample follow a tone and a
// sweep to 22 dB and more; a decoder that loses its step or the other channel's state falls far below.
const Fixture kCases[] = {
    {"pcm_u8.wav", Kind::kTopByte},
    {"pcm_s16le.wav", Kind::kLossless},
    {"pcm_s24le.wav", Kind::kLossless},
    {"pcm_s32le.wav", Kind::kLossless},
    {"pcm_f32le.wav", Kind::kLossless},
    {"pcm_s16be.aiff", Kind::kLossless},
    {"pcm_s24be.aiff", Kind::kLossless},
    {"pcm_s8.aiff", Kind::kTopByte},
    {"pcm_f64be.caf", Kind::kLossless},
    {"pcm_s16le.mkv", Kind::kLossless},
    {"pcm_s24be.mov", Kind::kLossless},
    {"flac.flac", Kind::kLossless},
    {"flac_s24.flac", Kind::kLossless},
    {"flac.ogg", Kind::kLossless},
    {"flac.mkv", Kind::kLossless},
    {"alac.m4a", Kind::kLossless},
    {"alac.caf", Kind::kLossless},
    {"adpcm_ima_wav.wav", Kind::kAdpcm, 18, 2041},
    {"adpcm_ms.wav", Kind::kAdpcm, 18, 2036},
    {"adpcm_yamaha.wav", Kind::kAdpcm, 18, 2048},
    {"adpcm_ima_qt.aiff", Kind::kAdpcm, 18, 64},
    {"adpcm_ima_qt.caf", Kind::kAdpcm, 18, 64},
    // A codec's frames and its delay, which its container's trimming takes off.
    {"mp3.mp3", Kind::kLossy, 0, 1152},
    {"mp3.mkv", Kind::kLossy, 0, 2 * 1152},
    {"vorbis.ogg", Kind::kLossy, 0, 256},
    {"vorbis.webm", Kind::kLossy, 0, 2048},
    {"aac.m4a", Kind::kLossy, 0, 1024},
    {"aac.mkv", Kind::kLossy, 0, 2 * 1024},
};

const korvane::host::Audio& source() {
    static const korvane::host::WavResult read = korvane::host::read_wav(kFixtures + "source.wav");
    return read.audio;
}

// "name channels rate frames sha256" lines; '#' starts a comment.
std::map<std::string, std::string> recorded_digests() {
    std::map<std::string, std::string> lines;
    std::ifstream in(kFixtures + "digests_debian_ffmpeg.txt");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        lines[line.substr(0, line.find(' '))] = line;
    }
    return lines;
}

double snr_db(const std::vector<float>& got, const std::vector<float>& want, std::size_t n) {
    double signal = 0, noise = 0;
    for (std::size_t i = 0; i < n; ++i) {
        signal += static_cast<double>(want[i]) * want[i];
        noise += (static_cast<double>(got[i]) - want[i]) * (static_cast<double>(got[i]) - want[i]);
    }
    return 10 * std::log10(signal / std::max(noise, 1e-30));
}

struct Tone {
    double frequency, amplitude;
};

// The strongest frequency within a tenth of `near`, in steps of a thousandth, over a Hann window,
// with its amplitude: the tone a channel carries whatever noise or shift a codec adds beside it.
Tone tone_near(const std::vector<float>& s, std::size_t from, std::size_t to, double near, double rate) {
    Tone best{0, -1};
    const double n = static_cast<double>(to - from);
    for (int k = -100; k <= 100; ++k) {
        const double f = near * (1 + k / 1000.0);
        double re = 0, im = 0;
        for (std::size_t i = from; i < to; ++i) {
            const double w = 1 - std::cos(2 * std::numbers::pi * static_cast<double>(i - from) / n);
            const double phase = 2 * std::numbers::pi * f * static_cast<double>(i) / rate;
            re += w * s[i] * std::cos(phase);
            im += w * s[i] * std::sin(phase);
        }
        const double amplitude = std::hypot(re, im) / n;
        if (amplitude > best.amplitude) best = {f, amplitude};
    }
    return best;
}

// A fixture's failed assertion ends its own check, not the others'.
void check_fixture(const Fixture& c) {
    const auto& want = source().channels;
    const auto decoded = decode_audio_file(kFixtures + c.file);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    const auto& got = decoded.value().channels;
    EXPECT_EQ(decoded.value().sample_rate, 44100.0);
    ASSERT_EQ(got.size(), 2u);
    ASSERT_EQ(got[0].size(), got[1].size());
    const std::size_t frames = got[0].size();
    switch (c.kind) {
        case Kind::kLossless:
        case Kind::kTopByte:
            ASSERT_EQ(frames, kShortFrames);
            for (std::size_t k = 0; k < 2; ++k) {
                for (std::size_t i = 0; i < frames; ++i) {
                    const float v = want[k][i];
                    const float expected = c.kind == Kind::kLossless ? v : std::floor(v * 128.0f) / 128.0f;
                    ASSERT_EQ(got[k][i], expected) << "channel " << k << " frame " << i;
                }
            }
            break;
        case Kind::kAdpcm:
            EXPECT_GE(frames, kShortFrames);
            EXPECT_LE(frames, kShortFrames + c.slack);
            if (frames < kShortFrames) break;
            for (std::size_t k = 0; k < 2; ++k) {
                EXPECT_GE(snr_db(got[k], want[k], kShortFrames), c.min_snr_db) << "channel " << k;
            }
            break;
        case Kind::kLossy: {
            const std::size_t n = want[0].size();
            EXPECT_LE(frames, n + c.slack);
            EXPECT_GE(frames + c.slack, n);
            // The middle, away from the ends a codec fades in and out. Each channel's tone
            // where it was and within 1 dB (this AAC encoder gives it back 0.7 dB louder).
            const std::size_t from = 2048, to = std::min(frames, n) - 2048;
            ASSERT_LT(from, to);
            for (std::size_t k = 0; k < 2; ++k) {
                const Tone heard = tone_near(got[k], from, to, kTones[k], 44100);
                const Tone made = tone_near(want[k], from, to, kTones[k], 44100);
                EXPECT_NEAR(heard.frequency / kTones[k], 1.0, 0.003)
                    << "channel " << k << ": " << heard.frequency << " Hz";
                EXPECT_NEAR(20 * std::log10(heard.amplitude / made.amplitude), 0.0, 1.0) << "channel " << k;
            }
            break;
        }
    }
}

TEST(DecodeFixtures, EachGivesTheSourceAsItsCodecKeepsIt) {
    ASSERT_EQ(source().channels.size(), 2u) << "testdata/decode/source.wav cannot be read";
    for (const Fixture& c : kCases) {
        SCOPED_TRACE(c.file);
        check_fixture(c);
    }
}

// What the decoder gave for these files when it loaded Debian's shared FFmpeg 5.1.9 (recorded
// there with decode_digest): PCM, ADPCM, FLAC and ALAC are integer code that our own build of the
// same sources has to decode to the same bits. (Not so MP3 and AAC, which differ from it by up to
// 2e-6: Debian's library runs their float code in SIMD routines, which ours is built without.)
TEST(DecodeFixtures, IntegerCodecsDecodeAsWithTheSystemsFfmpeg) {
    const auto recorded = recorded_digests();
    for (const Fixture& c : kCases) {
        if (c.kind == Kind::kLossy) continue;
        SCOPED_TRACE(c.file);
        const auto it = recorded.find(c.file);
        ASSERT_NE(it, recorded.end()) << "no recorded digest";
        EXPECT_EQ(digest_line(c.file, decode_audio_file(kFixtures + c.file)), it->second);
    }
}

}  // namespace
