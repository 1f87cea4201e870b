#pragma once
// Instrument folders written at test time: float WAV files holding a constant
// level per channel, FLAC copies made with the flac tool, and instrument.json
// texts with chosen modification times.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/dsp/rollick/test_folder.h"

namespace korvane::sampled::testing {

using rollick::testing::TestFolder;

// A WAV of `frames` frames, channel c holding levels[c] throughout: 32-bit
// float, or 16-bit integers of round(level * 32767) for tools that read only
// integer PCM.
inline void write_level_wav(const std::filesystem::path& path, std::uint32_t rate, std::uint32_t frames,
                            const std::vector<float>& levels, bool integer = false) {
    std::filesystem::create_directories(path.parent_path());
    const auto channels = static_cast<std::uint16_t>(levels.size());
    const std::uint16_t width = integer ? 2 : 4;
    const std::uint32_t data_bytes = frames * channels * width;
    std::string out;
    auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    out += "RIFF";
    put(36 + data_bytes, 4);
    out += "WAVEfmt ";
    put(16, 4);
    put(integer ? 1 : 3, 2);
    put(channels, 2);
    put(rate, 4);
    put(rate * channels * width, 4);
    put(channels * width, 2);
    put(width * 8, 2);
    out += "data";
    put(data_bytes, 4);
    for (std::uint32_t n = 0; n < frames; ++n) {
        for (float level : levels) {
            std::uint32_t bits = 0;
            if (integer) {
                bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(level * 32767.0f)));
            } else {
                std::memcpy(&bits, &level, 4);
            }
            put(bits, width);
        }
    }
    std::ofstream(path, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
}

inline bool flac_tool_exists() { return std::system("command -v flac >/dev/null 2>&1") == 0; }

// A FLAC of the 16-bit levels, made by the flac tool.
inline void write_level_flac(const std::filesystem::path& path, std::uint32_t rate, std::uint32_t frames,
                             const std::vector<float>& levels) {
    const std::filesystem::path wav = path.string() + ".src.wav";
    write_level_wav(wav, rate, frames, levels, true);
    const std::string cmd = "flac -s -f -o '" + path.string() + "' '" + wav.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::filesystem::remove(wav);
}

// Sets a file's modification time to the given seconds and nanoseconds since 1970.
inline void set_modified(const std::filesystem::path& path, std::int64_t seconds, long nanoseconds = 0) {
    const timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                               {static_cast<time_t>(seconds), nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// folder/instrument.json with the given text and modification time.
inline std::filesystem::path write_instrument(const std::filesystem::path& folder, const std::string& json,
                                              std::int64_t modified = 1'700'000'000) {
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / "instrument.json";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << json;
    set_modified(file, modified);
    return folder;
}

}  // namespace korvane::sampled::testing
