#pragma once
// What a decode gave, in one line that two builds (two FFmpeg builds, two platforms) can compare:
// "{name} {channels} {rate} {frames} {sha256}", the digest over the float samples as
// little-endian IEEE bits, frame by frame; "{name} error: {why}" where it failed.
#include <string>
#include <string_view>

#include "engine/assets/decode_audio.h"

namespace korvane::assets {

std::string decoded_digest(const DecodedAudio& audio);
std::string digest_line(std::string_view name, const Result<DecodedAudio>& decoded);

}  // namespace korvane::assets
