#pragma once
// Zeroed power-of-two delay rings, allocated by device constructors and
// indexed with a mask on the audio thread.
#include <cstddef>
#include <memory>
#include <vector>

namespace korvane::dsp {

struct RingBuffer {
    std::unique_ptr<float[]> samples;
    std::size_t length = 0;
    std::size_t position = 0;

    std::size_t mask() const { return length - 1; }
    float& at(std::size_t i) { return samples[i & (length - 1)]; }
    float at(std::size_t i) const { return samples[i & (length - 1)]; }
    void clear();
};

// max(2, next power of two >= n); ends the process when that overflows.
std::size_t ring_length_for(std::size_t requested);

std::vector<RingBuffer> alloc_ring_buffers(const std::vector<std::size_t>& lengths);
std::vector<RingBuffer> alloc_ring_buffers(std::size_t length, std::size_t count);

}  // namespace korvane::dsp
