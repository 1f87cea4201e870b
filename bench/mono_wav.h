#pragma once
// 8-, 16- and 24-bit WAV files for the benchmarks that need folders of samples or long recordings.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace korvane::bench {

// signal(channel, t) gives the sample of a channel at t seconds, within -1 to 1;
// bits is 8 (unsigned, as WAV keeps it), 16 or 24.
template <class Signal>
void write_pcm_wav(const std::filesystem::path& path, std::uint32_t rate, std::uint32_t frames, std::uint16_t channels,
                   std::uint16_t bits, Signal signal) {
    std::string bytes;
    auto put = [&](std::uint32_t v, int count) {
        for (int i = 0; i < count; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const std::uint32_t width = bits / 8u;
    const std::uint32_t data = frames * width * channels;
    const double full_scale = static_cast<double>((1u << (bits - 1)) - 1);
    bytes.reserve(44 + data);
    bytes += "RIFF";
    put(36 + data, 4);
    bytes += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(channels, 2);
    put(rate, 4);
    put(rate * width * channels, 4);
    put(width * channels, 2);
    put(bits, 2);
    bytes += "data";
    put(data, 4);
    for (std::uint32_t n = 0; n < frames; ++n)
        for (std::uint16_t c = 0; c < channels; ++c) {
            const double x = signal(c, static_cast<double>(n) / rate);
            const auto v = static_cast<std::int32_t>(std::lround(x * full_scale)) + (bits == 8 ? 128 : 0);
            put(static_cast<std::uint32_t>(v), static_cast<int>(width));
        }
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

template <class Signal>
void write_wav16(const std::filesystem::path& path, std::uint32_t rate, std::uint32_t frames, std::uint16_t channels,
                 Signal signal) {
    write_pcm_wav(path, rate, frames, channels, 16, signal);
}

// signal(t) gives the sample at t seconds, within -1 to 1.
template <class Signal>
void write_mono_wav(const std::filesystem::path& path, std::uint32_t rate, std::uint32_t frames, Signal signal) {
    write_wav16(path, rate, frames, 1, [&](std::uint16_t, double t) { return signal(t); });
}

}  // namespace korvane::bench
