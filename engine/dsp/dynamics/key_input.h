#pragma once
#include <cstddef>
#include <span>

#include "engine/device/process_context.h"

namespace korvane::dsp {

// The external key of one block: used only when both sidechain slices cover
// the whole block, decided once per call.
struct KeyInput {
    std::span<const float> left;
    std::span<const float> right;
    bool in_use = false;
};

inline KeyInput choose_key(const ProcessContext& context, std::size_t frames) {
    if (!context.has_sidechain() || context.sidechain_left.size() < frames || context.sidechain_right.size() < frames)
        return {};
    return {context.sidechain_left.first(frames), context.sidechain_right.first(frames), true};
}

}  // namespace korvane::dsp
