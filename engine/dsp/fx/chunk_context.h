#pragma once
#include <algorithm>
#include <cstddef>
#include <span>

#include "engine/device/process_context.h"

namespace korvane::fx {

// Frames [from, from + frames) of a sidechain slice, as far as it reaches; a
// missing sidechain stays missing.
inline std::span<const float> cut_slice(std::span<const float> slice, std::size_t from, std::size_t frames) {
    if (slice.data() == nullptr) return slice;
    const std::size_t start = std::min(from, slice.size());
    return slice.subspan(start, std::min(frames, slice.size() - start));
}

// The context of frames [from, from + frames) of a block: no events, the
// position advanced, the sidechain cut to those frames.
inline ProcessContext chunk_context(const ProcessContext& context, std::size_t from, std::size_t frames) {
    ProcessContext chunk = context;
    chunk.events = {};
    chunk.sample_position = context.sample_position + from;
    chunk.sidechain_left = cut_slice(context.sidechain_left, from, frames);
    chunk.sidechain_right = cut_slice(context.sidechain_right, from, frames);
    return chunk;
}

}  // namespace korvane::fx
