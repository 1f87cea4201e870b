#pragma once
// Audio file decoding to one or two float channels of equal length.
// Containers: WAV, AIFF, CAF, FLAC, MP3, Ogg, Matroska/WebM, MP4/M4A; codecs:
// PCM, ADPCM, FLAC, MP3, Vorbis, AAC, ALAC. Anything else is refused.
// Sample files come from users' folders, packs and saved states, so every
// loader reads them within the same bounds.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/result.h"

namespace korvane::assets {

// Sample files larger than this are refused unread.
inline constexpr std::uint64_t kMaxSampleFileBytes = std::uint64_t{1} << 30;
// Samples (frames times the channels kept) a decoded or resampled file may
// hold: 1 GiB as floats, over 46 minutes of stereo at 48 kHz. A compressed
// file, or a header that lies, cannot make a load grow past it.
inline constexpr std::uint64_t kMaxDecodedSamples = std::uint64_t{1} << 28;
// The lowest rate a sample is brought to a player's rate from; telephone
// audio, the lowest rate recordings are made at, uses it.
inline constexpr double kMinSampleRate = 8000.0;

struct DecodedAudio {
    std::vector<std::vector<float>> channels;
    double sample_rate = 44100.0;
};

// Opens only a regular file within kMaxSampleFileBytes, without waiting on a
// FIFO or a device; "cannot open {path}: {why}" otherwise. path is UTF-8.
Result<DecodedAudio> decode_audio_file(const std::string& path, std::uint64_t max_samples = kMaxDecodedSamples);

// Decodes from an open stream (left open); `name` gives the format hint by its
// extension and names the source in messages. Decoding stops with
// "cannot decode {name}: more than {max_samples} samples" once the kept
// channels would pass max_samples. Memory that runs out, ours or the
// decoder's, throws bad_alloc.
Result<DecodedAudio> decode_audio_stream(std::FILE* file, std::string_view name,
                                         std::uint64_t max_samples = kMaxDecodedSamples);

// The decoded channels brought to `rate` for a player that plays at it
// (unchanged within half a hertz). Refused, naming the file, when its own
// rate is below kMinSampleRate or the result would pass max_samples; both are
// checked before any work.
Result<DecodedAudio> resample_decoded(DecodedAudio audio, double rate, std::string_view name,
                                      std::uint64_t max_samples = kMaxDecodedSamples);

}  // namespace korvane::assets
