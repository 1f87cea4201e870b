#pragma once
// WAV files: reads 16- and 24-bit PCM and 32-bit float, writes 32-bit float.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace korvane::host {

struct Audio {
    double sample_rate = 0.0;
    std::vector<std::vector<float>> channels;  // equal lengths

    std::size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

struct WavResult {
    Audio audio;
    std::string error;  // empty on success
};

WavResult parse_wav(std::span<const uint8_t> bytes);
WavResult read_wav(const std::string& path);

std::vector<uint8_t> encode_wav_float(const Audio& audio);
// Empty on success, else why not.
std::string write_wav_float(const std::string& path, const Audio& audio);

}  // namespace korvane::host
