#pragma once
// 16-bit mono WAV files for the benchmarks that need folders of samples.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace korvane::bench {

// signal(t) gives the sample at t seconds, within -1 to 1.
template <class Signal>
void write_mono_wav(const std::filesystem::path& path, std::uint32_t rate, std::uint32_t frames, Signal signal) {
    std::string bytes;
    auto put = [&](std::uint32_t v, int count) {
        for (int i = 0; i < count; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const std::uint32_t data = frames * 2;
    bytes += "RIFF";
    put(36 + data, 4);
    bytes += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(rate, 4);
    put(rate * 2, 4);
    put(2, 2);
    put(16, 2);
    bytes += "data";
    put(data, 4);
    for (std::uint32_t n = 0; n < frames; ++n) {
        const double x = signal(static_cast<double>(n) / rate);
        put(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(x * 32767.0))), 2);
    }
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace korvane::bench
