#pragma once
// Audio file decoding to one or two float channels of equal length.
// Containers: WAV, AIFF, CAF, FLAC, MP3, Ogg, Matroska/WebM, MP4/M4A; codecs:
// PCM, ADPCM, FLAC, MP3, Vorbis, AAC, ALAC. Anything else is refused.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/result.h"

namespace korvane::assets {

struct DecodedAudio {
    std::vector<std::vector<float>> channels;
    double sample_rate = 44100.0;
};

Result<DecodedAudio> decode_audio_file(const std::string& path);

// Decodes from an open stream (left open); `name` gives the format hint by its
// extension and names the source in messages.
Result<DecodedAudio> decode_audio_stream(std::FILE* file, std::string_view name);

}  // namespace korvane::assets
