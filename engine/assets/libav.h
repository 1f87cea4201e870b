#pragma once
// The FFmpeg functions the decoder calls, through one table: on Linux its libraries are loaded on
// first use (a host that only scans the plug-ins never maps them), on Windows they are linked.
// Debian's headers give the types and struct layouts; the libraries loaded must be of the same
// major versions.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

#include <string>

#include "engine/assets/libav_functions.h"

namespace korvane::assets {

// Each member has the name and type of the function it points to.
struct LibavFunctions {
#define KORVANE_LIBAV_MEMBER(name) decltype(&::name) name = nullptr;
    KORVANE_LIBAVUTIL_FUNCTIONS(KORVANE_LIBAV_MEMBER)
    KORVANE_LIBAVCODEC_FUNCTIONS(KORVANE_LIBAV_MEMBER)
    KORVANE_LIBAVFORMAT_FUNCTIONS(KORVANE_LIBAV_MEMBER)
#undef KORVANE_LIBAV_MEMBER
};

// The table, every function in it set, its libraries kept for the rest of the process once
// loaded (and their log silenced: problems reach callers as messages, not the host's standard
// error). nullptr with "{library} could not be loaded: {why}" in error when one of them is absent,
// of another major version or lacks a function. Memory that runs out while they load throws
// bad_alloc, as the decoder's own does; the next call tries again.
const LibavFunctions* libav(std::string& error);

}  // namespace korvane::assets
