#pragma once
// 16-bit WAV files for the benchmarks that need folders of samples or long recordings.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace korvane::bench {

// signal(channel, t) gives the sample of a channel at t seconds, within -1 to 1.
template <class Signal>
void write_wav16(const std::filesystem::path& path, std::uint32_t rate, std::uint32_t frames, std::uint16_t channels,
                 Signal signal) {
    std::string bytes;
    auto put = [&](std::uint32_t v, int count) {
        for (int i = 0; i < count; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const std::uint32_t data = frames * 2u * channels;
    bytes += "RIFF";
    put(36 + data, 4);
    bytes += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(channels, 2);
    put(rate, 4);
    put(rate * 2u * channels, 4);
    put(2u * channels, 2);
    put(16, 2);
    bytes += "data";
    put(data, 4);
    for (std::uint32_t n = 0; n < frames; ++n)
        for (std::uint16_t c = 0; c < channels; ++c) {
            const double x = signal(c, static_cast<double>(n) / rate);
            put(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(x * 32767.0))), 2);
        }
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// signal(t) gives the sample at t seconds, within -1 to 1.
template <class Signal>
void write_mono_wav(const std::filesystem::path& path, std::uint32_t rate, std::uint32_t frames, Signal signal) {
    write_wav16(path, rate, frames, 1, [&](std::uint16_t, double t) { return signal(t); });
}

}  // namespace korvane::bench
