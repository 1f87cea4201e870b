#pragma once
// The tune engine's input history: left, right and mono rings of one
// power-of-two length, indexed by the sample counter.
#include <algorithm>
#include <cstdint>
#include <vector>

namespace korvane::dsp {

struct InputRings {
    std::vector<float> left, right, mono;
    std::uint64_t mask = 0;

    void allocate(std::size_t length) {
        left.assign(length, 0.0f);
        right.assign(length, 0.0f);
        mono.assign(length, 0.0f);
        mask = length - 1;
    }
    void clear() {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        std::fill(mono.begin(), mono.end(), 0.0f);
    }
    std::size_t length() const { return mono.size(); }
    void write(std::uint64_t at, float l, float r, float m) {
        const std::uint64_t i = at & mask;
        left[i] = l;
        right[i] = r;
        mono[i] = m;
    }
    float mono_at(std::int64_t at) const { return mono[static_cast<std::uint64_t>(at) & mask]; }
};

}  // namespace korvane::dsp
