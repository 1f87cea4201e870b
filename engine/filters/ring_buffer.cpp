#include "engine/filters/ring_buffer.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <limits>

namespace korvane::dsp {

void RingBuffer::clear() {
    std::fill(samples.get(), samples.get() + length, 0.0f);
    position = 0;
}

std::size_t ring_length_for(std::size_t requested) {
    constexpr std::size_t kMaxLength = std::numeric_limits<std::size_t>::max() / sizeof(float);
    if (requested > kMaxLength / 2 + 1) std::abort();
    const std::size_t n = std::bit_ceil(std::max<std::size_t>(requested, 2));
    if (n > kMaxLength) std::abort();
    return n;
}

namespace {

RingBuffer make_ring(std::size_t requested) {
    RingBuffer ring;
    ring.length = ring_length_for(requested);
    ring.samples = std::make_unique<float[]>(ring.length);
    return ring;
}

}  // namespace

std::vector<RingBuffer> alloc_ring_buffers(const std::vector<std::size_t>& lengths) {
    std::vector<RingBuffer> rings;
    rings.reserve(lengths.size());
    for (std::size_t n : lengths) rings.push_back(make_ring(n));
    return rings;
}

std::vector<RingBuffer> alloc_ring_buffers(std::size_t length, std::size_t count) {
    std::vector<RingBuffer> rings;
    rings.reserve(count);
    for (std::size_t i = 0; i < count; ++i) rings.push_back(make_ring(length));
    return rings;
}

}  // namespace korvane::dsp
