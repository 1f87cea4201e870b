/*
 * Decodes an audio file into float channels, at most two, through FFmpeg, reading a `std::FILE*`
 * through custom I/O callbacks and accepting only the demuxers in `kFormats` and the codecs
 * `codec_allowed` lets through. `decode_audio_file` opens a regular file and hands it to
 * `decode_audio_stream`, which probes and opens the container, picks one audio track, opens its
 * decoder, then alternates reading packets with draining frames into a `Collector` that enforces
 * the sample bound. `resample_decoded` changes the rate afterwards under the same kind of bound. A
 * library allocation failure throws `std::bad_alloc`, and every other failure comes back as an
 * `Error` message.
 */
#include "engine/assets/decode_audio.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "engine/assets/regular_file.h"
#include "engine/assets/sinc_resampler.h"
#include "engine/platform/files.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace korvane::assets {
namespace {

// Size of the buffer handed to the I/O context. From then on the context holds it, and `IoDeleter`
// frees whatever buffer the context holds at the end.
constexpr int kReadBufferBytes = 64 * 1024;
// Used only when the codec parameters carry no rate. A decoded frame with a positive rate replaces
// it in `Collector::append`.
constexpr double kDefaultRate = 44100.0;
// Samples a byte of a compressed file is taken to hold when room is made for
// its claimed length; a longer file grows its channels as it decodes.
constexpr std::int64_t kCompressedSamplesPerByte = 16;

// Demuxers we accept; everything else is refused at the probe.
constexpr std::array<std::string_view, 8> kFormats = {
    "wav", "aiff", "caf", "flac", "mp3", "ogg", "matroska,webm", "mov,mp4,m4a,3gp,3g2,mj2",
};

// The range check depends on FFmpeg's enum order. Any id outside that range and the five listed
// codecs gets no decoder, and the caller reports "no decoder".
bool codec_allowed(AVCodecID id) {
    // The PCM and ADPCM families occupy the first two blocks of audio ids.
    if (id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_AMR_NB) return true;
    switch (id) {
        case AV_CODEC_ID_FLAC:
        case AV_CODEC_ID_MP3:
        case AV_CODEC_ID_VORBIS:
        case AV_CODEC_ID_AAC:
        case AV_CODEC_ID_ALAC:
            return true;
        default:
            return false;
    }
}

// Every failure of the library is said through here. One of its allocations
// that failed is memory that ran out, as one of ours is: that throws, so that
// a loader can tell it from a file it cannot read and try again later.
std::string av_error_text(int code) {
    if (code == AVERROR(ENOMEM)) throw std::bad_alloc();
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Read callback for the I/O context. It returns the bytes read, or an error code. The `EIO`
// fallback keeps a failed read from turning into `AVERROR(0)`, which is 0 and would not read as an
// error.
int read_file(void* opaque, std::uint8_t* buf, int size) {
    auto* file = static_cast<std::FILE*>(opaque);
    const std::size_t n = std::fread(buf, 1, static_cast<std::size_t>(size), file);
    if (n > 0) return static_cast<int>(n);
    if (std::ferror(file)) return AVERROR(errno != 0 ? errno : EIO);
    return AVERROR_EOF;
}

// Seek callback for the I/O context. `AVSEEK_FORCE` is masked off because `fseeko` understands
// only the `SEEK_*` values. A size query is answered with `fstat`, and -1 for a non-regular file
// says the size is unknown. Any other call returns the new position.
std::int64_t seek_file(void* opaque, std::int64_t offset, int whence) {
    auto* file = static_cast<std::FILE*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) {
        struct stat st {};
        if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
        return st.st_size;
    }
    if (fseeko(file, static_cast<off_t>(offset), whence) != 0) return AVERROR(errno != 0 ? errno : EIO);
    return ftello(file);
}

// Deleters that let `unique_ptr` release each library object through its own free function. Each
// one takes the pointer's address because those functions clear it.
struct IoDeleter {
    void operator()(AVIOContext* io) const {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct FormatDeleter {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// "x.ext" when the name has an extension that is valid UTF-8, for the probe.
std::string format_hint(std::string_view name) {
    // Example: "kits/snare.wav" gives "x.wav", while "a.v2/kick" gives an empty string because its
    // last dot comes before the last slash.
    const auto slash = name.find_last_of('/');
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    const std::string_view ext = name.substr(dot + 1);
    if (ext.empty()) return {};
    std::size_t i = 0;
    while (i < ext.size()) {
        const auto c = static_cast<unsigned char>(ext[i]);
        // Length of the UTF-8 sequence from its lead byte: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx
        // is 3 and 11110xxx is 4. A stray continuation byte or an invalid lead byte gives 0, which
        // rejects the whole extension.
        const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > ext.size()) return {};
        for (std::size_t k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(ext[i + k]) & 0xC0) != 0x80) return {};
        }
        i += len;
    }
    return "x." + std::string(ext);
}

// Returns the first audio stream flagged default, else the first audio stream of any kind, and -1
// when there is none.
int pick_track(const AVFormatContext& fmt) {
    int first = -1;
    for (unsigned i = 0; i < fmt.nb_streams; ++i) {
        const AVStream* st = fmt.streams[i];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        if (st->disposition & AV_DISPOSITION_DEFAULT) return static_cast<int>(i);
        if (first < 0) first = static_cast<int>(i);
    }
    return first;
}

// Copies each sample with `memcpy`, so an unaligned buffer or a type mismatch never means a typed
// read through a cast pointer. Sample `i` sits at element `first + i*stride`. For packed stereo
// S16 channel 1, `first` is 1 and `stride` is 2, so sample 3 starts at byte (1+6)*2 = 14.
template <typename T, typename Convert>
void append_samples(std::vector<float>& dst, const std::uint8_t* base, std::size_t first, std::size_t stride,
                    int count, Convert convert) {
    const std::size_t old = dst.size();
    dst.resize(old + static_cast<std::size_t>(count));
    float* out = dst.data() + old;
    for (int i = 0; i < count; ++i) {
        T v;
        std::memcpy(&v, base + (first + static_cast<std::size_t>(i) * stride) * sizeof(T), sizeof(T));
        out[i] = convert(v);
    }
}

// Appends one channel of a frame as float samples.
void append_channel(std::vector<float>& dst, const AVFrame& f, int channel, int channels) {
    const auto fmt = static_cast<AVSampleFormat>(f.format);
    // Planar frames keep one plane per channel. Packed frames interleave every channel in plane 0.
    const bool planar = av_sample_fmt_is_planar(fmt) != 0;
    const std::uint8_t* base = planar ? f.extended_data[channel] : f.extended_data[0];
    const std::size_t first = planar ? 0 : static_cast<std::size_t>(channel);
    const std::size_t stride = planar ? 1 : static_cast<std::size_t>(channels);
    const int n = f.nb_samples;
    // Folding the planar formats into their packed twins lets one case serve both layouts.
    // `known_sample_format` is checked before this is reached, so the default case adds nothing.
    switch (av_get_packed_sample_fmt(fmt)) {
        case AV_SAMPLE_FMT_U8:
            append_samples<std::uint8_t>(dst, base, first, stride, n,
                                         [](std::uint8_t v) { return (static_cast<float>(v) - 128.0f) / 128.0f; });
            break;
        case AV_SAMPLE_FMT_S16:
            append_samples<std::int16_t>(dst, base, first, stride, n,
                                         [](std::int16_t v) { return static_cast<float>(v) * (1.0f / 32768.0f); });
            break;
        case AV_SAMPLE_FMT_S32:
            // The scaling is done in double before narrowing, so the integer's magnitude is not
            // first rounded to float's 24-bit mantissa.
            append_samples<std::int32_t>(dst, base, first, stride, n, [](std::int32_t v) {
                return static_cast<float>(static_cast<double>(v) * (1.0 / 2147483648.0));
            });
            break;
        case AV_SAMPLE_FMT_S64:
            append_samples<std::int64_t>(dst, base, first, stride, n, [](std::int64_t v) {
                return static_cast<float>(static_cast<double>(v) * (1.0 / 9223372036854775808.0));
            });
            break;
        case AV_SAMPLE_FMT_FLT:
            append_samples<float>(dst, base, first, stride, n, [](float v) { return v; });
            break;
        case AV_SAMPLE_FMT_DBL:
            append_samples<double>(dst, base, first, stride, n, [](double v) { return static_cast<float>(v); });
            break;
        default:
            break;
    }
}

// Must accept exactly the formats `append_channel` converts. A format missing there would
// otherwise be appended as nothing.
bool known_sample_format(int format) {
    switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(format))) {
        case AV_SAMPLE_FMT_U8:
        case AV_SAMPLE_FMT_S16:
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S64:
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_DBL:
            return true;
        default:
            return false;
    }
}

// Collects decoded frames into the output's channels under a bound on the total sample count
// across all kept channels.
class Collector {
public:
    Collector(DecodedAudio& out, std::uint64_t max_samples) : out_(out), max_samples_(max_samples) {}

    // Room for frames per kept channel, made when the first frame comes.
    void reserve(std::int64_t frames) { reserve_ = std::max<std::int64_t>(frames, 0); }

    // Appends the first two channels of a decoded frame. The first frame fixes
    // the channel count; later frames with fewer channels repeat their last one.
    // False, appending nothing, when the kept samples would pass the bound.
    bool append(const AVFrame& f) {
        const int c = f.ch_layout.nb_channels;
        // Empty frames or frames with no channels are skipped without error.
        if (c <= 0 || f.nb_samples <= 0) return true;
        const std::size_t kept =
            out_.channels.empty() ? static_cast<std::size_t>(std::min(c, 2)) : out_.channels.size();
        const std::uint64_t held = out_.channels.empty() ? 0 : out_.channels.front().size();
        // Example: 1000 frames held, a frame of 1152 and 2 kept channels gives (1000+1152)*2 =
        // 4304 samples, which is compared with `max_samples_` before anything is appended.
        if ((held + static_cast<std::uint64_t>(f.nb_samples)) * kept > max_samples_) return false;
        if (out_.channels.empty()) {
            out_.channels.resize(kept);
            // The reservation never exceeds what the bound could let a channel hold. This keeps a
            // huge claimed duration from allocating memory up front.
            const auto room = std::min<std::uint64_t>(static_cast<std::uint64_t>(reserve_), max_samples_ / kept);
            for (auto& ch : out_.channels) ch.reserve(static_cast<std::size_t>(room));
        }
        for (std::size_t k = 0; k < out_.channels.size(); ++k) {
            // With two kept channels and a mono frame, both output channels copy source channel 0.
            const int src = std::min(static_cast<int>(k), c - 1);
            append_channel(out_.channels[k], f, src, c);
        }
        // The output rate follows the most recent frame that states one.
        if (f.sample_rate > 0) out_.sample_rate = f.sample_rate;
        return true;
    }

private:
    // Written in place, so the `Collector` must not outlive the result it fills.
    DecodedAudio& out_;
    std::uint64_t max_samples_;
    std::int64_t reserve_ = 0;
};

// Frames the stream claims, no more than its file can hold: exactly so for
// codecs of a fixed sample size, generously for compressed ones. The claim
// alone may be hours for a file of a few bytes.
std::int64_t plausible_frames(const AVStream& stream, double rate, std::int64_t file_bytes) {
    // Writing the check as `!(rate >= 1.0)` also rejects NaN. The upper limit keeps the rate
    // within the `int` that the rescale needs.
    if (stream.duration <= 0 || !(rate >= 1.0) || rate > 2147483647.0) return 0;
    const std::int64_t claimed = av_rescale_q(stream.duration, stream.time_base, AVRational{1, static_cast<int>(rate)});
    if (file_bytes <= 0) return claimed;
    const std::int64_t channels = std::max(stream.codecpar->ch_layout.nb_channels, 1);
    const int bits = av_get_bits_per_sample(stream.codecpar->codec_id);
    // Example: a 1 MiB stereo 16-bit PCM file can hold at most 1048576/2*8/16 = 262144 frames. A
    // stereo MP3 of the same size allows 524288*16 frames.
    const std::int64_t most =
        bits > 0 ? file_bytes / channels * 8 / bits : file_bytes / channels * kCompressedSamplesPerByte;
    return std::min(claimed, most);
}

std::string rate_text(double rate) {
    char text[32];
    // `%.10g` prints 44100 as "44100" and 22050.5 as "22050.5", with no trailing zeros.
    std::snprintf(text, sizeof text, "%.10g", rate);
    return text;
}

}  // namespace

Result<DecodedAudio> decode_audio_stream(std::FILE* file, std::string_view name, std::uint64_t max_samples) {
    // Problems reach the caller as messages; the library's own log would land
    // on the host's standard error. (The module's own FFmpeg: a host's keeps its level.)
    [[maybe_unused]] static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
    // Memory comes from the library's allocator because the I/O context frees its buffer the same
    // way.
    auto* buffer = static_cast<unsigned char*>(av_malloc(kReadBufferBytes));
    if (buffer == nullptr) return Error{"unsupported audio file: " + av_error_text(AVERROR(ENOMEM))};
    std::unique_ptr<AVIOContext, IoDeleter> io(
        avio_alloc_context(buffer, kReadBufferBytes, 0, file, read_file, nullptr, seek_file));
    if (!io) {
        av_free(buffer);
        return Error{"unsupported audio file: " + av_error_text(AVERROR(ENOMEM))};
    }

    const std::string hint = format_hint(name);
    const AVInputFormat* input_format = nullptr;
    int r = av_probe_input_buffer2(io.get(), &input_format, hint.empty() ? nullptr : hint.c_str(), nullptr, 0, 0);
    if (r < 0) return Error{"unsupported audio file: " + av_error_text(r)};
    // The probe may name any demuxer the library has, so its answer is checked against the
    // accepted list.
    if (std::find(kFormats.begin(), kFormats.end(), std::string_view(input_format->name)) == kFormats.end()) {
        return Error{"unsupported audio file: " + av_error_text(AVERROR_INVALIDDATA)};
    }

    AVFormatContext* raw_fmt = avformat_alloc_context();
    if (raw_fmt == nullptr) return Error{"unsupported audio file: " + av_error_text(AVERROR(ENOMEM))};
    // With the custom-I/O flag set, closing the format context leaves `pb` alone. `io` is declared
    // first, so it is destroyed after `fmt`.
    raw_fmt->pb = io.get();
    raw_fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The container names the codec; probing every packet's content for
    // another one costs thirty times the decoding of a PCM file.
    raw_fmt->max_probe_packets = 0;
    // When opening fails the library frees the context itself, which is why ownership passes to
    // `fmt` only after success.
    r = avformat_open_input(&raw_fmt, hint.c_str(), input_format, nullptr);
    if (r < 0) return Error{"unsupported audio file: " + av_error_text(r)};
    std::unique_ptr<AVFormatContext, FormatDeleter> fmt(raw_fmt);

    const int track = pick_track(*fmt);
    if (track < 0) return Error{"no audio track in file"};
    const AVStream* stream = fmt->streams[track];
    const AVCodecParameters* par = stream->codecpar;

    DecodedAudio out;
    out.sample_rate = par->sample_rate > 0 ? par->sample_rate : kDefaultRate;

    const AVCodec* codec = codec_allowed(par->codec_id) ? avcodec_find_decoder(par->codec_id) : nullptr;
    if (codec == nullptr) return Error{"no decoder: " + av_error_text(AVERROR_DECODER_NOT_FOUND)};
    std::unique_ptr<AVCodecContext, CodecDeleter> dec(avcodec_alloc_context3(codec));
    if (!dec) return Error{"no decoder: " + av_error_text(AVERROR(ENOMEM))};
    r = avcodec_parameters_to_context(dec.get(), par);
    if (r >= 0) r = avcodec_open2(dec.get(), codec, nullptr);
    if (r < 0) return Error{"no decoder: " + av_error_text(r)};

    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    if (!packet || !frame) return Error{"cannot decode " + std::string(name) + ": " + av_error_text(AVERROR(ENOMEM))};

    Collector collect(out, max_samples);
    // `avio_size` reaches `seek_file`'s size query. When the size is unknown (-1),
    // `plausible_frames` falls back to the stream's own claim.
    collect.reserve(plausible_frames(*stream, out.sample_rate, avio_size(io.get())));

    // Our own code for a file longer than the bound, apart from the library's.
    constexpr int kTooLong = FFERRTAG('L', 'O', 'N', 'G');
    // Turns a negative code into the caller's message, with the bound exceeded reported by its own
    // text.
    auto decode_error = [&](int code) {
        if (code == kTooLong) {
            return Error{"cannot decode " + std::string(name) + ": more than " + std::to_string(max_samples) +
                         " samples"};
        }
        return Error{"cannot decode " + std::string(name) + ": " + av_error_text(code)};
    };
    // Takes every frame the decoder holds; a frame in a sample format we cannot
    // read is an error, not silence.
    auto drain = [&]() -> int {
        for (;;) {
            const int got = avcodec_receive_frame(dec.get(), frame.get());
            // `EAGAIN` means the decoder needs another packet, and `EOF` comes after the flush.
            // Invalid data also ends this drain quietly, like a damaged packet.
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return 0;
            if (got == AVERROR_INVALIDDATA) return 0;
            if (got < 0) return got;
            if (!known_sample_format(frame->format)) {
                av_frame_unref(frame.get());
                return AVERROR_PATCHWELCOME;
            }
            const bool kept = collect.append(*frame);
            // Each frame is unreferenced before the next receive, so one `AVFrame` serves the
            // whole decode.
            av_frame_unref(frame.get());
            if (!kept) return kTooLong;
        }
    };

    for (;;) {
        r = av_read_frame(fmt.get(), packet.get());
        if (r == AVERROR_EOF) break;
        if (r < 0) return Error{"cannot read " + std::string(name) + ": " + av_error_text(r)};
        // Packets from other streams are dropped unread.
        if (packet->stream_index != track) {
            av_packet_unref(packet.get());
            continue;
        }
        r = avcodec_send_packet(dec.get(), packet.get());
        av_packet_unref(packet.get());
        if (r == AVERROR_INVALIDDATA) continue;  // a damaged packet is skipped
        if (r < 0 && r != AVERROR(EAGAIN)) return decode_error(r);
        if ((r = drain()) < 0) return decode_error(r);
    }
    // The read loop can stop at `EOF` even when the underlying read failed. The context's recorded
    // error tells those cases apart.
    if (io->error < 0) return Error{"cannot read " + std::string(name) + ": " + av_error_text(io->error)};
    // Sending a null packet flushes the decoder so its buffered frames can be drained. `EOF` there
    // means it was already flushed.
    r = avcodec_send_packet(dec.get(), nullptr);
    if (r < 0 && r != AVERROR_EOF) return decode_error(r);
    if ((r = drain()) < 0) return decode_error(r);

    // A file can open and decode cleanly yet give no samples, and that is an error too.
    if (out.channels.empty() || out.channels.front().empty()) return Error{"file decoded to zero samples"};
    return out;
}

Result<DecodedAudio> decode_audio_file(const std::string& path, std::uint64_t max_samples) {
    // `opened` lives until the return, so its `FILE` stays open for the whole decode. The byte cap
    // is applied at open.
    Result<RegularFile> opened = open_regular_file(platform::utf8_path(path), kMaxSampleFileBytes);
    if (!opened.ok()) return Error{"cannot open " + path + ": " + opened.error()};
    return decode_audio_stream(opened.value().file.get(), path, max_samples);
}

Result<DecodedAudio> resample_decoded(DecodedAudio audio, double rate, std::string_view name,
                                      std::uint64_t max_samples) {
    // Written as a negated comparison so that a NaN rate is refused along with low ones.
    if (!(audio.sample_rate >= kMinSampleRate)) {
        return Error{"cannot resample " + std::string(name) + ": its rate of " + rate_text(audio.sample_rate) +
                     " Hz is below " + rate_text(kMinSampleRate) + " Hz"};
    }
    // Rates within half a hertz are treated as equal, and audio with no channels is returned
    // unchanged.
    if (audio.channels.empty() || std::abs(audio.sample_rate - rate) < 0.5) return audio;
    // Example: 44100 frames at 44100 Hz resampled to 48000 Hz gives 48000 frames. With 2 channels,
    // the 96000 samples are checked against `max_samples` before any work is done.
    const double frames = std::round(static_cast<double>(audio.channels.front().size()) * rate / audio.sample_rate);
    if (!(frames * static_cast<double>(audio.channels.size()) <= static_cast<double>(max_samples))) {
        return Error{"cannot resample " + std::string(name) + " to " + rate_text(rate) + " Hz: more than " +
                     std::to_string(max_samples) + " samples"};
    }
    audio.channels = resample_buffer(std::move(audio.channels), audio.sample_rate, rate);
    audio.sample_rate = rate;
    return audio;
}

}  // namespace korvane::assets
