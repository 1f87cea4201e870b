#pragma once
// For tests of a decoder library that cannot be loaded, on Linux, in a process of their own.
#include <string>
#include <vector>

namespace korvane::assets {

// The files libav() loads from, libavutil's, libavcodec's and libavformat's in that order (paths
// or sonames), and the next call loads anew through them, whatever it loaded before. Empty: the
// sonames again.
void load_libav_from_for_testing(std::vector<std::string> files);

}  // namespace korvane::assets
