// The WAV reader on any bytes: never a crash, channels of one length, and
// what reads writes as float and reads back bit for bit.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "host/wav/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvane::host;
  const WavResult wav = parse_wav(std::span<const std::uint8_t>(data, size));
  if (!wav.error.empty()) return 0;
  const Audio& audio = wav.audio;
  if (audio.channels.empty() || !(audio.sample_rate > 0.0)) std::abort();
  for (const auto& channel : audio.channels)
    if (channel.size() != audio.frames()) std::abort();
  // Every frame costs at least two input bytes.
  if (audio.frames() * audio.channels.size() * 2 > size) std::abort();
  const WavResult again = parse_wav(encode_wav_float(audio));
  if (!again.error.empty() || again.audio.sample_rate != audio.sample_rate ||
      again.audio.channels.size() != audio.channels.size())
    std::abort();
  for (std::size_t c = 0; c < audio.channels.size(); ++c)
    if (again.audio.channels[c].size() != audio.frames() ||
        (audio.frames() > 0 &&
         std::memcmp(again.audio.channels[c].data(), audio.channels[c].data(), audio.frames() * sizeof(float)) != 0))
      std::abort();
  return 0;
}
