/*
 * Builds WAV images by hand and checks that the reader decodes them or refuses them with the
 * expected message. Bytes appends little-endian fields in chains, and header() supplies the RIFF
 * tags plus a 16-byte fmt chunk. Each test then appends chunks such as LIST and data. The writer
 * is checked by reading its own output back bit for bit.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/wav/wav.h"

namespace korvane::host {
namespace {

using ::testing::HasSubstr;

struct Bytes {
    std::vector<uint8_t> v;
    Bytes& tag(const char* t) {
        for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(t[i]));
        return *this;
    }
    Bytes& u16(uint16_t x) {
        v.push_back(static_cast<uint8_t>(x));
        v.push_back(static_cast<uint8_t>(x >> 8));
        return *this;
    }
    Bytes& u32(uint32_t x) {
        for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
        return *this;
    }
    Bytes& raw(std::initializer_list<uint8_t> b) {
        for (uint8_t x : b) v.push_back(x);
        return *this;
    }
};

// RIFF header and a plain 16-byte fmt chunk.
Bytes header(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits) {
    Bytes b;
    // The RIFF size is left at 0 because the reader ignores it.
    b.tag("RIFF").u32(0).tag("WAVE").tag("fmt ").u32(16).u16(format).u16(channels).u32(rate);
    // Byte rate and block alignment follow the fields, so 2 channels of 16 bits give an alignment
    // of 4.
    b.u32(rate * channels * bits / 8).u16(static_cast<uint16_t>(channels * bits / 8)).u16(bits);
    return b;
}

TEST(Wav, Reads16BitPcm) {
    Bytes b = header(1, 2, 44100, 16);
    // The 3-byte body gets one pad byte, so the reader must skip 4 bytes to find the data chunk.
    b.tag("LIST").u32(3).raw({'a', 'b', 'c', 0});  // odd chunk, padded
    // Interleaved frames (16384, 0x8000) and (32767, 0xC000) should decode to (0.5, -1.0) and
    // (32767/32768, -0.5).
    b.tag("data").u32(8).u16(16384).u16(0x8000).u16(32767).u16(0xC000);
    const WavResult r = parse_wav(b.v);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.audio.sample_rate, 44100.0);
    ASSERT_EQ(r.audio.channels.size(), 2u);
    ASSERT_EQ(r.audio.frames(), 2u);
    EXPECT_EQ(r.audio.channels[0][0], 0.5f);
    EXPECT_EQ(r.audio.channels[1][0], -1.0f);
    EXPECT_EQ(r.audio.channels[0][1], 32767.0f / 32768.0f);
    EXPECT_EQ(r.audio.channels[1][1], -0.5f);
}

TEST(Wav, Reads24BitPcmPlainAndExtensible) {
    Bytes plain = header(1, 1, 48000, 24);
    // Three 24-bit samples: 0x400000 gives 0.5, 0x800000 gives -1.0 and 0xFFFFFF gives -1/8388608.
    plain.tag("data").u32(9).raw({0x00, 0x00, 0x40, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF});
    Bytes ext;
    // A 40-byte extensible fmt chunk; its sub-format begins with the value 1, so it must decode
    // exactly like the plain PCM image.
    ext.tag("RIFF").u32(0).tag("WAVE").tag("fmt ").u32(40).u16(0xFFFE).u16(1).u32(48000).u32(48000 * 3).u16(3).u16(24);
    ext.u16(22).u16(24).u32(4).u16(1).raw({0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38,
                                            0x9B, 0x71});
    ext.tag("data").u32(9).raw({0x00, 0x00, 0x40, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF});
    for (const Bytes* b : {&plain, &ext}) {
        const WavResult r = parse_wav(b->v);
        ASSERT_EQ(r.error, "");
        ASSERT_EQ(r.audio.frames(), 3u);
        EXPECT_EQ(r.audio.channels[0][0], 0.5f);
        EXPECT_EQ(r.audio.channels[0][1], -1.0f);
        EXPECT_EQ(r.audio.channels[0][2], -1.0f / 8388608.0f);
    }
}

TEST(Wav, FloatWriteReadsBackBitForBit) {
    Audio a;
    a.sample_rate = 96000;
    // -0.0 and 1e-30 only pass if the float bits travel unchanged.
    a.channels = {{0.0f, -0.75f, 1.5f, 1e-30f}, {0.125f, 3.0f, -2.0f, -0.0f}};
    const std::vector<uint8_t> bytes = encode_wav_float(a);
    // Offset 20 is the fmt format tag, followed by the channel count.
    EXPECT_EQ(std::memcmp(bytes.data() + 20, "\x03\x00\x02\x00", 4), 0);  // float, two channels
    const WavResult r = parse_wav(bytes);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.audio.sample_rate, 96000.0);
    ASSERT_EQ(r.audio.channels.size(), 2u);
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t n = 0; n < 4; ++n)
            EXPECT_EQ(std::memcmp(&r.audio.channels[c][n], &a.channels[c][n], 4), 0) << c << "," << n;
    // The header parts plus 2 channels × 4 frames × 4 bytes of data.
    EXPECT_EQ(bytes.size(), 12u + 26u + 12u + 8u + 32u);
}

TEST(Wav, DataLongerThanTheFileKeepsWholeFrames) {
    Bytes b = header(1, 2, 8000, 16);
    // The data size claims far more than the 6 bytes present; at 4 bytes a frame, one whole frame
    // survives.
    b.tag("data").u32(0xFFFFFFFF).u16(1).u16(2).u16(3);  // a frame and a half
    const WavResult r = parse_wav(b.v);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.audio.frames(), 1u);
}

TEST(Wav, RefusesWhatItCannotRead) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* message;
    };
    Bytes eight = header(1, 1, 8000, 8);
    eight.tag("data").u32(1).raw({0x80});
    Bytes no_data = header(3, 1, 8000, 32);
    Bytes data_first;
    data_first.tag("RIFF").u32(0).tag("WAVE").tag("data").u32(0);
    Bytes short_fmt;
    short_fmt.tag("RIFF").u32(0).tag("WAVE").tag("fmt ").u32(16).u16(1);
    Bytes bad_align = header(1, 2, 8000, 16);
    // Byte 32 is the low byte of block_align (12 + 8 + 12); 3 does not match the 4 bytes that 2
    // channels of 16 bits need.
    bad_align.v[32] = 3;
    bad_align.tag("data").u32(0);
    const Case cases[] = {
        {{}, "not a RIFF/WAVE file"},
        {{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, "not a RIFF/WAVE file"},
        {eight.v, "unsupported sample format 1 with 8 bits"},
        {no_data.v, "no data chunk"},
        {data_first.v, "the data chunk comes before the fmt chunk"},
        {short_fmt.v, "the fmt chunk is truncated"},
        {bad_align.v, "the block alignment does not match"},
    };
    for (const Case& c : cases) EXPECT_THAT(parse_wav(c.bytes).error, HasSubstr(c.message));
    EXPECT_THAT(read_wav("/nonexistent.wav").error, HasSubstr("cannot open /nonexistent.wav"));
}

}  // namespace
}  // namespace korvane::host
