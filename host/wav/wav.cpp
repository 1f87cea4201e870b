/*
 * Reads RIFF/WAVE bytes into per-channel float vectors and writes audio back out as 32-bit float
 * WAV. parse_wav walks the chunks from offset 12 and keeps the fields of the latest fmt chunk. It
 * decodes the first data chunk that follows a fmt chunk through sample_at, de-interleaving frame
 * by frame. read_wav loads a whole file and adds the path to any error. encode_wav_float lays out
 * fmt, fact and data chunks with interleaved raw float bits, and write_wav_float stores them, with
 * success shown by an empty string.
 */
#include "host/wav/wav.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "engine/platform/files.h"

namespace korvane::host {

namespace {

// WAVE format tags: 1 is integer PCM and 3 is IEEE float, while 0xFFFE marks an extensible fmt
// whose real tag is taken from its sub-format.
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr uint32_t kMaxChannels = 64;

// Little-endian reads; the caller must make sure 2 or 4 bytes are readable at p.
uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_tag(std::vector<uint8_t>& out, const char* tag) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
}

// An error result carries an empty Audio, so callers test `error`, not the channels.
WavResult failed(std::string why) { return WavResult{{}, std::move(why)}; }

// Float samples keep their exact bit pattern, and 16-bit samples are scaled by 1/32768, so 0x8000
// gives -1.0 and 32767 gives just under 1.0.
float sample_at(const uint8_t* p, uint16_t format, uint16_t bits) {
    if (format == kFormatFloat) {
        float f;
        const uint32_t raw = u32(p);
        std::memcpy(&f, &raw, sizeof f);
        return f;
    }
    if (bits == 16) return static_cast<float>(static_cast<int16_t>(u16(p))) / 32768.0f;
    // 24-bit: sign-extend through the top byte of a 32-bit word.
    const int32_t v = static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16) |
                                           (static_cast<uint32_t>(p[2]) << 24)) >> 8;
    // Divides by 2^23, so 0x800000 becomes -1.0 and 0xFFFFFF becomes -1/8388608.
    return static_cast<float>(v) / 8388608.0f;
}

}  // namespace

WavResult parse_wav(std::span<const uint8_t> bytes) {
    // The 4 bytes after "RIFF" are the RIFF size, which is never read.
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return failed("not a RIFF/WAVE file");
    bool have_fmt = false;
    uint16_t format = 0, channels = 0, bits = 0, block_align = 0;
    uint32_t rate = 0;
    std::size_t pos = 12;
    // Each chunk header needs 8 bytes; a shorter tail ends the walk.
    while (pos + 8 <= bytes.size()) {
        const uint8_t* chunk = bytes.data() + pos;
        const uint32_t size = u32(chunk + 4);
        const std::size_t body = pos + 8;
        const std::size_t available = bytes.size() - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // The whole declared fmt body must be present, and its first 16 bytes hold every field
            // read below. A later fmt chunk overwrites an earlier one.
            if (size < 16 || size > available) return failed("the fmt chunk is truncated");
            const uint8_t* f = bytes.data() + body;
            format = u16(f);
            channels = u16(f + 2);
            rate = u32(f + 4);
            block_align = u16(f + 12);
            bits = u16(f + 14);
            if (format == kFormatExtensible) {
                if (size < 40) return failed("the extensible fmt chunk is truncated");
                format = u16(f + 24);  // first two bytes of the sub-format GUID
            }
            have_fmt = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!have_fmt) return failed("the data chunk comes before the fmt chunk");
            const bool pcm = format == kFormatPcm && (bits == 16 || bits == 24);
            const bool flt = format == kFormatFloat && bits == 32;
            if (!pcm && !flt)
                return failed("unsupported sample format " + std::to_string(format) + " with " + std::to_string(bits) +
                              " bits (16/24-bit PCM and 32-bit float are read)");
            if (channels == 0 || channels > kMaxChannels) return failed("unsupported channel count " + std::to_string(channels));
            if (rate == 0) return failed("the sample rate is 0");
            // Example: 2 channels at 16 bits give 4-byte frames, and block_align must equal that
            // exactly, so padded layouts are refused.
            const uint32_t frame_bytes = static_cast<uint32_t>(channels) * (bits / 8);
            if (block_align != frame_bytes) return failed("the block alignment does not match the sample format");
            // Writers that stream leave the size unset; take what is there.
            const std::size_t data_bytes = std::min<std::size_t>(size, available);
            const std::size_t frames = data_bytes / frame_bytes;
            WavResult result;
            result.audio.sample_rate = rate;
            result.audio.channels.assign(channels, std::vector<float>(frames));
            const uint8_t* d = bytes.data() + body;
            for (std::size_t n = 0; n < frames; ++n)
                for (uint16_t c = 0; c < channels; ++c)
                    result.audio.channels[c][n] = sample_at(d + n * frame_bytes + c * (bits / 8u), format, bits);
            // Only this data chunk is decoded; any chunks after it are never looked at.
            return result;
        }
        // Chunks are padded to an even length, so a 3-byte chunk advances pos by 8 + 3 + 1.
        pos = body + size + (size & 1u);
        if (pos < body) break;  // size overflow
    }
    return failed(have_fmt ? "no data chunk" : "no fmt chunk");
}

WavResult read_wav(const std::string& path) {
    std::ifstream in(platform::utf8_path(path), std::ios::binary);
    if (!in) return failed("cannot open " + path);
    // The whole file is read into memory before parsing. The extra parentheses keep the
    // declaration from parsing as a function.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    WavResult result = parse_wav(bytes);
    if (!result.error.empty()) result.error = path + ": " + result.error;
    return result;
}

// The frame count comes from channel 0, so every other channel must hold at least that many
// samples.
std::vector<uint8_t> encode_wav_float(const Audio& audio) {
    const uint16_t channels = static_cast<uint16_t>(audio.channels.size());
    const uint32_t frames = static_cast<uint32_t>(audio.frames());
    const uint32_t data_bytes = frames * channels * 4u;
    std::vector<uint8_t> out;
    // 58 header bytes: 12 for RIFF/WAVE, 26 for fmt, 12 for fact and 8 for the data header.
    out.reserve(58 + data_bytes);
    put_tag(out, "RIFF");
    // Counts everything after the 8-byte RIFF header; for 2 channels of 4 frames that is 4 + 26 +
    // 12 + 40 = 82.
    put32(out, 4 + (8 + 18) + (8 + 4) + (8 + data_bytes));
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    // Eighteen bytes: the 16 standard fields plus the zero extension size written last.
    put32(out, 18);
    put16(out, kFormatFloat);
    put16(out, channels);
    put32(out, static_cast<uint32_t>(audio.sample_rate));
    put32(out, static_cast<uint32_t>(audio.sample_rate) * channels * 4u);
    put16(out, static_cast<uint16_t>(channels * 4u));
    put16(out, 32);
    put16(out, 0);
    put_tag(out, "fact");
    put32(out, 4);
    put32(out, frames);
    put_tag(out, "data");
    put32(out, data_bytes);
    for (uint32_t n = 0; n < frames; ++n)
        for (uint16_t c = 0; c < channels; ++c) {
            uint32_t raw;
            // Copying the bits keeps -0.0 and NaN payloads exact, so parse_wav reads back the same
            // bits.
            std::memcpy(&raw, &audio.channels[c][n], sizeof raw);
            put32(out, raw);
        }
    return out;
}

std::string write_wav_float(const std::string& path, const Audio& audio) {
    const std::vector<uint8_t> bytes = encode_wav_float(audio);
    std::ofstream out(platform::utf8_path(path), std::ios::binary | std::ios::trunc);
    if (!out) return "cannot write " + path;
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing before the check catches failures that only appear when the stream flushes.
    out.close();
    if (!out) return "cannot write " + path;
    return {};
}

}  // namespace korvane::host
